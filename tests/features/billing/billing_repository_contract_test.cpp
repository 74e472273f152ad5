// One contract for billing in both data modes: offline against a temporary local database, online
// against a real quorvel-backend; two labs to show that neither reaches the other's invoices, and
// failures injected between the steps of a change to show that none is left half done. The
// screens' in-memory fake answers to the cases an in-memory store can honour.

#include "core/backend/qt_http_transport.h"
#include "core/database/database_test_support.h"
#include "core/utils/search_text.h"
#include "features/billing/data/billing_repository_impl.h"
#include "support/contract_modes.h"
#include "support/fake_http_transport.h"
#include "support/fake_patient_repositories.h"
#include "support/page_walk.h"
#include "support/span_figures_walk.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#ifdef QUORVEL_WITH_BACKEND
#include "backend_fixture.h"
#endif

namespace billing_repository_contract_test {

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

using Mode = test::ContractMode;

// Contract tests the in-memory fake cannot honour, each with its reason; SetUp skips any of them
// in fake mode.
const test::FakeExclusions kFakeCannot {
    {"ReplacingLinesMovesTheUpdateTimeOffline", "reads the local row's update time"},
    {"OfflineRowsOfAnotherOwnerNeverJoinAnInvoice", "stray rows of another owner exist only in the local database"},
    {"AFailedReplacementLeavesTheInvoiceAsItWas", "fails steps that are SQL statements or requests"},
    {"AFailedCreationLeavesNoInvoice", "fails steps that are SQL statements or requests"},
    {"WhenMarkingPaidFailsTheFailureSpeaksOfThePaymentStatus", "fails a step that is an SQL statement or a request"},
};

// Passes every request on to the network and notes it, except the one it was told to cut: the
// nth request of a method to a path fails as a dropped connection would. `beforeSending` runs
// first for each request (what another PC does meanwhile).
class InterruptingTransport : public HttpTransport
{
public:
    // `beforeSending` runs and the request is recorded before the cut is checked, so `sent` also
    // holds a request that is then cut.
    HttpCall start(const HttpRequest &request) override
    {
        const QString path = request.url.path();
        if (beforeSending)
            beforeSending(request.method, path);
        sent.append(request.method + ' ' + path.toUtf8());
        // `seen` rises only for requests of the cut's method whose path starts with the cut's
        // path; with nth 2 the first such request goes through, the second fails and later ones go
        // through, as the cut stays until `heal`.
        if (m_cut && request.method == m_cut->method && path.startsWith(m_cut->path) && ++m_cut->seen == m_cut->nth) {
            HttpCall call;
            Completion<HttpResponse> completion = call.response;
            // Nothing is in flight for a cut call, so aborting it has nothing to stop.
            call.abort = [] {};
            // The error comes on a zero-delay timer, so the caller holds the call before it fails,
            // as with a real dropped connection.
            QTimer::singleShot(0, QCoreApplication::instance(), [completion]() mutable {
                completion.setError(std::make_exception_ptr(TransportError(
                    TransportErrorKind::connectionClosed, QStringLiteral("Connection closed before full header"))));
            });
            return call;
        }
        // Every other request goes to the real network transport.
        return m_network.start(request);
    }

    // A new cut replaces any earlier one and starts its count at zero.
    void cut(QByteArray method, QString path, int nth) { m_cut = Cut {std::move(method), std::move(path), nth, 0}; }
    void heal() { m_cut.reset(); }
    // Counts exact "METHOD /path" entries, so a path with a query string does not match.
    int count(const QByteArray &methodAndPath) const { return int(sent.count(methodAndPath)); }

    QByteArrayList sent;
    std::function<void(const QByteArray &method, const QString &path)> beforeSending;

private:
    // What to cut and how many matching requests have been seen so far.
    struct Cut
    {
        QByteArray method;
        QString path;
        int nth;
        int seen;
    };
    QtHttpTransport m_network;
    std::optional<Cut> m_cut;
};

// Test lines in the order given; that order is what the repository must keep.
QList<InvoiceItemInput> lines(std::initializer_list<std::pair<const char *, double>> list)
{
    QList<InvoiceItemInput> out;
    for (const auto &[name, amount] : list)
        out.append(InvoiceItemInput {QString::fromUtf8(name), amount});
    return out;
}

// The invoice items the given inputs should become, for comparing with what the repository
// returns.
QList<InvoiceItem> billed(const QList<InvoiceItemInput> &inputs)
{
    QList<InvoiceItem> out;
    for (const InvoiceItemInput &input : inputs)
        out.append(InvoiceItem {input.testName, input.amount});
    return out;
}

// Only a `BillingFailure` is caught and turned into its message; any other exception escapes to
// fail the test.
QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const BillingFailure &failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// The text `failureOf` returns when nothing throws, so comparing against it tells a refused call
// from one that went through.
const QString kNoFailure = QStringLiteral("(no failure)");

class BillingContract : public test::LocalDatabaseTest, public ::testing::WithParamInterface<Mode>
{
protected:
    // The mode picks the stores: an in-memory fake, two owners in one local database, or two
    // signed-in users of a real backend.
    void SetUp() override
    {
        // The local database is set up first, in every mode.
        LocalDatabaseTest::SetUp();
        if (fake()) {
            if (const auto reason = test::fakeCannotRun(kFakeCannot))
                GTEST_SKIP() << *reason;
            // Both fake labs share the fixture's clock.
            std::tie(fakeBilling, fakeOtherLab) = test::twoFakeLabs<test::FakeBilling>(clock);
            billing = fakeBilling;
            otherLab = fakeOtherLab;
            return;
        }
        if (!online()) {
            // Both offline labs use one database and differ only by owner id, so lab isolation is
            // tested inside one set of tables.
            auto database = std::make_shared<LocalDatabaseAccess>();
            billing = std::make_shared<BillingLocalRepositoryImpl>(
                std::make_shared<BillingLocalDataSource>(QStringLiteral("owner-a"), database, clock));
            otherLab = std::make_shared<BillingLocalRepositoryImpl>(
                std::make_shared<BillingLocalDataSource>(QStringLiteral("owner-b"), database, clock));
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        backend = &backend::testing::BackendFixture::instance();
        // Each lab signs in with its own transport, so lab A's requests can be cut while lab B's
        // are counted apart.
        clientA = signedIn(backend->createUser("Billing Lab A"), transportA);
        clientB = signedIn(backend->createUser("Billing Lab B"), transportB);
        billing = std::make_shared<BillingRepositoryImpl>(std::make_shared<BillingRemoteDataSource>(clientA));
        otherLab = std::make_shared<BillingRepositoryImpl>(std::make_shared<BillingRemoteDataSource>(clientB));
#else
        GTEST_SKIP() << "built without the backend";
#endif
    }

    // A statement hook left by `failAt` or a test would fire in later tests, so it is cleared
    // before the database is torn down.
    void TearDown() override
    {
        if (!online())
            openShared()->setStatementHookForTesting({});
        LocalDatabaseTest::TearDown();
    }

#ifdef QUORVEL_WITH_BACKEND
    // Builds a client with the fixture's address and key and blocks until the password sign-in
    // finishes.
    std::shared_ptr<BackendClient> signedIn(
        const backend::testing::TestUser &user, std::shared_ptr<HttpTransport> transport)
    {
        BackendClientOptions options;
        options.url = QString::fromStdString(backend->baseUrl());
        options.key = QString::fromStdString(backend->publishableKey());
        auto client = BackendClient::create(options, std::move(transport), nullptr);
        test::runTask(client->auth().signInWithPassword(
            QString::fromStdString(user.email), QString::fromStdString(user.password)));
        return client;
    }

    // Rows of a table that belong to an invoice, seen past the row-level rules.
    int backendRowsOf(const char *table, const QString &invoiceId)
    {
        // A count through the admin query, so rows are seen even where the row-level rules would
        // hide them.
        const auto rows = backend->adminQuery(
            std::string("select count(*) as n from public.") + table + " where invoice_id = $1::uuid",
            {invoiceId.toStdString()});
        return std::stoi(rows[0]["n"].get<std::string>());
    }
#endif

    bool online() const
    {
        return GetParam() == Mode::online;
    }
    bool offline() const
    {
        return GetParam() == Mode::offline;
    }
    bool fake() const
    {
        return GetParam() == Mode::fake;
    }
    // Offline times come from the fake clock; online the backend stamps them.
    void later()
    {
        // One second per call; the local update-time test reads 15:07:00 before and 15:07:01
        // after.
        clock.advance(1s);
    }

    // A patient of lab A (or of the other lab), numbered in the order added.
    QString addPatient(const char *name, bool ofOtherLab = false)
    {
        // Ids and numbers count up in the order patients are added in both labs together, so the
        // first patient is patient-1 with number 1.
        if (fake()) {
            const QString id = QStringLiteral("patient-%1").arg(++m_patients);
            (ofOtherLab ? fakeOtherLab : fakeBilling)->patients.insert(id, {QString::fromUtf8(name), m_patients});
            return id;
        }
        if (!online()) {
            const QString id = QStringLiteral("patient-%1").arg(++m_patients);
            // Written straight into the local table, under lab A's or lab B's owner id, with a
            // fixed creation time.
            openShared()->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, "
                                                 "age, gender, created_at) values (?, ?, ?, ?, 40, 'Female', ?)"),
                {id, ofOtherLab ? QStringLiteral("owner-b") : QStringLiteral("owner-a"), m_patients,
                    QString::fromUtf8(name), QStringLiteral("2025-01-05T15:07:00.000Z")});
            return id;
        }
        auto client = ofOtherLab ? clientB : clientA;
        // Online the backend assigns the patient's id and number; the inserted row is read back
        // for its id.
        const PostgrestQuery insert = client->from(QStringLiteral("patients"))
                                          .insert(Json {{"full_name", name}, {"age", 40}, {"gender", "Female"},
                                              {"owner_id", client->requireUserId()}})
                                          .select();
        return test::runTask(insert.single()).at("id").get<QString>();
    }

    // Creates the patient's invoice or replaces its lines; `paymentReceived` asks for what is due
    // to be marked paid.
    Invoice sync(const QString &patientId, const QList<InvoiceItemInput> &items, bool paymentReceived = false)
    {
        return test::runTask(billing->syncPatientBilling(patientId, items, paymentReceived));
    }
    QList<Invoice> invoices()
    {
        return test::runTask(billing->getInvoices());
    }
    Invoice pay(const QString &invoiceId, double amount, const char *method, std::optional<QString> note = std::nullopt)
    {
        return test::runTask(billing->addPayment(invoiceId, amount, QString::fromUtf8(method), std::move(note)));
    }
    Invoice markPaid(const QString &invoiceId, bool paid)
    {
        return test::runTask(billing->setInvoicePaymentStatus(invoiceId, paid));
    }

    // Makes one step of the next change fail: offline the nth statement starting with `sql`,
    // online the nth request of `method` to the table.
    struct Step
    {
        const char *what;
        const char *sql;
        QByteArray method;
        const char *table;
        int nth;
    };
    // The failure is set for the next change and stays until `heal`; fake mode goes the offline
    // way, but the tests that use it are skipped there.
    void failAt(const Step &step)
    {
        if (!online()) {
            // The counter lives in a shared int so every copy of the hook counts together.
            auto seen = std::make_shared<int>(0);
            const QString prefix = QString::fromUtf8(step.sql);
            const int nth = step.nth;
            openShared()->setStatementHookForTesting([=](const QString &sql) {
                if (sql.startsWith(prefix) && ++*seen == nth)
                    throw std::runtime_error("disk I/O error");
            });
        } else {
            transportA->cut(step.method, QStringLiteral("/rest/v1/") + QString::fromUtf8(step.table), step.nth);
        }
    }
    // Saves the patient once with each step failing in turn: every save fails with its sentence
    // and leaves the invoices exactly as they were.
    void expectEveryFailedStepChangesNothing(const QString &patientId, const QList<InvoiceItemInput> &items,
        const QList<Step> &offlineSteps, const QList<Step> &onlineSteps)
    {
        const QList<Invoice> before = invoices();
        // Each mode has its own steps, since offline a step is an SQL statement and online an HTTP
        // request.
        for (const Step &step : online() ? onlineSteps : offlineSteps) {
            failAt(step);
            EXPECT_EQ(failureOf([&] { sync(patientId, items); }), billing_failure::kSync) << step.what;
            // Healed before reading back, so the read that checks the invoices is not itself
            // failed.
            heal();
            EXPECT_EQ(invoices(), before) << step.what << ": lines, payments and all";
        }
    }
    void heal()
    {
        if (!online())
            openShared()->setStatementHookForTesting({});
        else
            transportA->heal();
    }

    test::FakeClock clock;
    std::shared_ptr<BillingRepository> billing;
    std::shared_ptr<BillingRepository> otherLab;
    std::shared_ptr<test::FakeBilling> fakeBilling;
    std::shared_ptr<test::FakeBilling> fakeOtherLab;
    // Both transports exist in every mode but carry requests only online.
    std::shared_ptr<InterruptingTransport> transportA = std::make_shared<InterruptingTransport>();
    std::shared_ptr<InterruptingTransport> transportB = std::make_shared<InterruptingTransport>();
#ifdef QUORVEL_WITH_BACKEND
    backend::testing::BackendFixture *backend = nullptr;
    std::shared_ptr<BackendClient> clientA;
    std::shared_ptr<BackendClient> clientB;
#endif

private:
    // Counts the patients added offline and in the fake, to number them.
    int m_patients = 0;
};

} // namespace

TEST_P(BillingContract, EachPatientHasOneNumberedInvoiceWhoseLinesFollowTheTests)
{
    const QString asha = addPatient("Asha Rao");
    const QString ben = addPatient("Ben Okafor");
    // A zero-priced line is kept like any other.
    const auto first = lines({{"CBC", 350}, {"Lipid Profile", 900.5}, {"TSH", 0}});
    const Invoice created = sync(asha, first);
    EXPECT_EQ(created.invoiceNumber, 1);
    // The display id pads the number to five digits: 1 becomes INV-00001.
    EXPECT_EQ(created.displayId(), QStringLiteral("INV-00001"));
    EXPECT_EQ(created.patientId, asha);
    EXPECT_EQ(created.patientName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(created.patientDisplayId, QStringLiteral("PT-00001"));
    EXPECT_EQ(created.discountAmount, 0);
    EXPECT_EQ(created.notes, std::nullopt);
    EXPECT_EQ(created.invoiceItems, billed(first)) << "in the order given";
    EXPECT_TRUE(created.payments.isEmpty());
    EXPECT_EQ(created.status(), InvoiceStatus::unpaid);

    later();
    const Invoice second = sync(ben, lines({{"ESR", 120}}));
    EXPECT_EQ(second.invoiceNumber, 2) << "numbers count invoices, whatever the patient";
    EXPECT_EQ(second.patientDisplayId, QStringLiteral("PT-00002"));

    // Saving the patient again replaces every line of the same invoice.
    pay(created.id, 100, "Card");
    later();
    const auto changed = lines({{"HbA1c", 650}, {"CBC", 375}});
    // Same invoice, same number and creation time; only the lines change.
    const Invoice resynced = sync(asha, changed);
    EXPECT_EQ(resynced.id, created.id);
    EXPECT_EQ(resynced.invoiceNumber, 1);
    EXPECT_EQ(resynced.createdAt, created.createdAt);
    EXPECT_EQ(resynced.invoiceItems, billed(changed));
    EXPECT_EQ(resynced.paidAmount(), 100) << "payments stay";

    // Ben's invoice was created a second later, so it lists first.
    const QList<Invoice> listed = invoices();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], second) << "newest created first";
    EXPECT_EQ(listed[1], resynced);

    // No tests chosen: the invoice stays, without lines.
    if (online())
        transportA->sent.clear();
    const Invoice emptied = sync(asha, {});
    EXPECT_TRUE(emptied.invoiceItems.isEmpty());
    EXPECT_EQ(emptied.totalAmount(), 0);
    if (online()) {
        EXPECT_EQ(transportA->count("POST /rest/v1/invoice_items"), 0) << "nothing to insert is not sent";
    }
}

TEST_P(BillingContract, PagesWalkTheListInItsOrderAcrossInvoicesOfOneTime)
{
    // Offline the clock stands still between `later()` calls, so runs of invoices share one
    // creation time and a page can end inside a run.
    QStringList patients;
    // Eight patients; offline the `later()` calls split their invoices into runs of four, three
    // and one sharing a time.
    for (const char *name : {"Asha", "Ben", "Chen", "Dina", "Eli", "Farah", "Gus", "Hana"})
        patients << addPatient(name);
    for (int i = 0; i < patients.size(); ++i) {
        if (i == 4 || i == 7)
            later();
        sync(patients[i], lines({{"CBC", 100.0 + i}}));
    }
    const QList<Invoice> whole = invoices();
    ASSERT_EQ(whole.size(), 8);
    const auto read
        = [&](std::optional<InvoicePageCursor> after, int limit) { return billing->getInvoicePage(after, limit); };
    // Page sizes from one to more than all eight; each walk from no cursor must give back the
    // whole list exactly.
    for (const int limit : {1, 2, 3, 5, 8, 9}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(test::walkPages<Invoice>(read, limit), whole);
    }

    // Changes at the head of the list while the list is walked: a new invoice is not met again
    // further down, and one deleted from the pages already read leaves none out, even one of the
    // time the page ended at (the fake tells rows of one time apart by their place alone).
    const InvoicePage first = test::runTask(billing->getInvoicePage(std::nullopt, 3));
    ASSERT_TRUE(first.next);
    later();
    const QString newcomer = addPatient("Ines");
    sync(newcomer, lines({{"ESR", 80}}));
    test::runTask(billing->deleteInvoice(first.items[fake() ? 0 : 1].id));
    // Reading on from the first page's cursor must yield exactly the invoices after the first
    // three of the old list.
    const QList<Invoice> rest = test::walkPages<Invoice>(read, 2, first.next);
    EXPECT_EQ(rest, whole.mid(3));
}

TEST_P(BillingContract, ASearchIsOnePageOfTheMatchesWhereverTheyStandInTheList)
{
    // Twenty-four invoices, then those the texts below look for; the first (INV-00001, patient
    // PT-00001) lies at the end of the list, far past a first page.
    QStringList ids;
    // Fillers 3, 13 and 23 (i % 10 == 3) also bill a thyroid panel; Filler 0 is the first invoice
    // created.
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("Filler %1").arg(i);
        ids << sync(addPatient(name.toUtf8().constData()),
            i % 10 == 3 ? lines({{"Thyroid Panel", 500}, {"CBC", 100}}) : lines({{"CBC", 100}}))
                   .id;
    }
    // Names that carry SQL pattern characters, an escape character, a star and letters beyond
    // ASCII.
    for (const char *name : {"Per%cent Lab", "Under_score", "Back\\slash", "Star*Lab", "Zoë Müller", "Asha RAO"})
        sync(addPatient(name), lines({{"ESR", 80}}));
    const QList<Invoice> whole = invoices();
    QHash<QString, QString> nameOf;
    for (const Invoice &invoice : whole)
        nameOf.insert(invoice.id, invoice.patientName);
    // One search text and the patient names it must find, newest first.
    struct Case
    {
        const char *needle;
        QStringList found; // patient names, in the list's order
        bool mayFindMore = false; // a text the database cannot compare as the program does
    };
    const QList<Case> cases = {
        {"asha rao", {QStringLiteral("Asha RAO")}},
        {"inv-00001", {QStringLiteral("Filler 0")}},
        {"pt-00002", {QStringLiteral("Filler 1")}},
        {"thyroid", {QStringLiteral("Filler 23"), QStringLiteral("Filler 13"), QStringLiteral("Filler 3")}},
        {"nothing like this", {}},
        {"%", {QStringLiteral("Per%cent Lab")}},
        {"_", {QStringLiteral("Under_score")}},
        {"\\", {QStringLiteral("Back\\slash")}},
        {"*", {QStringLiteral("Star*Lab")}, true},
        {"MÜLLER", {QString::fromUtf8("Zoë Müller")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle);
        // The typed text becomes a needle as the program makes one before searching.
        const QString needle = searchNeedle(QString::fromUtf8(c.needle));
        const InvoicePage page = test::runTask(billing->searchInvoicePage(needle, std::nullopt, 5));
        QList<Invoice> kept = page.items;
        // What the page holds is checked against the program's own matching, so a database that
        // finds too much is caught.
        kept.removeIf([&](const Invoice &invoice) { return !invoiceMatchesSearch(invoice, needle); });
        QStringList names;
        for (const Invoice &invoice : kept)
            names << invoice.patientName;
        EXPECT_EQ(names, c.found);
        if (!c.mayFindMore) {
            // Except where the database may compare text more loosely, the page holds nothing the
            // program would not match.
            EXPECT_EQ(kept, page.items) << "the database found more than the search";
        }
        // What the page holds is what the list holds, in its order.
        for (const Invoice &invoice : page.items)
            EXPECT_TRUE(whole.contains(invoice)) << invoice.patientName.toStdString();
    }
    // INV-00001 is the oldest invoice, yet a search of five reaches it in one page.
    const InvoicePage deep = test::runTask(billing->searchInvoicePage(QStringLiteral("inv-00001"), std::nullopt, 5));
    ASSERT_EQ(deep.items.size(), 1);
    EXPECT_EQ(deep.items.first().id, ids.first());

    // A status, alone or with a text, as the invoices' payments make it.
    QHash<QString, QString> idOf;
    for (const Invoice &invoice : whole)
        idOf.insert(invoice.patientName, invoice.id);
    // Asha RAO pays 30 of her 80, so she is part paid.
    pay(idOf.value(QStringLiteral("Asha RAO")), 30, "Cash");
    markPaid(idOf.value(QStringLiteral("Under_score")), true);
    // 100 less 99.996 leaves 0.004, under half a cent, so Filler 0 counts as paid.
    pay(idOf.value(QStringLiteral("Filler 0")), 99.996, "Cash"); // what is left is below half a cent: paid
    struct StatusCase
    {
        const char *needle;
        InvoiceStatus status;
        QStringList found;
    };
    // "filler 2" matches Fillers 2 and 20 to 23, exactly five, so the walk with pages of five must
    // stop without an empty page or a repeat.
    const QList<StatusCase> statusCases = {
        {"", InvoiceStatus::paid, {QStringLiteral("Under_score"), QStringLiteral("Filler 0")}},
        {"", InvoiceStatus::partiallyPaid, {QStringLiteral("Asha RAO")}},
        {"asha", InvoiceStatus::unpaid, {}},
        {"filler 2", InvoiceStatus::unpaid,
            {QStringLiteral("Filler 23"), QStringLiteral("Filler 22"), QStringLiteral("Filler 21"),
                QStringLiteral("Filler 20"), QStringLiteral("Filler 2")}},
    };
    for (const StatusCase &c : statusCases) {
        SCOPED_TRACE(std::string(c.needle) + " " + invoiceStatusText(c.status).toStdString());
        // The query carries text and status together; an empty text filters by status alone.
        const InvoiceQuery query(QString::fromUtf8(c.needle), c.status);
        const QList<Invoice> found = test::walkPages<Invoice>(
            [&](std::optional<InvoicePageCursor> after, int limit) {
                return billing->searchInvoicePage(query, std::move(after), limit);
            },
            5);
        QStringList names;
        for (const Invoice &invoice : found)
            names << invoice.patientName;
        EXPECT_EQ(names, c.found);
    }
}

TEST_P(BillingContract, SearchPagesWalkAllTheMatchesInTheListsOrder)
{
    // Thirteen Kumar invoices interleaved with thirteen others; `later()` at i = 0, 4, 8 and 12
    // makes runs of eight invoices share a time offline.
    for (int i = 0; i < 13; ++i) {
        if (i % 4 == 0)
            later(); // runs of invoices of one time, so that a page can end inside one
        sync(addPatient(QStringLiteral("Kumar %1").arg(i).toUtf8().constData()), lines({{"CBC", 100}}));
        sync(addPatient(QStringLiteral("Other %1").arg(i).toUtf8().constData()), lines({{"CBC", 100}}));
    }
    QList<Invoice> expected = invoices();
    expected.removeIf([](const Invoice &invoice) { return !invoice.patientName.startsWith(QStringLiteral("Kumar")); });
    ASSERT_EQ(expected.size(), 13);
    const auto read = [&](std::optional<InvoicePageCursor> after, int limit) {
        return billing->searchInvoicePage(QStringLiteral("kumar"), after, limit);
    };
    // Page sizes of one, four, exactly the thirteen matches, and more than all of them.
    for (const int limit : {1, 4, 13, 20}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(test::walkPages<Invoice>(read, limit), expected);
    }
}

// Another screen or PC deletes the very invoice a page ended with before the next page is read:
// the next page still begins with the invoice that followed it, in the list and in a search, at
// every place a page can end (inside runs of one time too, offline).
TEST_P(BillingContract, ThePageAfterOneWhoseLastInvoiceWasDeletedBeginsWithTheNextInvoice)
{
    // Runs of one time are needed here, and the fake orders them by place alone.
    if (fake())
        GTEST_SKIP() << "the fake tells invoices of one time apart by their place alone";
    // Twelve patients, a new time every third (i = 0, 3, 6, 9), so runs of three share a time.
    for (int i = 0; i < 12; ++i) {
        if (i % 3 == 0)
            later();
        sync(addPatient(QStringLiteral("Kumar %1").arg(i).toUtf8().constData()), lines({{"CBC", 100.0 + i}}));
    }
    test::expectPagesGoOnPastADeletedLastItem<Invoice>(
        {
            {"the list",
                [&](std::optional<InvoicePageCursor> after, int limit) {
                    return billing->getInvoicePage(after, limit);
                }},
            {"a search",
                [&](std::optional<InvoicePageCursor> after, int limit) {
                    return billing->searchInvoicePage(QStringLiteral("kumar"), after, limit);
                }},
        },
        [&] { return invoices(); }, [&](const Invoice &invoice) { test::runTask(billing->deleteInvoice(invoice.id)); },
        [](const Invoice &invoice) { return invoice.patientName + QStringLiteral(" ") + invoice.id; });
}

// The financial sheet's payments of a span, a page at a time: the first page as the sums bring it,
// the next ones from its cursor.
QCoro::Task<SpanPaymentPage> spanPaymentPage(std::shared_ptr<BillingRepository> billing, QDateTime from, QDateTime to,
    std::optional<SpanPaymentCursor> after, int limit)
{
    // With a cursor, the next page comes from the span's payment pages.
    if (after) {
        QCoro::Task<SpanPaymentPage> reading = billing->getSpanPaymentPage(from, to, *after, limit);
        co_return co_await std::move(reading);
    }
    // With no cursor, the first page is the payments and the more-payments mark that the span's
    // figures bring with them.
    QCoro::Task<InvoiceSpanFigures> summing = billing->getSpanFigures(from, to, limit);
    InvoiceSpanFigures figures = co_await std::move(summing);
    co_return SpanPaymentPage {std::move(figures.payments), std::move(figures.morePayments)};
}

// Another screen or PC deletes the invoice of the very payment a page ended with before the next
// page is read: the next page still begins with the payment that followed it, at every place a
// page can end (inside runs of one time and of one invoice time too, offline).
TEST_P(BillingContract, ThePageAfterOneWhoseLastPaymentWasDeletedBeginsWithTheNextPayment)
{
    // The fake orders payments of one time by place alone.
    if (fake())
        GTEST_SKIP() << "the fake tells payments of one time apart by their place alone";
    for (int i = 0; i < 12; ++i) {
        if (i % 3 == 0)
            later();
        const Invoice invoice
            = sync(addPatient(QStringLiteral("Kumar %1").arg(i).toUtf8().constData()), lines({{"CBC", 100.0 + i}}));
        // One payment per invoice, 10 + i, so each payment's amount tells which invoice it came
        // from.
        pay(invoice.id, 10.0 + i, "Cash");
    }
    const QDateTime from(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC);
    test::expectPagesGoOnPastADeletedLastItem<SpanPayment>(
        {
            {"the span's payments",
                [&](std::optional<SpanPaymentCursor> after, int limit) {
                    return spanPaymentPage(billing, from, to, after, limit);
                }},
        },
        [&] { return test::spanFiguresWalked(*billing, from, to, 100).payments; },
        [&](const SpanPayment &payment) {
            // Deleting the invoice whose display id the payment carries removes the payment with
            // it.
            for (const Invoice &invoice : invoices()) {
                if (invoice.displayId() == payment.invoiceDisplayId)
                    test::runTask(billing->deleteInvoice(invoice.id));
            }
        },
        [](const SpanPayment &payment) {
            return payment.invoiceDisplayId + QStringLiteral(" ") + QString::number(payment.amount);
        });
}

TEST_P(BillingContract, AnInvoiceDeletedBetweenTheSearchsTwoReadsLeavesTheLaterMatchesReachable)
{
    // Online a page's invoices are picked, then read: another PC can delete one in between.
    if (!online())
        GTEST_SKIP() << "a page is picked and read in one statement here";
#ifdef QUORVEL_WITH_BACKEND
    // Eight Kumar invoices, each at its own time, interleaved with eight others.
    for (int i = 0; i < 8; ++i) {
        later();
        sync(addPatient(QStringLiteral("Kumar %1").arg(i).toUtf8().constData()), lines({{"CBC", 100}}));
        sync(addPatient(QStringLiteral("Other %1").arg(i).toUtf8().constData()), lines({{"CBC", 100}}));
    }
    QList<Invoice> expected = invoices();
    expected.removeIf([](const Invoice &invoice) { return !invoice.patientName.startsWith(QStringLiteral("Kumar")); });
    ASSERT_EQ(expected.size(), 8);

    // An invoice of the first page, at its end (the row the next page goes on from), in its
    // middle and then at its head, goes just after the page is picked.
    for (const int gone : {2, 1, 0}) {
        SCOPED_TRACE(gone);
        const QString goneId = expected.at(gone).id;
        bool picked = false;
        bool deleted = false;
        // The first invoice read after the search picks its page deletes one invoice just before
        // that read is sent, once per round.
        transportA->beforeSending = [&](const QByteArray &method, const QString &path) {
            if (method == "GET" && path == QLatin1String("/rest/v1/invoice_search"))
                picked = true;
            else if (picked && !deleted && method == "GET" && path == QLatin1String("/rest/v1/invoices")) {
                deleted = true;
                backend->adminQuery("delete from public.invoices where id = $1::uuid", {goneId.toStdString()});
            }
        };
        const InvoicePage first = test::runTask(billing->searchInvoicePage(QStringLiteral("kumar"), std::nullopt, 3));
        transportA->beforeSending = {};
        ASSERT_TRUE(deleted);
        // The first page comes back short by the deleted invoice; gone = 1 gives the invoices at 0
        // and 2.
        EXPECT_EQ(first.items, expected.mid(0, gone) + expected.mid(gone + 1, 2 - gone));
        // A short page must still carry a cursor, or the later matches could not be reached.
        ASSERT_TRUE(first.next) << "the search stopped at a page left short";
        const auto read = [&](std::optional<InvoicePageCursor> after, int limit) {
            return billing->searchInvoicePage(QStringLiteral("kumar"), after, limit);
        };
        EXPECT_EQ(test::walkPages<Invoice>(read, 3, first.next), expected.mid(3));
        // The deleted invoice leaves the expected matches for the next round.
        expected.removeAt(gone);
    }
#endif
}

// What the financial sheet takes from the invoices of a span, summed where the rows are, equals
// to the last digit what the program sums over the whole list, for every span between the times
// of the rows (and none of another lab's rows ever counts).
TEST_P(BillingContract, SpanFiguresSumWhatTheWholeListSumsForEverySpan)
{
    const QString asha = addPatient("Asha Rao");
    const QString ben = addPatient("Ben Okafor");
    const QString chen = addPatient("Chen Wei");
    const QString dina = addPatient("Dina Haddad");
    const QString other = addPatient("Other Lab", true);
    // Lines whose sum depends on their order, paid in full.
    const Invoice thirds = sync(asha, lines({{"A", 0.1}, {"B", 0.2}, {"C", 0.3}}));
    pay(thirds.id, 0.6, "Card");
    later();
    // 100.005 less 100 is due in decimals, not in doubles.
    const Invoice hair = sync(ben, lines({{"HbA1c", 100.005}}));
    pay(hair.id, 100, "Cash");
    later();
    const Invoice partial = sync(chen, lines({{"CBC", 250}, {"LFT", 250.5}}));
    pay(partial.id, 100.25, "Card");
    later();
    pay(partial.id, 50, "Cash");
    later();
    // 80 due and 90 paid, an overpayment.
    const Invoice over = sync(dina, lines({{"TSH", 80}}));
    pay(over.id, 50, "Online");
    later();
    pay(over.id, 40, "Other");
    // Lab B's invoice and payment of 999 must show in none of lab A's figures.
    test::runTask(otherLab->addPayment(
        test::runTask(otherLab->syncPatientBilling(other, lines({{"CBC", 999}}), false)).id, 999, "Cash", {}));

    const QList<Invoice> whole = invoices();
    ASSERT_EQ(whole.size(), 4);
    // The span ends fall between the rows' times (and outside them all), never on one: online
    // the backend's times are finer than the list's.
    QList<QDateTime> times;
    for (const Invoice &invoice : whole) {
        times << invoice.createdAt;
        for (const Payment &payment : invoice.payments)
            times << payment.paidAt;
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Ends: an hour before the first time, each midpoint between neighbours (times a second apart
    // give an end 500 ms after the first), and an hour after the last.
    QList<QDateTime> ends {times.first().addSecs(-3600)};
    for (qsizetype i = 0; i + 1 < times.size(); ++i)
        ends << times[i].addMSecs(times[i].msecsTo(times[i + 1]) / 2);
    ends << times.last().addSecs(3600);
    // The payments read a page at a time, pages of one to more than all of them.
    for (qsizetype from = 0; from < ends.size(); ++from) {
        for (qsizetype to = from + 1; to < ends.size(); ++to) {
            for (const int limit : {1, 2, 100}) {
                SCOPED_TRACE(QStringLiteral("span %1 .. %2, pages of %3").arg(from).arg(to).arg(limit).toStdString());
                EXPECT_EQ(test::spanFiguresWalked(*billing, ends[from], ends[to], limit),
                    invoiceSpanFigures(whole, ends[from], ends[to]));
            }
        }
    }
    const InvoiceSpanFigures all = test::spanFiguresWalked(*billing, ends.first(), ends.last(), 100);
    // Seven lines: three, one, two and one.
    EXPECT_EQ(all.testsCount, 3 + 1 + 2 + 1);
    EXPECT_EQ(all.payments.size(), 6) << "the other lab's payment counts nowhere";
    // 0.6 + 100 + 100.25 + 50 + 50 + 40 = 340.85 received.
    EXPECT_DOUBLE_EQ(all.totalReceived, 0.6 + 100 + 100.25 + 50 + 50 + 40);
    // Asked for a first page of two, the figures still sum the whole span.
    const InvoiceSpanFigures firstTwo = test::runTask(billing->getSpanFigures(ends.first(), ends.last(), 2));
    EXPECT_EQ(firstTwo.payments, all.payments.mid(0, 2)) << "a first page of two";
    EXPECT_EQ(firstTwo.totalReceived, all.totalReceived) << "every payment is summed, not those of the page";
    EXPECT_DOUBLE_EQ(all.totalSales, 0.6 + 100.005 + 500.5 + 80);
    // Chen owes 500.5 - 150.25 = 350.25; Dina's 10 overpaid does not lower the total.
    EXPECT_DOUBLE_EQ(all.totalPending, 350.25) << "nothing for a hair below 0.005, nor for an overpayment";
    // Dina's 40 was paid last of all.
    EXPECT_EQ(all.payments.first().amount, 40) << "newest first";
    EXPECT_EQ(all.payments.first().invoiceDisplayId, over.displayId());
    EXPECT_EQ(all.payments.first().patientName, QStringLiteral("Dina Haddad"));
}

TEST_P(BillingContract, ReplacingLinesMovesTheUpdateTimeOffline)
{
    if (online())
        GTEST_SKIP() << "the backend keeps its own update time";
    const QString asha = addPatient("Asha Rao");
    const Invoice created = sync(asha, lines({{"CBC", 350}}));
    later();
    sync(asha, lines({{"ESR", 120}}));
    const auto times = openShared()->queryFirst(
        QStringLiteral("select created_at, updated_at from local_invoices where id = ?"), {created.id});
    ASSERT_TRUE(times);
    // Creation keeps the fake clock's first time; the resync a second later moves only the update
    // time.
    EXPECT_EQ(times->text(QStringLiteral("created_at")), QStringLiteral("2025-01-05T15:07:00.000Z"));
    EXPECT_EQ(times->text(QStringLiteral("updated_at")), QStringLiteral("2025-01-05T15:07:01.000Z"));
}

TEST_P(BillingContract, PaymentsAreRecordedNewestFirstAndMarkingChangesOnlyWhatIsDue)
{
    const QString asha = addPatient("Asha Rao");
    const Invoice invoice = sync(asha, lines({{"CBC", 500}, {"LFT", 250.5}}));
    // 500 + 250.5 due.
    EXPECT_DOUBLE_EQ(invoice.dueAmount(), 750.5);

    const Invoice card = pay(invoice.id, 200, "Card", QStringLiteral("  first visit \n"));
    ASSERT_EQ(card.payments.size(), 1);
    EXPECT_EQ(card.payments[0].note, QStringLiteral("first visit")) << "trimmed";
    EXPECT_EQ(card.payments[0].paymentMethod, QStringLiteral("Card"));
    EXPECT_EQ(card.status(), InvoiceStatus::partiallyPaid);
    later();
    // After `later()` this payment is newer, so it lists first.
    const Invoice blank = pay(invoice.id, 50, "Bank Transfer", QStringLiteral("   "));
    EXPECT_EQ(blank.payments[0].amount, 50) << "newest first";
    EXPECT_EQ(blank.payments[0].note, std::nullopt) << "a note of blanks is none";

    later();
    const Invoice paid = markPaid(invoice.id, true);
    ASSERT_EQ(paid.payments.size(), 3);
    // 750.5 - 200 - 50 = 500.5 is paid in cash to close the invoice.
    EXPECT_DOUBLE_EQ(paid.payments[0].amount, 500.5) << "exactly what was due";
    EXPECT_EQ(paid.payments[0].paymentMethod, QStringLiteral("Cash"));
    EXPECT_EQ(paid.payments[0].note, QStringLiteral("Marked as Paid from Billing"));
    EXPECT_EQ(paid.status(), InvoiceStatus::paid);
    // Marking paid again with nothing due adds no payment.
    EXPECT_EQ(markPaid(invoice.id, true).payments.size(), 3) << "nothing due, nothing added";

    // Not paid: every payment goes, those of the record-payment dialog too.
    const Invoice cleared = markPaid(invoice.id, false);
    EXPECT_TRUE(cleared.payments.isEmpty());
    EXPECT_EQ(cleared.status(), InvoiceStatus::unpaid);
    EXPECT_EQ(cleared.invoiceItems.size(), 2);
}

TEST_P(BillingContract, SavingAPatientMarksPaidOnlyWhenAskedAndOnlyWhatIsDue)
{
    const QString asha = addPatient("Asha Rao");
    const Invoice invoice = sync(asha, lines({{"CBC", 300}}));
    pay(invoice.id, 100, "Cash");
    later();
    // Saving without asking to mark paid leaves the one payment of 100.
    EXPECT_EQ(sync(asha, lines({{"CBC", 300}, {"ESR", 120}}), false).payments.size(), 1) << "payments untouched";
    later();
    // 300 + 120 = 420 due less the 100 paid: a payment of 320 closes it.
    const Invoice paid = sync(asha, lines({{"CBC", 300}, {"ESR", 120}}), true);
    ASSERT_EQ(paid.payments.size(), 2);
    EXPECT_EQ(paid.payments[0].amount, 320);
    EXPECT_EQ(paid.status(), InvoiceStatus::paid);
    // A third save that asks to mark paid finds nothing due and adds nothing.
    EXPECT_EQ(sync(asha, lines({{"CBC", 300}, {"ESR", 120}}), true).payments.size(), 2);

    // A due of exactly 0.005 counts as due, but marking paid acts only above it.
    const QString ben = addPatient("Ben Okafor");
    const Invoice tiny = sync(ben, lines({{"Rounding", 0.005}}), true);
    EXPECT_TRUE(tiny.payments.isEmpty());
    EXPECT_EQ(tiny.dueAmount(), 0.005);
}

TEST_P(BillingContract, DeletingAnInvoiceTakesItsLinesAndPaymentsWithIt)
{
    const QString asha = addPatient("Asha Rao");
    const Invoice invoice = sync(asha, lines({{"CBC", 300}, {"ESR", 120}}));
    pay(invoice.id, 100, "Cash");
    test::runTask(billing->deleteInvoice(invoice.id));
    EXPECT_TRUE(invoices().isEmpty());
    // Deleting an invoice that is gone does not fail.
    EXPECT_NO_THROW(test::runTask(billing->deleteInvoice(invoice.id))) << "a missing invoice is no error";
    if (offline()) {
        // Counts over the whole table: nothing else was written in it in this test.
        EXPECT_EQ(openShared()->queryValue(QStringLiteral("select count(*) from local_invoice_items")).integer(), 0);
        EXPECT_EQ(openShared()->queryValue(QStringLiteral("select count(*) from local_payments")).integer(), 0);
    } else if (online()) {
#ifdef QUORVEL_WITH_BACKEND
        EXPECT_EQ(backendRowsOf("invoice_items", invoice.id), 0);
        EXPECT_EQ(backendRowsOf("payments", invoice.id), 0);
#endif
    }
    // The patient's next save starts a new invoice.
    EXPECT_EQ(sync(asha, lines({{"CBC", 300}})).invoiceNumber, 2);
}

TEST_P(BillingContract, AnotherLabCanNeitherSeeNorPayNorClearNorDeleteAnInvoice)
{
    const QString asha = addPatient("Asha Rao");
    const Invoice invoice = sync(asha, lines({{"CBC", 300}}));
    const Invoice withPayment = pay(invoice.id, 100, "Cash");
    // Lab B's requests are counted from here on.
    transportB->sent.clear();
    auto paymentWrites = std::make_shared<int>(0);
    if (offline()) {
        // Counts payment inserts by either lab from here on, to show lab B's refusals write
        // nothing.
        openShared()->setStatementHookForTesting([paymentWrites](const QString &sql) {
            if (sql.startsWith(QStringLiteral("insert into \"local_payments\"")))
                ++*paymentWrites;
        });
    }

    EXPECT_TRUE(test::runTask(otherLab->getInvoices()).isEmpty());
    if (online()) {
        // One request, even though it finds nothing of lab B's.
        EXPECT_EQ(transportB->sent, QByteArrayList {"GET /rest/v1/invoices"}) << "one request, whatever it finds";
    }
    EXPECT_NE(failureOf([&] { test::runTask(otherLab->addPayment(invoice.id, 200, QStringLiteral("Cash"), {})); }),
        kNoFailure);
    EXPECT_NE(failureOf([&] { test::runTask(otherLab->setInvoicePaymentStatus(invoice.id, true)); }), kNoFailure);
    EXPECT_NE(failureOf([&] { test::runTask(otherLab->setInvoicePaymentStatus(invoice.id, false)); }), kNoFailure);
    // Lab B's delete raises nothing, as for a missing invoice, and must leave lab A's invoice in
    // place.
    test::runTask(otherLab->deleteInvoice(invoice.id));

    const QList<Invoice> mine = invoices();
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0], withPayment) << "untouched, its payment included";
    if (offline()) {
        EXPECT_EQ(*paymentWrites, 0) << "refused before anything was written";
    } else if (online()) {
        EXPECT_EQ(transportB->count("POST /rest/v1/payments"), 0) << "refused before anything was sent";
    }
    // A payment for an invoice that exists for no lab is refused too.
    EXPECT_NE(failureOf([&] { pay(QStringLiteral("7d0c8a1e-0000-4000-8000-000000000000"), 10, "Cash"); }), kNoFailure)
        << "nor is a payment taken for an invoice that does not exist";
}

TEST_P(BillingContract, OfflineRowsOfAnotherOwnerNeverJoinAnInvoice)
{
    if (online())
        GTEST_SKIP() << "the backend's references carry the owner";
    const QString asha = addPatient("Asha Rao");
    const QString stranger = addPatient("Stranger", true);
    const Invoice invoice = sync(asha, lines({{"CBC", 300}}));
    // What an import or another program may have left: rows of owner-b that point at owner-a's
    // invoice, and an invoice of owner-a that points at owner-b's patient.
    const auto db = openShared();
    db->execute(QStringLiteral("insert into local_invoice_items (id, invoice_id, owner_id, test_name, amount) values "
                               "('stray-line', ?, 'owner-b', 'Stray', 999)"),
        {invoice.id});
    db->execute(QStringLiteral("insert into local_payments (id, invoice_id, owner_id, amount, payment_method, paid_at) "
                               "values ('stray-payment', ?, 'owner-b', 999, 'Cash', '2025-01-05T15:07:00.000Z')"),
        {invoice.id});
    // Dated 2025-01-01, older than Asha's invoice, so it lists second.
    db->execute(QStringLiteral("insert into local_invoices (id, owner_id, invoice_number, patient_id, created_at, "
                               "updated_at) values ('odd', 'owner-a', 50, ?, '2025-01-01T00:00:00.000Z', "
                               "'2025-01-01T00:00:00.000Z')"),
        {stranger});

    const QList<Invoice> listed = invoices();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], invoice) << "neither the stray line nor the stray payment shows";
    // An invoice whose patient belongs to another owner reads as an unknown patient with number 0.
    EXPECT_EQ(listed[1].patientName, QStringLiteral("Unknown patient"));
    EXPECT_EQ(listed[1].patientDisplayId, QStringLiteral("PT-00000"));

    // Nor does a change of owner-a's invoice touch them.
    sync(asha, lines({{"ESR", 120}}));
    // A resync and clearing payments both change owner-a's rows only.
    markPaid(invoice.id, false);
    EXPECT_EQ(
        db->queryValue(QStringLiteral("select count(*) from local_invoice_items where owner_id = 'owner-b'")).integer(),
        1);
    EXPECT_EQ(
        db->queryValue(QStringLiteral("select count(*) from local_payments where owner_id = 'owner-b'")).integer(), 1);

    // The search finds them as the list shows them: another owner's line and patient are not the
    // invoices' own, and the invoice without its patient is an unknown patient's.
    const auto found = [&](const char *needle) {
        QStringList ids;
        const InvoicePage page = test::runTask(billing->searchInvoicePage(QString::fromUtf8(needle), std::nullopt, 10));
        for (const Invoice &invoice : page.items)
            ids << invoice.id;
        return ids;
    };
    EXPECT_EQ(found("stray"), QStringList());
    EXPECT_EQ(found("stranger"), QStringList());
    // The search matches the unknown patient's name and display id just as the list shows them.
    EXPECT_EQ(found("unknown patient"), QStringList {QStringLiteral("odd")});
    EXPECT_EQ(found("pt-00000"), QStringList {QStringLiteral("odd")});
    EXPECT_EQ(found("esr"), QStringList {invoice.id});
}

TEST_P(BillingContract, AFailedReplacementLeavesTheInvoiceAsItWas)
{
    const QString asha = addPatient("Asha Rao");
    const Invoice invoice = sync(asha, lines({{"CBC", 300}, {"ESR", 120}}));
    pay(invoice.id, 100, "Cash");
    later();
    // Read straight from the local table, so only offline.
    const auto updatedAt = [&] {
        return openShared()
            ->queryValue(QStringLiteral("select updated_at from local_invoices where id = ?"), {invoice.id})
            .text();
    };
    // Online there is no local row to read, so nothing is compared.
    const auto updatedBefore = online() ? std::nullopt : updatedAt();

    const auto changed = lines({{"HbA1c", 650}, {"Lipid Profile", 900}});
    expectEveryFailedStepChangesNothing(asha, changed,
        {
            {"stamping the invoice", "update \"local_invoices\"", {}, nullptr, 1},
            {"removing the old lines", "delete from \"local_invoice_items\"", {}, nullptr, 1},
            {"the first new line", "insert into \"local_invoice_items\"", {}, nullptr, 1},
            {"the second new line", "insert into \"local_invoice_items\"", {}, nullptr, 2},
            {"reading it back", "select * from local_payments", {}, nullptr, 1},
        },
        {
            {"reading the old lines", nullptr, "GET", "invoice_items", 1},
            {"inserting the new lines", nullptr, "POST", "invoice_items", 1},
            {"removing the old lines", nullptr, "DELETE", "invoice_items", 1},
        });
    // A failed replacement leaves the update time where it was too.
    if (!online()) {
        EXPECT_EQ(updatedAt(), updatedBefore);
    }
    // After the failures, healed, the same save goes through with the new lines.
    EXPECT_EQ(sync(asha, changed).invoiceItems, billed(changed)) << "the next save goes through";
}

TEST_P(BillingContract, AFailedCreationLeavesNoInvoice)
{
    const QString asha = addPatient("Asha Rao");
    const QString ben = addPatient("Ben Okafor");
    // Asha's invoice is number 1; Ben's is created only after every failed try.
    sync(asha, lines({{"CBC", 300}}));
    const auto chosen = lines({{"ESR", 120}, {"TSH", 450}});
    expectEveryFailedStepChangesNothing(ben, chosen,
        {
            {"writing the invoice", "insert into \"local_invoices\"", {}, nullptr, 1},
            {"writing its second line", "insert into \"local_invoice_items\"", {}, nullptr, 2},
        },
        {
            {"writing the invoice", nullptr, "POST", "invoices", 1},
            {"writing its lines", nullptr, "POST", "invoice_items", 1},
        });
    const Invoice created = sync(ben, chosen);
    EXPECT_EQ(created.invoiceItems, billed(chosen));
    // Only required to come after Asha's, not to be exactly 2.
    EXPECT_GT(created.invoiceNumber, 1);
}

TEST_P(BillingContract, WhenMarkingPaidFailsTheFailureSpeaksOfThePaymentStatus)
{
    const QString asha = addPatient("Asha Rao");
    sync(asha, lines({{"CBC", 300}}));
    // Only the payment that marks the invoice paid fails; the line replacement before it succeeds.
    failAt(online() ? Step {"the payment", nullptr, "POST", "payments", 1}
                    : Step {"the payment", "insert into \"local_payments\"", {}, nullptr, 1});
    // The failure names the payment status, not the save.
    EXPECT_EQ(failureOf([&] { sync(asha, lines({{"CBC", 300}}), true); }), billing_failure::kPaymentStatus);
    heal();
    // No payment is left behind by the failed marking.
    EXPECT_TRUE(invoices()[0].payments.isEmpty());
}

// Every contract test runs once per mode, named by the mode.
INSTANTIATE_TEST_SUITE_P(
    BothModes, BillingContract, ::testing::Values(Mode::offline, Mode::online, Mode::fake), test::ContractModeName());

// ---- online only ----------------------------------------------------------------------------

TEST(BillingWithoutSession, EveryOperationFailsWithTheSessionSentenceAndSendsNothing)
{
    auto transport = std::make_shared<test::FakeHttpTransport>();
    BackendClientOptions options;
    options.url = QStringLiteral("https://lab.example.test");
    options.key = QStringLiteral("publishable");
    // A client that never signed in.
    BillingRepositoryImpl billing(
        std::make_shared<BillingRemoteDataSource>(BackendClient::create(options, transport, nullptr)));
    const QString sentence = QStringLiteral("No active session. Please log in again.");
    const QString id = QStringLiteral("7d0c8a1e-0000-4000-8000-000000000000");

    EXPECT_EQ(failureOf([&] { test::runTask(billing.getInvoices()); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(billing.syncPatientBilling(id, lines({{"CBC", 1}}), true)); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(billing.setInvoicePaymentStatus(id, false)); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(billing.addPayment(id, 5, QStringLiteral("Cash"), {})); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(billing.deleteInvoice(id)); }), sentence);
    // Each operation failed before anything reached the transport.
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST(BillingRemoteRows, AnEmbeddedPatientWithoutANameOrANumberReadsAsUnknown)
{
    // A remote invoice row without lines; each case adds its own embedded patient.
    const Json base = {{"id", "i1"}, {"invoice_number", 4}, {"patient_id", "p1"}, {"discount_amount", 0},
        {"created_at", "2026-03-05T08:00:00+00:00"}};
    const struct
    {
        Json patient;
        const char *name;
        const char *displayId;
    } cases[] = {
        {Json {{"full_name", "Asha Rao"}, {"patient_number", 42}}, "Asha Rao", "PT-00042"},
        {Json(nullptr), "Unknown patient", "PT-00000"},
        {Json {{"full_name", "Asha Rao"}, {"patient_number", nullptr}}, "Unknown patient", "PT-00000"},
        {Json {{"full_name", nullptr}, {"patient_number", 42}}, "Unknown patient", "PT-00000"},
    };
    for (const auto &c : cases) {
        Json row = base;
        row["patient"] = c.patient;
        // Decorating flattens the embedded patient into the row and removes the "patient" key.
        const Json decorated = BillingRemoteDataSource::decorate(row);
        EXPECT_FALSE(decorated.contains("patient"));
        const Invoice invoice = invoiceFromRow(decorated);
        EXPECT_EQ(invoice.patientName, QString::fromUtf8(c.name)) << c.patient.dump();
        EXPECT_EQ(invoice.patientDisplayId, QString::fromUtf8(c.displayId)) << c.patient.dump();
        // A row without items gives an invoice without lines.
        EXPECT_TRUE(invoice.invoiceItems.isEmpty());
    }
}

} // namespace billing_repository_contract_test

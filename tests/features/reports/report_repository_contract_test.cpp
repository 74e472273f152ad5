// One contract for the reports in both data modes: offline against a temporary local database,
// online against a real quorvel-backend; a second lab to show neither reaches the other's reports,
// and failures injected into a save to show it never leaves a report without its results. The
// screens' in-memory fake answers to the cases an in-memory store can honour.

#include "core/backend/qt_http_transport.h"
#include "core/database/database_test_support.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"
#include "core/utils/search_text.h"
#include "core/verification/report_verification.h"
#include "features/reports/data/report_repository_impl.h"
#include "support/contract_modes.h"
#include "support/fake_http_transport.h"
#include "support/fake_report_repository.h"
#include "support/page_walk.h"
#include "support/test_backend.h"

#include <QThread>

namespace report_repository_contract_test {

using namespace quorvel;
using namespace std::chrono_literals;
using Reply = test::FakeHttpTransport::Reply;

namespace {

using Mode = test::ContractMode;

// Test names the in-memory fake cannot run, each with its reason; in fake mode SetUp looks the
// running test up here through fakeCannotRun and skips it with that reason. Two of these also skip
// online by their own checks, so they run offline only.
const test::FakeExclusions kFakeCannot {
    {"EachSaveAsksForTheStockDeductionOnceAndIgnoresItsFailure", "the deduction is the backend's own procedure"},
    {"ASecondRowForAPairDoesNotStopItsLookUps", "a second row for a pair comes only from a database import"},
    {"ASaveQueuesTheVerificationSnapshotOfATokenedReportAgain", "snapshots go through the local outbox"},
    {"WithoutASessionNothingIsSent", "an in-memory store has no session to need"},
};

// The aggregate's field order is name, unit, range, value, flag, so unit and range sit between the
// name and the value. For example, result("WBC", "7000") gives WBC = 7000, flagged normal, with no
// unit and no range.
ReportParameterResult result(const char *name, const char *value, ResultFlag flag = ResultFlag::normal,
    std::optional<QString> unit = std::nullopt, std::optional<QString> range = std::nullopt)
{
    return ReportParameterResult {
        QString::fromUtf8(name), std::move(unit), std::move(range), QString::fromUtf8(value), flag};
}

// Only a ReportFailure is caught and turned into its message; any other exception escapes and
// fails the test. The "(no failure)" text lets a test expect a specific message, or any failure at
// all with EXPECT_NE.
QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const ReportFailure &failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// The online save posts to this path. Tests count the requests recorded for it and script its
// replies through the fake transport.
const QString kStockProcedure = QStringLiteral("/rest/v1/rpc/deduct_stock_for_report");

// Every test runs once per Mode. Each run starts on a fresh LocalDatabaseTest database and gets
// two repositories built in SetUp: `reports` for lab A, and `otherLab` for lab B, which is used
// only to show that lab B's data stays apart.
class ReportContract : public test::LocalDatabaseTest, public ::testing::WithParamInterface<Mode>
{
protected:
    void SetUp() override
    {
        // The base setup runs before any branch on the mode, so it runs in every mode. TearDown
        // always calls the base TearDown to match it.
        LocalDatabaseTest::SetUp();
        if (fake()) {
            if (const auto reason = test::fakeCannotRun(kFakeCannot))
                GTEST_SKIP() << *reason;
            // Both fakes take the same clock, so later() moves time for the two labs together. The
            // typed pointers are kept so helpers can seed patients, prices and failures straight
            // into lab A's or lab B's fake.
            std::tie(fakeReports, fakeOtherLab) = test::twoFakeLabs<test::FakeReportRepository>(clock);
            reports = fakeReports;
            otherLab = fakeOtherLab;
            return;
        }
        if (!online()) {
            // Offline, both labs share one database and one verification object and differ only by
            // owner id. Anything lab B writes lands in the same tables, so keeping the labs apart
            // rests on the data source's owner filtering.
            auto database = std::make_shared<LocalDatabaseAccess>();
            auto verification = std::make_shared<OfflineReportVerification>(database, [] {});
            reports = std::make_shared<ReportLocalRepositoryImpl>(
                std::make_shared<ReportLocalDataSource>(QStringLiteral("owner-a"), database, verification, clock));
            otherLab = std::make_shared<ReportLocalRepositoryImpl>(
                std::make_shared<ReportLocalDataSource>(QStringLiteral("owner-b"), database, verification, clock));
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        auto &backend = backend::testing::BackendFixture::instance();
        const auto first = backend.createUser("Reports Lab A");
        const auto second = backend.createUser("Reports Lab B");
        // Lab A's requests go through the recording fake transport, which passes unscripted
        // requests on to a real HTTP transport. A test can therefore count lab A's calls and
        // override single routes while everything else reaches the backend. Lab B's client does
        // not use it, so requestsTo never counts lab B's calls.
        transport->setPassThrough(std::make_shared<QtHttpTransport>());
        clientA = test::onlineClient(&first, transport);
        clientB = test::signedInClient(backend, second);
        reports = std::make_shared<ReportRepositoryImpl>(std::make_shared<ReportRemoteDataSource>(clientA));
        otherLab = std::make_shared<ReportRepositoryImpl>(std::make_shared<ReportRemoteDataSource>(clientB));
#else
        // Without the backend compiled in, every online instance is skipped here, before a test
        // body runs.
        GTEST_SKIP() << "built without the backend";
#endif
    }

    void TearDown() override
    {
        // A throwing statement hook from failResultInsertion would otherwise stay on the shared
        // database after the test. It is cleared before the base teardown.
        if (GetParam() == Mode::offline)
            openShared()->setStatementHookForTesting({});
        LocalDatabaseTest::TearDown();
    }

    bool online() const
    {
        return GetParam() == Mode::online;
    }
    bool fake() const
    {
        return GetParam() == Mode::fake;
    }
    // Offline times come from the fake clock; online the backend and the client's clock give them.
    void later()
    {
        // Offline and fake modes step the shared clock by one second, so the next save is strictly
        // later. Online, a short sleep lets the backend's and client's clocks move on. Without a
        // call, offline saves share one time, and the tests rely on that to build runs of equal
        // times.
        online() ? QThread::msleep(5) : clock.advance(1s);
    }

    // A row of `table` (patients or technicians) of lab A, or of the other lab; its id.
    QString addRow(const char *table, Json row, bool ofOtherLab = false)
    {
        if (fake()) {
            // One counter serves both tables, so ids never repeat. For example, the first patient
            // is "patients-1" and a technician added next is "technicians-2".
            const QString id = QStringLiteral("%1-%2").arg(QString::fromUtf8(table)).arg(++m_rows);
            auto &lab = ofOtherLab ? fakeOtherLab : fakeReports;
            const auto text = [&](const char *key) { return row.value(key, std::string()); };
            if (std::string(table) == "patients") {
                lab->patients.insert(id,
                    {row.value("patient_number", qint64(0)), QString::fromStdString(text("full_name")),
                        row.value("age", qint64(0)), QString::fromStdString(text("gender")),
                        QString::fromStdString(text("mobile_number")),
                        QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC)});
            } else {
                lab->technicians.insert(
                    id, {QString::fromStdString(text("name")), QString::fromStdString(text("phone_number"))});
            }
            return id;
        }
        if (!online()) {
            // Offline rows get the same id scheme, the owner id of the chosen lab and a fixed
            // created_at. They are written straight into the "local_" table, not through a
            // repository.
            const QString id = QStringLiteral("%1-%2").arg(QString::fromUtf8(table)).arg(++m_rows);
            row["id"] = id;
            row["owner_id"] = ofOtherLab ? "owner-b" : "owner-a";
            row["created_at"] = "2025-01-05T15:07:00.000Z";
            openShared()->insert(QStringLiteral("local_") + QString::fromUtf8(table), jsonObjectToSqlRow(row));
            return id;
        }
#ifdef QUORVEL_WITH_BACKEND
        // Online, the owner is the signed-in user of the chosen client. The insert selects the row
        // back so the backend-assigned id can be returned.
        auto client = ofOtherLab ? clientB : clientA;
        row["owner_id"] = client->requireUserId();
        const PostgrestQuery insert = client->from(QString::fromUtf8(table)).insert(row).select();
        return test::runTask(insert.single()).at("id").get<QString>();
#else
        return {};
#endif
    }
    QString addPatient(const char *name, bool ofOtherLab = false)
    {
        Json row {{"full_name", name}, {"age", 40}, {"gender", "Female"}, {"mobile_number", "+919800000001"}};
        // The patient number is m_rows + 1, the counter value addRow is about to use, so the first
        // patient added gets number 1 (shown as PT-00001). Online the backend numbers patients
        // itself.
        if (!online())
            row["patient_number"] = m_rows + 1;
        return addRow("patients", std::move(row), ofOtherLab);
    }
    QString addTechnician(const char *name)
    {
        // Technicians are always added to lab A.
        return addRow("technicians", Json {{"name", name}, {"phone_number", "+919800000002"}});
    }

    // The stored report row of lab A (past the repository): its id and created_at.
    Json storedReport(const QString &reportId)
    {
        if (fake()) {
            for (const LabReport &report : fakeReports->reports) {
                if (report.id == reportId)
                    return Json {{"id", report.id}, {"created_at", toIsoUtc(report.createdAt)}};
            }
            return nullptr;
        }
        if (!online()) {
            return sqlRowToJson(*openShared()->queryFirst(
                QStringLiteral("select id, created_at from local_reports where id = ?"), {reportId}));
        }
        const PostgrestQuery read = clientA->from(QStringLiteral("reports"))
                                        .select(QStringLiteral("id, created_at"))
                                        .eq(QStringLiteral("id"), reportId);
        return test::runTask(read.single());
    }

    void save(const QString &patientId, const char *testName, QList<ReportParameterResult> results,
        std::optional<QString> technicianId = std::nullopt)
    {
        // Results may be empty, and a missing technician is passed as absent. A second save of the
        // same patient and test replaces that report's results and technician.
        test::runTask(reports->submitResultEntry(ResultEntrySubmission {
            patientId, QString::fromUtf8(testName), std::move(technicianId), std::move(results)}));
    }
    QList<LabReport> all()
    {
        return test::runTask(reports->getReports());
    }
    std::optional<ExistingResultEntry> existing(const QString &patientId, const char *testName)
    {
        return test::runTask(reports->getExistingResultEntry(patientId, QString::fromUtf8(testName)));
    }
    ReportDetail detail(const QString &reportId)
    {
        return test::runTask(reports->getReportDetail(reportId));
    }

    // Lab A's reports whose `column` is `id`, deleted past the repository (as another PC would).
    void deleteReportsWhere(const char *column, const QString &id)
    {
        if (!online()) {
            openShared()->execute(
                QStringLiteral("delete from local_reports where %1 = ?").arg(QString::fromUtf8(column)), {id});
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        backend::testing::BackendFixture::instance().adminQuery(
            std::string("delete from public.reports where ") + column + " = $1::uuid", {id.toStdString()});
#endif
    }

    // The group pages of the list and of a search for "kumar" go on past the group a first page
    // ended with, once `deleteFrom` has deleted reports of it (see expectPagesGoOnPastADeletedLastItem).
    void expectGroupPagesGoOnPastADeletion(const std::function<void(const PatientReportGroup &)> &deleteFrom);

    // Makes the next insertion of results fail.
    void failResultInsertion()
    {
        // Fake and offline failures stay in force until teardown, not just for one save. The fake
        // flag fails every submission. The offline hook throws on every insert into
        // local_report_results, inside the save, so its transaction rolls back.
        if (fake()) {
            fakeReports->failEverySubmission = true;
            return;
        }
        if (!online()) {
            openShared()->setStatementHookForTesting([](const QString &sql) {
                if (sql.startsWith(QStringLiteral("insert")) && sql.contains(QStringLiteral("local_report_results")))
                    throw std::runtime_error("disk I/O error");
            });
        } else {
            // Online, only the POST of results fails, with a closed connection; reading and the
            // rest of the save still reach the backend.
            transport->on("POST", QStringLiteral("/rest/v1/report_results"),
                Reply::failure(TransportErrorKind::connectionClosed));
        }
    }

    // The clock drives times in offline and fake modes, and storing test prices reads it too.
    // Online times come from the backend.
    test::FakeClock clock;
    std::shared_ptr<ReportRepository> reports;
    std::shared_ptr<ReportRepository> otherLab;
    std::shared_ptr<test::FakeReportRepository> fakeReports;
    std::shared_ptr<test::FakeReportRepository> fakeOtherLab;
    // The transport is created in every mode, but only the online lab A client uses it.
    std::shared_ptr<test::FakeHttpTransport> transport = std::make_shared<test::FakeHttpTransport>();
    std::shared_ptr<BackendClient> clientA;
    std::shared_ptr<BackendClient> clientB;

private:
    // The row counter behind the ids and patient numbers of addRow and addPatient.
    int m_rows = 0;
};

} // namespace

// Each group as its patient and its reports' ids, in order.
QStringList groupShapes(const QList<PatientReportGroup> &groups)
{
    // Each group becomes "patientId: reportId,reportId" in the group's own order. Comparing these
    // lists checks the order of groups and of reports inside each group in one assertion.
    QStringList shapes;
    for (const PatientReportGroup &group : groups) {
        QStringList ids;
        for (const LabReport &report : group.reports)
            ids << report.id;
        shapes << listItemId(group) + QStringLiteral(": ") + ids.join(QLatin1Char(','));
    }
    return shapes;
}

// Runs the shared deletion check on two readers: the plain list, and a search for "kumar". The
// callers name every patient "Kumar N", so both readers see the same groups. The whole list is
// recomputed by grouping all(), and a group's shape serves as its identity.
void ReportContract::expectGroupPagesGoOnPastADeletion(
    const std::function<void(const PatientReportGroup &)> &deleteFrom)
{
    ReportGroupSearch search;
    search.name = QStringLiteral("kumar");
    test::expectPagesGoOnPastADeletedLastItem<PatientReportGroup>(
        {
            {"the list",
                [&](std::optional<KeyCursor> after, int limit) { return reports->getReportGroupPage(after, limit); }},
            {"a search",
                [&](std::optional<KeyCursor> after, int limit) {
                    return reports->searchReportGroupPage(search, after, limit);
                }},
        },
        [&] { return groupReportsByPatient(all()); }, deleteFrom,
        [](const PatientReportGroup &group) { return groupShapes({group}).constFirst(); });
}

TEST_P(ReportContract, GroupPagesWalkTheListInItsOrderEachGroupWhole)
{
    // Patients come back for more tests, so a patient's reports lie apart in the list; offline
    // the clock stands still between `later()` calls, so some reports share one time.
    QStringList patients;
    // Traced with the later flags, the saves fall at five times. Asha CBC comes first. Then Ben
    // CBC and Chen ESR share the next time. Asha ESR, Dina TSH and Eli CBC share the third, Ben
    // TSH is alone at the fourth, and Farah CBC and Chen CBC share the last. So Asha, Ben and Chen
    // each have reports apart in the list.
    for (const char *name : {"Asha", "Ben", "Chen", "Dina", "Eli", "Farah"})
        patients << addPatient(name);
    const struct
    {
        int patient;
        const char *test;
        bool later;
    } saves[] = {{0, "CBC", false}, {1, "CBC", true}, {2, "ESR", false}, {0, "ESR", true}, {3, "TSH", false},
        {4, "CBC", false}, {1, "TSH", true}, {5, "CBC", true}, {2, "CBC", false}};
    for (const auto &save : saves) {
        if (save.later)
            later();
        this->save(patients[save.patient], save.test, {});
    }
    // Six patients, each with at least one report, give six groups.
    const QList<PatientReportGroup> whole = groupReportsByPatient(all());
    ASSERT_EQ(whole.size(), 6);
    const auto read
        = [&](std::optional<KeyCursor> after, int limit) { return reports->getReportGroupPage(after, limit); };
    // The limits include one smaller than any group count, one that divides six exactly, one equal
    // to six and one past it. Every page size must therefore rebuild the same groups in the same
    // order.
    for (const int limit : {1, 2, 3, 5, 6, 7}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(groupShapes(test::walkPages<PatientReportGroup>(read, limit)), groupShapes(whole));
    }

    // Reports saved at the head while the list is walked (a new patient's, and one more of the
    // newest patient's) neither bring a group again nor push one out. The fake gives every report
    // its patient's time, so nothing it saves comes at the head by time.
    if (fake())
        return;
    // A first page of two groups must leave a cursor. The saves after it go at the head: a new
    // patient's report, and a newer report of the first group's patient, whose group's list id is
    // the patient id. Walking on from that cursor must still give exactly the third to sixth
    // groups.
    const PageOf<PatientReportGroup> first = test::runTask(reports->getReportGroupPage(std::nullopt, 2));
    ASSERT_TRUE(first.next);
    later();
    save(addPatient("Gita"), "CBC", {});
    save(listItemId(first.items[0]), "HbA1c", {});
    EXPECT_EQ(groupShapes(test::walkPages<PatientReportGroup>(read, 2, first.next)), groupShapes(whole.mid(2)));
}

// The patients' names of groups, in order.
QStringList groupNames(const QList<PatientReportGroup> &groups)
{
    QStringList names;
    for (const PatientReportGroup &group : groups)
        names << group.fullName;
    return names;
}

TEST_P(ReportContract, ASearchIsOnePageOfTheMatchingGroupsWhereverTheyStandInTheList)
{
    // Twelve patients' groups, then those the texts below look for; the first patient's group
    // (PT-00001) lies at the end of the list, far past a first page.
    for (int i = 0; i < 12; ++i) {
        // later() after each filler gives each its own time, and the first filler ends last in the
        // newest-first list. Fillers 3, 7 and 11 also get a Thyroid Panel.
        const QString patient = addPatient(QStringLiteral("Filler %1").arg(i).toUtf8().constData());
        save(patient, "CBC", {});
        if (i % 4 == 3)
            save(patient, "Thyroid Panel", {});
        later();
    }
    // The names hold %, _, a backslash and *, which have special meaning in SQL LIKE patterns or
    // other pattern syntax, plus letters beyond ASCII and mixed case. The search must treat them
    // as plain text.
    for (const char *name : {"Per%cent Lab", "Under_score", "Back\\slash", "Star*Lab", "Zoë Müller", "Asha RAO"}) {
        save(addPatient(name), "ESR", {});
        later();
    }
    const QList<PatientReportGroup> whole = groupReportsByPatient(all());
    // Asha RAO is the last patient added, so her group heads the newest-first list.
    const QDateTime registered = whole.first().createdAt; // Asha's
    const auto texts = [](const char *name, const char *id, const char *test) {
        ReportGroupSearch search;
        // Each text goes through searchNeedle, as the screens' input does, before it reaches the
        // search.
        search.name = searchNeedle(QString::fromUtf8(name));
        search.displayId = searchNeedle(QString::fromUtf8(id));
        search.test = searchNeedle(QString::fromUtf8(test));
        return search;
    };
    const auto registeredIn = [&](const char *name, QDateTime from, QDateTime to) {
        ReportGroupSearch search = texts(name, "", "");
        search.registeredFrom = from;
        search.registeredTo = to;
        return search;
    };
    const auto withStatus = [](ReportGroupSearch search, ReportStatus status) {
        search.status = status;
        return search;
    };
    struct Case
    {
        const char *what;
        ReportGroupSearch search;
        QStringList found; // in the list's order
        // Here the database may return extra groups. Only the groups that the program's own
        // matches() accepts are held to `found`.
        bool mayFindMore = false; // a text the database cannot compare as the program does
    };
    // Worked case "name and test": "filler 1" matches Filler 1, 10 and 11 by name. Of the fillers
    // with a thyroid test (3, 7 and 11), only Filler 11 is left. The status cases find nothing in
    // progress or pending, because every save here leaves its report completed.
    const QList<Case> cases = {
        {"name", texts("ASHA rao", "", ""), {QStringLiteral("Asha RAO")}},
        {"deep display id", texts("", "pt-00001", ""), {QStringLiteral("Filler 0")}},
        {"test", texts("", "", "thyroid"),
            {QStringLiteral("Filler 11"), QStringLiteral("Filler 7"), QStringLiteral("Filler 3")}},
        {"name and test", texts("filler 1", "", "thy"), {QStringLiteral("Filler 11")}},
        {"nothing", texts("nothing like this", "", ""), {}},
        {"percent", texts("%", "", ""), {QStringLiteral("Per%cent Lab")}},
        {"underscore", texts("_", "", ""), {QStringLiteral("Under_score")}},
        {"backslash", texts("\\", "", ""), {QStringLiteral("Back\\slash")}},
        {"star", texts("*", "", ""), {QStringLiteral("Star*Lab")}, true},
        {"beyond ascii", texts("MÜLLER", "", ""), {QString::fromUtf8("Zoë Müller")}, true},
        // A millisecond either side: the backend keeps finer times than the app reads.
        {"registered in the span", registeredIn("asha", registered.addMSecs(-1), registered.addMSecs(1)),
            {QStringLiteral("Asha RAO")}},
        {"registered after the span", registeredIn("asha", registered.addDays(-1), registered.addMSecs(-1)), {}},
        {"registered before the span", registeredIn("asha", registered.addMSecs(1), registered.addDays(1)), {}},
        {"completed", withStatus(texts("asha", "", ""), ReportStatus::completed), {QStringLiteral("Asha RAO")}},
        {"in progress", withStatus(texts("", "", ""), ReportStatus::inProgress), {}},
        {"pending", withStatus(texts("", "", ""), ReportStatus::pending), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The page holds at most five groups. The "deep display id" case finds Filler 0, whose
        // group lies last among eighteen, so the search cannot be a filter over the list's first
        // page.
        const PageOf<PatientReportGroup> page
            = test::runTask(reports->searchReportGroupPage(c.search, std::nullopt, 5));
        QList<PatientReportGroup> kept = page.items;
        // kept drops what matches() rejects. For cases without mayFindMore, the full page must
        // equal kept, so the database found nothing the program would not.
        kept.removeIf([&](const PatientReportGroup &group) { return !c.search.matches(group); });
        EXPECT_EQ(groupNames(kept), c.found);
        if (!c.mayFindMore) {
            EXPECT_EQ(groupNames(page.items), groupNames(kept)) << "the database found more than the search";
        }
        // Each group whole, as the list holds it.
        for (const PatientReportGroup &group : page.items) {
            const auto held = std::find_if(whole.begin(), whole.end(),
                [&](const PatientReportGroup &other) { return listItemId(other) == listItemId(group); });
            ASSERT_NE(held, whole.end());
            EXPECT_EQ(groupShapes({group}), groupShapes({*held}));
        }
    }
}

TEST_P(ReportContract, SearchPagesWalkAllTheMatchingGroupsInTheListsOrder)
{
    // later() every third patient makes three runs of equal times. Each run holds three Kumars and
    // three Others, and the even Kumars get a second report, so pages of 1, 4, 9 and 20 can end
    // inside a run.
    for (int i = 0; i < 9; ++i) {
        if (i % 3 == 0)
            later(); // runs of reports of one time, so that a page can end inside one
        const QString kumar = addPatient(QStringLiteral("Kumar %1").arg(i).toUtf8().constData());
        save(kumar, "CBC", {});
        save(addPatient(QStringLiteral("Other %1").arg(i).toUtf8().constData()), "CBC", {});
        if (i % 2 == 0)
            save(kumar, "ESR", {});
    }
    QList<PatientReportGroup> expected = groupReportsByPatient(all());
    expected.removeIf(
        [](const PatientReportGroup &group) { return !group.fullName.startsWith(QStringLiteral("Kumar")); });
    // One group per Kumar, whatever their reports' times.
    ASSERT_EQ(expected.size(), 9);
    ReportGroupSearch search;
    search.name = QStringLiteral("kumar");
    const auto read = [&](std::optional<KeyCursor> after, int limit) {
        return reports->searchReportGroupPage(search, after, limit);
    };
    for (const int limit : {1, 4, 9, 20}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(groupShapes(test::walkPages<PatientReportGroup>(read, limit)), groupShapes(expected));
    }
}

// Another PC deletes the patient whose group a page ended with (and so its reports) before the
// next page is read: the next page still begins with the group that followed it, in the list and
// in a search, at every place a page can end (inside runs of one time too, offline).
TEST_P(ReportContract, ThePageAfterOneWhoseLastGroupWasDeletedBeginsWithTheNextGroup)
{
    // The fake stamps reports with their patient's time, so deleting cannot move a group relative
    // to a cursor there.
    if (fake())
        GTEST_SKIP() << "the fake gives every report its patient's time";
    // Twelve patients, one report each, in four runs of three equal times.
    for (int i = 0; i < 12; ++i) {
        if (i % 3 == 0)
            later();
        save(addPatient(QStringLiteral("Kumar %1").arg(i).toUtf8().constData()), "CBC", {});
    }
    expectGroupPagesGoOnPastADeletion(
        [&](const PatientReportGroup &group) { deleteReportsWhere("patient_id", listItemId(group)); });
}

// Another PC deletes the newest report of the group a page ended with before the next page is read:
// the group's older reports now place it past the cursor, at the head of the next page, yet it
// shows once; the next page begins with the group that followed it, in the list and in a search.
TEST_P(ReportContract, AGroupWhoseNewestReportWasDeletedBetweenPagesShowsOnce)
{
    // Same reason as the test before: the fake's times come from patients.
    if (fake())
        GTEST_SKIP() << "the fake gives every report its patient's time";
    // Each patient's reports one after another, newer than the patient before's (in runs of one
    // time, offline).
    for (int i = 0; i < 12; ++i) {
        if (i % 3 == 0)
            later();
        const QString patient = addPatient(QStringLiteral("Kumar %1").arg(i).toUtf8().constData());
        for (const char *test : {"CBC", "ESR", "TSH"})
            save(patient, test, {});
    }
    expectGroupPagesGoOnPastADeletion([&](const PatientReportGroup &group) {
        // At least one report must survive, so the group still exists after the deletion and must
        // not show again.
        ASSERT_GE(group.reports.size(), 2);
        deleteReportsWhere("id", group.reports.first().id);
    });
}

// A patient's history reads that patient's reports alone, in the list's order; another lab's
// patient, or a patient with none, has none.
TEST_P(ReportContract, OnePatientsReportsAreThoseOfTheListInItsOrder)
{
    const QString asha = addPatient("Asha");
    const QString ben = addPatient("Ben");
    const QString chen = addPatient("Chen");
    // Lab B's patient gets one report from lab B, which must not reach lab A's history.
    const QString theirs = addPatient("Other", true);
    save(asha, "CBC", {});
    later();
    save(ben, "CBC", {});
    save(asha, "ESR", {});
    later();
    save(asha, "TSH", {});
    test::runTask(otherLab->submitResultEntry(
        ResultEntrySubmission {theirs, QStringLiteral("CBC"), std::nullopt, {result("WBC", "7000")}}));
    const QList<LabReport> whole = all();
    // The expected history is the whole list filtered to the patient, which checks the order too.
    // Chen has no reports and lab B's patient shows none of lab B's, so both expect empty.
    for (const QString &patient : {asha, ben, chen, theirs}) {
        QList<LabReport> expected = whole;
        expected.removeIf([&](const LabReport &report) { return report.patientId != patient; });
        EXPECT_EQ(test::runTask(reports->getReportsOfPatient(patient)), expected);
    }
    // Asha's CBC, ESR and TSH.
    EXPECT_EQ(test::runTask(reports->getReportsOfPatient(asha)).size(), 3);
    EXPECT_TRUE(test::runTask(reports->getReportsOfPatient(theirs)).isEmpty());
}

TEST_P(ReportContract, ASecondSaveKeepsTheReportAndReplacesItsResultsAndTechnician)
{
    const QString asha = addPatient("Asha Rao");
    const QString technician = addTechnician("Ravi Kumar");
    EXPECT_EQ(existing(asha, "CBC"), std::nullopt) << "no report before the first save";

    // The third result has an empty value and the unknown flag, to show that such results are
    // stored and read back as entered.
    const QList<ReportParameterResult> first {
        result("Hemoglobin", "10.1", ResultFlag::low, QStringLiteral("g/dL"), QStringLiteral("12-15.5")),
        result("WBC", "7000"), result("Platelets", "", ResultFlag::unknown)};
    save(asha, "CBC", first, technician);

    QList<LabReport> listed = all();
    ASSERT_EQ(listed.size(), 1);
    const LabReport report = listed[0];
    EXPECT_EQ(report.patientId, asha);
    EXPECT_EQ(report.fullName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(report.testName, QStringLiteral("CBC"));
    EXPECT_EQ(report.status, ReportStatus::completed);
    EXPECT_EQ(report.technicianName, QStringLiteral("Ravi Kumar"));
    EXPECT_TRUE(report.resultEnteredAt.has_value());

    const ExistingResultEntry entry = existing(asha, "CBC").value();
    EXPECT_EQ(entry.technicianId, technician);
    EXPECT_EQ(entry.technicianName, QStringLiteral("Ravi Kumar"));
    EXPECT_EQ(entry.reportResults, first) << "in the order entered";

    const ReportDetail shown = detail(report.id);
    EXPECT_EQ(shown.fullName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(shown.age, 40);
    EXPECT_EQ(shown.mobileNumber, QStringLiteral("+919800000001"));
    EXPECT_EQ(shown.technicianName, QStringLiteral("Ravi Kumar"));
    EXPECT_EQ(shown.technicianPhone, QStringLiteral("+919800000002"));
    // No local_tests or tests row has been added, so there is no price to find.
    EXPECT_EQ(shown.testPrice, std::nullopt) << "CBC is not in the catalogue";
    EXPECT_EQ(shown.reportResults, first);

    // The row is read before the second save, so id and created_at can be compared after it.
    const Json firstRow = storedReport(report.id);
    later();
    // The second save leaves out Hemoglobin and Platelets and names no technician. Both the
    // results and the technician are replaced, not merged.
    const QList<ReportParameterResult> second {result("WBC", "12000", ResultFlag::high)};
    save(asha, "CBC", second);

    listed = all();
    ASSERT_EQ(listed.size(), 1) << "one report per patient and test";
    EXPECT_EQ(listed[0].id, report.id);
    EXPECT_EQ(listed[0].technicianName, std::nullopt) << "the second save cleared the technician";
    // later() before the save makes the new entry time strictly greater.
    EXPECT_GT(listed[0].resultEnteredAt, report.resultEnteredAt);
    EXPECT_EQ(storedReport(report.id), firstRow) << "id and created_at are kept";
    const ExistingResultEntry replaced = existing(asha, "CBC").value();
    EXPECT_EQ(replaced.technicianId, std::nullopt);
    EXPECT_EQ(replaced.reportResults, second) << "parameters left out are gone";
    EXPECT_EQ(detail(report.id).reportResults, second);

    // Names match exactly: another spelling is another report; no results leave it empty.
    later();
    // "cbc" differs from "CBC" only in case, yet it makes a second report. An empty result list
    // still gives a completed report.
    save(asha, "cbc", {});
    listed = all();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].testName, QStringLiteral("cbc")) << "newest first";
    EXPECT_EQ(listed[0].status, ReportStatus::completed);
    EXPECT_TRUE(existing(asha, "cbc").value().reportResults.isEmpty());
}

TEST_P(ReportContract, AFailedSaveLeavesTheEarlierResultsInPlace)
{
    const QString asha = addPatient("Asha Rao");
    const QList<ReportParameterResult> first {result("TSH", "2.1"), result("T4", "8")};
    save(asha, "Thyroid Profile", first);

    // From here on every results insert fails, in whichever mode is running.
    failResultInsertion();
    // The existing report keeps its two results: the replacing save did not leave it half-written.
    EXPECT_EQ(failureOf([&] { save(asha, "Thyroid Profile", {result("TSH", "9.9", ResultFlag::high)}); }),
        QStringLiteral("Unable to save these results right now. Please try again."));
    EXPECT_EQ(existing(asha, "Thyroid Profile").value().reportResults, first);

    // A first save that fails leaves no report behind offline (one transaction).
    EXPECT_NE(failureOf([&] { save(asha, "Lipid Profile", {result("HDL", "40")}); }), QStringLiteral("(no failure)"));
    // Online the failed first save's report row is not checked.
    if (!online()) {
        EXPECT_EQ(existing(asha, "Lipid Profile"), std::nullopt);
    }
}

TEST_P(ReportContract, AnotherLabsReportsAreInvisible)
{
    // Lab B's patient and report are created through lab B; lab A only tries to see them.
    const QString theirs = addPatient("Ben Okafor", true);
    test::runTask(otherLab->submitResultEntry(
        ResultEntrySubmission {theirs, QStringLiteral("CBC"), std::nullopt, {result("WBC", "7000")}}));
    const QString theirReport = test::runTask(otherLab->getReports()).value(0).id;
    ASSERT_FALSE(theirReport.isEmpty());

    EXPECT_TRUE(all().isEmpty());
    EXPECT_EQ(existing(theirs, "CBC"), std::nullopt);
    // Offline and fake both give the generic load message. Online any failure will do.
    const QString refused = failureOf([&] { detail(theirReport); });
    if (online())
        EXPECT_NE(refused, QStringLiteral("(no failure)"));
    else
        EXPECT_EQ(refused, QStringLiteral("Unable to load this report right now. Please try again."));
}

TEST_P(ReportContract, OwnLookUpsIgnoreAnotherOwnersPatientsAndTechnicians)
{
    // This test only runs offline and in the fake.
    if (online())
        GTEST_SKIP() << "the backend's own rules refuse such rows";
    // A report of lab A that names lab B's patient and technician shows neither.
    const QString theirs = addPatient("Ben Okafor", true);
    // The technician row gets lab B's owner, like the patient.
    const QString theirTechnician = addRow("technicians", Json {{"name", "Other Tech"}}, true);
    save(theirs, "CBC", {result("WBC", "7000")}, theirTechnician);
    const QList<LabReport> listed = all();
    ASSERT_EQ(listed.size(), 1);
    // The report stays listed, but lab A's look-ups find neither row, so its patient shows as
    // "Unknown patient" with number 0 and no technician.
    EXPECT_EQ(listed[0].fullName, QStringLiteral("Unknown patient"));
    EXPECT_EQ(listed[0].patientNumber, 0);
    EXPECT_EQ(listed[0].technicianName, std::nullopt);
    EXPECT_EQ(failureOf([&] { detail(listed[0].id); }),
        QStringLiteral("Unable to load this report right now. Please try again."));

    // The search finds the group as the list shows it: an unknown patient's, numbered 0, without
    // a doctor, registered when the report was made.
    const auto found = [&](ReportGroupSearch search) {
        return test::runTask(reports->searchReportGroupPage(std::move(search), std::nullopt, 10)).items.size();
    };
    ReportGroupSearch search;
    search.name = QStringLiteral("unknown");
    // Each search narrows the one before: by name, then by test and display id PT-00000, then by
    // registration from a day after the report's own time, which must find nothing.
    EXPECT_EQ(found(search), 1);
    search.test = QStringLiteral("cbc");
    search.displayId = QStringLiteral("pt-00000");
    EXPECT_EQ(found(search), 1);
    search.registeredFrom = listed[0].createdAt.addDays(1);
    EXPECT_EQ(found(search), 0);
    ReportGroupSearch theirName;
    theirName.name = QStringLiteral("okafor");
    // The search must not find the group through lab B's real patient name either.
    EXPECT_EQ(found(theirName), 0);
    ReportGroupSearch byDoctor;
    byDoctor.doctor = QStringLiteral("dr");
    EXPECT_EQ(found(byDoctor), 0);
}

TEST_P(ReportContract, EachSaveAsksForTheStockDeductionOnceAndIgnoresItsFailure)
{
    if (!online())
        GTEST_SKIP() << "offline there is no deduction";
    const QString asha = addPatient("Asha Rao");
    // Requests from addPatient are cleared, so only the save's calls are counted.
    transport->clearRequests();
    save(asha, "CBC", {result("WBC", "7000")});
    const QString reportId = all().value(0).id;
    QList<HttpRequest> calls = transport->requestsTo(kStockProcedure);
    ASSERT_EQ(calls.size(), 1);
    // The body names only the saved report's id.
    EXPECT_EQ(Json::parse(calls[0].body.toStdString()), (Json {{"p_report_id", reportId}}));

    // A server error from the procedure does not fail the save. The call is still made after a
    // save with no results.
    transport->on("POST", kStockProcedure, Reply::json(500, Json {{"message", "stock is down"}}));
    save(asha, "CBC", {});
    EXPECT_EQ(transport->requestsTo(kStockProcedure).size(), 2) << "after every save, with no results too";
    EXPECT_TRUE(existing(asha, "CBC").value().reportResults.isEmpty()) << "the save stands";

    // A dropped connection is ignored the same way, and the new result is stored.
    transport->on("POST", kStockProcedure, Reply::failure(TransportErrorKind::connectionClosed));
    save(asha, "CBC", {result("WBC", "8000")});
    EXPECT_EQ(existing(asha, "CBC").value().reportResults, QList<ReportParameterResult> {result("WBC", "8000")});
}

TEST_P(ReportContract, DuplicateCatalogueNamesStillGiveAPrice)
{
    const QString asha = addPatient("Asha Rao");
    save(asha, "ESR", {result("ESR", "12")});
    // Two catalogue rows share the name ESR at prices 100 then 150. later() between them gives the
    // second a later updated_at, so the price expected is 150. In the fake, insert under the same
    // key replaces the earlier price.
    for (double price : {100.0, 150.0}) {
        later();
        if (fake()) {
            fakeReports->testPrices.insert(QStringLiteral("ESR"), price);
        } else if (!online()) {
            // Written past the repository, with the clock's current time as both created_at and
            // updated_at.
            openShared()->execute(QStringLiteral("insert into local_tests (id, owner_id, name, price, created_at, "
                                                 "updated_at) values (?, 'owner-a', 'ESR', ?, ?, ?)"),
                {QStringLiteral("test-%1").arg(price), price, toIsoUtc(clock.now()), toIsoUtc(clock.now())});
        } else {
            const PostgrestQuery insert
                = clientA->from(QStringLiteral("tests"))
                      .insert(Json {{"name", "ESR"}, {"price", price}, {"owner_id", clientA->requireUserId()}})
                      .select();
            test::runTask(insert.single());
        }
    }
    EXPECT_EQ(detail(all().value(0).id).testPrice, 150.0) << "the most recently changed test";
}

TEST_P(ReportContract, ASecondRowForAPairDoesNotStopItsLookUps)
{
    // This test only runs offline, as the fake skips it too.
    if (online())
        GTEST_SKIP() << "the backend refuses a second row for a pair";
    // An imported copy can leave two rows for one pair: the oldest stays the pair's report.
    const QString asha = addPatient("Asha Rao");
    save(asha, "CBC", {result("WBC", "7000")});
    const QString original = all().value(0).id;
    later();
    // The copy is inserted after the original, with a later created_at, and has no results.
    openShared()->execute(
        QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                       "created_at, updated_at) values ('copy', 'owner-a', ?, 'CBC', 'Completed', ?, ?)"),
        {asha, toIsoUtc(clock.now()), toIsoUtc(clock.now())});

    const QList<ReportParameterResult> second {result("WBC", "9000")};
    // The save and the look-ups still use the original, oldest row. The same second results come
    // back by patient and test and by the original's id.
    save(asha, "CBC", second);
    EXPECT_EQ(existing(asha, "CBC").value().reportResults, second);
    EXPECT_EQ(detail(original).reportResults, second);
}

TEST_P(ReportContract, ASaveQueuesTheVerificationSnapshotOfATokenedReportAgain)
{
    if (online())
        GTEST_SKIP() << "online links name the report itself";
    const QString asha = addPatient("Asha Rao");
    save(asha, "CBC", {result("WBC", "7000")});
    save(asha, "ESR", {result("ESR", "12")});
    // Counts the outbox rows queued on the verification channel. -1 stands for a count that gave
    // no integer.
    const auto queued = [&] {
        return openShared()
            ->queryValue(QStringLiteral("select count(*) from sync_outbox where channel = ?"),
                {QString::fromLatin1(OfflineReportVerification::kChannel)})
            .integer()
            .value_or(-1);
    };
    EXPECT_EQ(queued(), 0) << "a report without a token has no snapshot";

    // Only the CBC report gets a token. Saving it queues one snapshot, and saving ESR, which has
    // none, adds nothing.
    openShared()->execute(QStringLiteral("update local_reports set verification_token = ? where test_name = 'CBC'"),
        {OfflineReportVerification::newToken()});
    save(asha, "CBC", {result("WBC", "8000")});
    EXPECT_EQ(queued(), 1);
    save(asha, "ESR", {result("ESR", "15")});
    EXPECT_EQ(queued(), 1);
}

TEST_P(ReportContract, WithoutASessionNothingIsSent)
{
    if (!online())
        GTEST_SKIP() << "offline needs no session";
#ifdef QUORVEL_WITH_BACKEND
    auto anonymous = std::make_shared<test::FakeHttpTransport>();
    // The null user gives a client without a session, on a recording transport of its own.
    ReportRepositoryImpl signedOut(std::make_shared<ReportRemoteDataSource>(test::onlineClient(nullptr, anonymous)));
    const QString noSession = QStringLiteral("No active session. Please log in again.");
    EXPECT_EQ(failureOf([&] { test::runTask(signedOut.getReports()); }), noSession);
    EXPECT_EQ(failureOf([&] { test::runTask(signedOut.getReportDetail(QStringLiteral("r1"))); }), noSession);
    EXPECT_EQ(failureOf([&] {
        test::runTask(signedOut.getExistingResultEntry(QStringLiteral("p1"), QStringLiteral("CBC")));
    }),
        noSession);
    EXPECT_EQ(failureOf([&] {
        // Only patient and test are filled in; the other fields take their defaults.
        test::runTask(signedOut.submitResultEntry(ResultEntrySubmission {QStringLiteral("p1"), QStringLiteral("CBC")}));
    }),
        noSession);
    // Each call failed before anything reached the transport.
    EXPECT_TRUE(anonymous->requests().isEmpty());
#endif
}

// Each test runs in the offline, online and fake modes, named by ContractModeName.
INSTANTIATE_TEST_SUITE_P(
    BothModes, ReportContract, ::testing::Values(Mode::offline, Mode::online, Mode::fake), test::ContractModeName());

} // namespace report_repository_contract_test

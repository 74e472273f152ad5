// The import of a lab's online records into the local database, against a real quorvel-backend:
// every table in pages, the signatures, the counters, and what a failed import leaves behind
// (nothing of this owner).

#include "core/backend/branding_storage.h"
#include "core/backend/qt_http_transport.h"
#include "core/database/database_test_support.h"
#include "core/database/local_counters.h"
#include "core/database/local_file_storage.h"
#include "core/import/cloud_data_importer.h"
#include "support/fake_http_transport.h"
#include "support/images.h"
#include "support/lab_seed.h"
#include "support/test_backend.h"

#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

namespace cloud_data_importer_test {

using namespace quorvel;
using quorvel::test::FakeHttpTransport;

namespace {

QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const CloudImportException &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

#ifdef QUORVEL_WITH_BACKEND

class CloudImportTest : public test::LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        backend = &backend::testing::BackendFixture::instance();
        user = backend->createUser("Import Lab");
        ownerId = QString::fromStdString(user.id);
        const QString signature = test::runTask(BrandingStorage::uploadSignature(
            test::signedInClient(*backend, user), ownerId, test::plainImage(QSize(40, 20), "PNG", Qt::darkBlue)));
        lab = test::seedLab(*backend, user.id, signature.toStdString());

        transport = std::make_shared<FakeHttpTransport>();
        transport->setPassThrough(std::make_shared<QtHttpTransport>());
        // Pages of patients go through here, so a test can break or alter one of them.
        transport->on("GET", QStringLiteral("/rest/v1/patients"), [this](const HttpRequest &request) {
            ++patientPages;
            const std::string pathAndQuery
                = request.url.path().toStdString() + "?" + request.url.query(QUrl::FullyEncoded).toStdString();
            const auto answer = backend->request("GET", pathAndQuery, {}, user.accessToken);
            QByteArray body = QByteArray::fromStdString(answer.body);
            if (alterPage)
                body = alterPage(patientPages, body);
            if (failAtPage == patientPages)
                return FakeHttpTransport::Reply::failure(TransportErrorKind::other);
            return FakeHttpTransport::Reply::raw(answer.status, body, "application/json");
        });
    }

    CloudImportResult importNow()
    {
        progress.clear();
        CloudDataImporter importer(test::onlineClient(&user, transport), ownerId);
        return test::runTask(
            importer.importAll([this](const QString &text) { progress << text; }), std::chrono::seconds(60));
    }

    qint64 countOf(const QString &table, const QString &owner)
    {
        return openShared()
            ->queryValue(QStringLiteral("select count(*) from %1 where owner_id = ?").arg(table), {owner})
            .integer()
            .value_or(-1);
    }
    qint64 ownerRows()
    {
        qint64 total = 0;
        for (const auto &table : CloudDataImporter::tables())
            total += countOf(QString::fromLatin1(table.local), ownerId);
        return total;
    }
    QStringList brandingFiles() const { return QDir(LocalFileStorage::brandingDirectory()).entryList(QDir::Files); }
    qint64 counter(const char *name)
    {
        return openShared()
            ->queryValue(
                QStringLiteral("select next_value from local_counters where name = ?"), {QString::fromLatin1(name)})
            .integer()
            .value_or(-1);
    }

    backend::testing::BackendFixture *backend = nullptr;
    backend::testing::TestUser user;
    QString ownerId;
    test::SeededLab lab;
    std::shared_ptr<FakeHttpTransport> transport;
    int patientPages = 0;
    int failAtPage = 0;
    std::function<QByteArray(int, QByteArray)> alterPage;
    QStringList progress;
};

TEST_F(CloudImportTest, CopiesEveryTableInPagesWithSignaturesAndCountersAboveTheImportedNumbers)
{
    // A counter already ahead stays; one behind the imported numbers moves above them.
    openShared()->execute(
        QStringLiteral("insert into local_counters (name, next_value) values ('invoice_number', 500)"));

    const CloudImportResult result = importNow();

    EXPECT_EQ(patientPages, 3) << "2,500 patients are read in three pages of 1000";
    const std::vector<std::pair<const char *, qint64>> expected
        = {{"local_doctors", 2}, {"local_technicians", 1}, {"local_patients", lab.patients}, {"local_tests", 2},
            {"local_test_parameters", 2}, {"local_reports", lab.reports}, {"local_report_results", lab.reports},
            {"local_invoices", lab.invoices}, {"local_invoice_items", lab.invoices}, {"local_payments", lab.invoices},
            {"local_stock_items", 1}, {"local_report_templates", 1}, {"local_expenses", 2},
            {"local_full_body_templates", 1}, {"local_audit_logs", 3}};
    for (const auto &[table, rows] : expected)
        EXPECT_EQ(countOf(QString::fromLatin1(table), ownerId), rows) << table;
    EXPECT_EQ(counter(LocalCounters::kPatientNumber), lab.patients + 1);
    EXPECT_EQ(counter(LocalCounters::kInvoiceNumber), 500);

    ASSERT_EQ(result.warnings.size(), 1);
    EXPECT_EQ(result.warnings[0],
        QStringLiteral("Could not download a signature image (%1). You can upload it again.")
            .arg(QString::fromStdString(lab.unsignedDoctor)));
    auto db = openShared();
    const SqlRow signedDoctor
        = *db->queryFirst(QStringLiteral("select signature_path from local_doctors where name = ?"),
            {QString::fromStdString(lab.signedDoctor)});
    const QString signaturePath = *signedDoctor.value(QStringLiteral("signature_path")).text();
    EXPECT_TRUE(LocalFileStorage::resolveInside(signaturePath, LocalFileStorage::brandingDirectory()))
        << signaturePath.toStdString();
    EXPECT_TRUE(db->queryValue(QStringLiteral("select signature_path from local_doctors where name = ?"),
                      {QString::fromStdString(lab.unsignedDoctor)})
                    .isNull());

    // Conversions that matter to readers: a missing price stays none, a missing template flag
    // stays none, lists become JSON text, owner ids are this owner's.
    EXPECT_TRUE(db->queryValue(QStringLiteral("select price from local_tests where name = 'Blood Sugar'")).isNull());
    EXPECT_EQ(db->queryValue(QStringLiteral("select price from local_tests where short_name = 'CBC'")).number(), 350.0);
    EXPECT_TRUE(db->queryValue(QStringLiteral("select show_test_price from local_report_templates")).isNull());
    EXPECT_EQ(db->queryValue(QStringLiteral("select show_signature_area from local_report_templates")).integer(), 1);
    EXPECT_EQ(db->queryValue(QStringLiteral("select test_names from local_full_body_templates")).text(),
        QStringLiteral("[\"CBC\",\"Blood Sugar\"]"));
    EXPECT_EQ(
        db->queryValue(QStringLiteral("select selected_tests from local_patients where patient_number = 7")).text(),
        QStringLiteral("[\"CBC\"]"));
    EXPECT_EQ(
        db->queryValue(QStringLiteral("select count(*) from local_patients where owner_id <> ?"), {ownerId}).integer(),
        0);

    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progress.contains(QStringLiteral("Downloading patients…")));
    EXPECT_TRUE(progress.last().startsWith(QStringLiteral("import complete: {local_doctors: 2, local_technicians: 1, "
                                                          "local_patients: 2500,")))
        << progress.last().toStdString();

    // A second set-up attempt of the same lab keeps what is there and downloads nothing.
    patientPages = 0;
    EXPECT_TRUE(importNow().warnings.isEmpty());
    EXPECT_EQ(patientPages, 0);
    EXPECT_EQ(progress, QStringList {QStringLiteral("local data already present — import skipped")});
    EXPECT_EQ(countOf(QStringLiteral("local_patients"), ownerId), lab.patients);
}

// Each fault must leave nothing of this owner in the local tables and no signature file, so that
// a new attempt starts from a clean copy rather than skipping over a partial one.
TEST_F(CloudImportTest, AFailedImportLeavesNothingOfThisOwner)
{
    const QString unableToImport = QStringLiteral(
        "Unable to download your existing data right now. Please check your internet connection and try again. "
        "Nothing was changed on this device.");
    struct Case
    {
        const char *name;
        int failAtPage;
        bool repeatARowAcrossPages;
        QString message;
    };
    const Case cases[] = {
        {"the second page of patients fails", 2, false, unableToImport},
        {"the last page of patients fails", 3, false, unableToImport},
        // Rows shifting between pages repeat one patient: fewer rows land than were downloaded.
        {"a patient repeated across pages", 0, true,
            QStringLiteral("Import check failed for local_patients: expected 2500 rows, found 2499.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        patientPages = 0;
        failAtPage = c.failAtPage;
        alterPage = nullptr;
        QByteArray firstRow;
        if (c.repeatARowAcrossPages) {
            alterPage = [&firstRow](int page, QByteArray body) {
                Json rows = Json::parse(body.toStdString());
                if (page == 1)
                    firstRow = QByteArray::fromStdString(rows[0].dump());
                else if (page == 2)
                    rows[0] = Json::parse(firstRow.toStdString());
                return QByteArray::fromStdString(rows.dump());
            };
        }
        EXPECT_EQ(failureOf([&] { importNow(); }), c.message);
        EXPECT_EQ(ownerRows(), 0);
        EXPECT_EQ(counter(LocalCounters::kPatientNumber), -1);
        EXPECT_EQ(brandingFiles(), QStringList()) << "signature files of a failed import are removed";
        EXPECT_FALSE(CloudDataImporter::importCompleted(*openShared(), ownerId));
    }

    // With the fault gone the next attempt imports everything.
    failAtPage = 0;
    alterPage = nullptr;
    importNow();
    EXPECT_EQ(countOf(QStringLiteral("local_patients"), ownerId), lab.patients);
}

TEST_F(CloudImportTest, OnlyThisOwnersRowsDecideWhetherToSkip)
{
    auto db = openShared();
    // Another lab's work on this PC is neither a reason to skip nor touched.
    db->execute(
        QStringLiteral("insert into local_expenses (id, owner_id, amount, category, spent_at, created_at, "
                       "updated_at) values ('other-expense', 'other-owner', 5, 'Misc', '2026-01-01T00:00:00.000Z', "
                       "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    importNow();
    EXPECT_EQ(countOf(QStringLiteral("local_patients"), ownerId), lab.patients);
    EXPECT_EQ(countOf(QStringLiteral("local_expenses"), QStringLiteral("other-owner")), 1);

    // This owner's rows without a finished import cannot be trusted as complete: they are kept
    // and the import refuses rather than declaring the PC set up.
    db->execute(QStringLiteral("delete from sync_state where key = ?"), {CloudDataImporter::completionKey(ownerId)});
    EXPECT_EQ(failureOf([&] { importNow(); }),
        QStringLiteral("This PC already holds some of your lab's records from an unfinished set-up, so nothing was "
                       "imported. Please log out of offline mode on this PC or contact support."));
    EXPECT_EQ(countOf(QStringLiteral("local_patients"), ownerId), lab.patients);
}

TEST_F(CloudImportTest, TheAuditLogBringsItsNewest5000Entries)
{
    backend->adminQuery(
        "insert into public.audit_logs (owner_id, action, entity_type, description, created_at) "
        "select $1, 'update', 'patient', 'Entry ' || g, timestamptz '2026-01-01' + make_interval(mins => g) "
        "from generate_series(1, 7000) g",
        {user.id});
    importNow();
    auto db = openShared();
    EXPECT_EQ(countOf(QStringLiteral("local_audit_logs"), ownerId), CloudDataImporter::kAuditLimit);
    // The three seeded entries are the newest (made now); then entries 7000 down to 2004.
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from local_audit_logs where description = 'Entry 2004'"))
                  .integer(),
        1);
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from local_audit_logs where description = 'Entry 2003'"))
                  .integer(),
        0);
}

#endif

TEST(CloudImportConversion, BackendValuesBecomeLocalOnes)
{
    using C = CloudDataImporter::Conversion;
    const QDateTime now(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
    struct Case
    {
        Json value;
        C conversion;
        SqlValue expected;
    };
    const Case cases[] = {
        {Json(), C::text, SqlValue()},
        {Json(12), C::text, SqlValue(QStringLiteral("12"))},
        {Json("4.5"), C::real, SqlValue(4.5)},
        {Json("abc"), C::real, SqlValue(0.0)},
        {Json(), C::real, SqlValue(0.0)},
        {Json(), C::realOrNone, SqlValue()},
        {Json(7.9), C::whole, SqlValue(7)},
        {Json("42"), C::whole, SqlValue(42)},
        {Json("x"), C::whole, SqlValue(0)},
        {Json(true), C::flag, SqlValue(1)},
        {Json(1), C::flag, SqlValue(1)},
        {Json(), C::flag, SqlValue(0)},
        {Json(), C::flagOrNone, SqlValue()},
        {Json(false), C::flagOrNone, SqlValue(0)},
        {Json("2026-03-07T10:15:00+05:30"), C::time, SqlValue(QStringLiteral("2026-03-07T04:45:00.000Z"))},
        {Json("not a time"), C::time, SqlValue(QStringLiteral("2026-05-01T08:00:00.000Z"))},
        {Json(), C::timeOrNone, SqlValue()},
        {Json::array({"a"}), C::jsonOrNone, SqlValue(QStringLiteral("[\"a\"]"))},
        {Json(), C::jsonOrEmptyList, SqlValue(QStringLiteral("[]"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(CloudDataImporter::convert(c.value, c.conversion, now), c.expected);
    }
}

} // namespace cloud_data_importer_test

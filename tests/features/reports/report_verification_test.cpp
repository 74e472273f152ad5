/*
 * Tests how report verification links are made: token generation and format checks, cleaning of
 * the configured base addresses, and link resolution in online and offline data modes. The fixture
 * seeds one owner's lab profile, doctor, patient and two reports, then switches to offline mode.
 * In offline mode, resolving a link stores a token on the report and queues a snapshot in the sync
 * outbox. Later tests check that refreshing and withdrawing tokens happen inside the caller's
 * transaction, so a failed transaction leaves no queued items and no withdrawn-token records.
 */
#include "core/auth/data_mode.h"
#include "core/config/dot_env.h"
#include "core/database/database_test_support.h"
#include "core/sync/sync_outbox.h"
#include "core/verification/report_verification.h"

#include <QFile>
#include <QRegularExpression>

namespace report_verification_test {

using namespace quorvel;

namespace {

// Default owner for every seeded row; tests pass another owner to check that one owner cannot
// reach another owner's reports or patients.
const QString kOwner = QStringLiteral("owner-a");

class ReportVerificationTest : public test::LocalDatabaseTest
{
protected:
    // Order matters here: the base class opens the database first, and DotEnv is reset before the
    // test env file is written so that load reads only these two keys. Mode is switched to offline
    // last, so links take the token path unless a test switches back to online.
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        DotEnv::resetForTesting();
        // Both base addresses end in one slash, which cleaning strips; the expected links below
        // show a slash before the token and a query directly after the report path.
        writeEnv("OFFLINE_REPORT_VERIFICATION_BASE_URL=https://check.example.test/offline/\n"
                 "REPORT_VERIFICATION_BASE_URL=https://check.example.test/report/\n");
        auto db = openShared();
        db->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, created_at) "
                                   "values (?, 'City Lab', 'O', 'o@lab.test', '2026-01-01T00:00:00.000Z')"),
            {kOwner});
        db->execute(QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values "
                                   "('d1', ?, 'Dr. Iyer', '2026-01-01T00:00:00.000Z')"),
            {kOwner});
        db->execute(
            QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                           "mobile_number, doctor_id, created_at) values ('p1', ?, 7, 'Asha Rao', 34, 'Female', "
                           "'+15550100', 'd1', '2026-03-05T07:00:00.000Z')"),
            {kOwner});
        addReport(QStringLiteral("r1"), QStringLiteral("p1"));
        addReport(QStringLiteral("r2"), QStringLiteral("p1"));
        DataModeNotifier(container).setMode(DataMode::offline);
    }
    void TearDown() override
    {
        // Mode and env are restored before the base teardown so later tests start in online mode
        // with no test settings loaded.
        DataModeNotifier(container).setMode(DataMode::online);
        DotEnv::resetForTesting();
        LocalDatabaseTest::TearDown();
    }

    // Truncate drops earlier content, and the source path is set before load so load reads this
    // file; an ASSERT failure here only returns from this helper.
    void writeEnv(const QByteArray &content)
    {
        const QString path = supportFile(QStringLiteral("test.env"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        DotEnv::setSourcePathForTesting(path);
        DotEnv::load();
    }

    // Every report is a completed test with a fixed result time, which becomes the snapshot's
    // reportedAt; owner defaults to kOwner so an orphan can still belong to the main owner.
    void addReport(const QString &id, const QString &patientId, const QString &owner = kOwner)
    {
        openShared()->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                                             "result_entered_at, created_at, updated_at) values (?, ?, ?, 'CBC', "
                                             "'Completed', '2026-03-05T09:00:00.000Z', 'now', 'now')"),
            {id, owner, patientId});
    }

    // Only rows on the verification channel, ordered by seq, so indexes in the tests follow queue
    // order.
    std::vector<SqlRow> outbox()
    {
        return openShared()->query(
            QStringLiteral("select entity_id, entity_type, op, owner_id, payload_json from sync_outbox where channel = "
                           "'report_verification' order by seq"));
    }
    // The queryFirst result is dereferenced without a check, so this is only called for ids that
    // exist; it yields nullopt while no token is stored.
    std::optional<QString> tokenOf(const QString &reportId)
    {
        return openShared()
            ->queryFirst(QStringLiteral("select verification_token from local_reports where id = ?"), {reportId})
            ->text(QStringLiteral("verification_token"));
    }
    // Runs the resolve task to completion and returns its result; nullopt means no link.
    std::optional<QString> link(const QString &reportId, const QString &owner = kOwner)
    {
        return test::runTask(ReportVerificationLink::resolve(verification, owner, reportId));
    }

    AppContainer container;
    // Counts calls of the callback handed to the verification object; tests reset it before each
    // section they measure.
    int earlyRuns = 0;
    std::shared_ptr<OfflineReportVerification> verification
        = std::make_shared<OfflineReportVerification>(std::make_shared<LocalDatabaseAccess>(), [this] { ++earlyRuns; });
};

} // namespace

TEST(ReportVerificationTokens, TokensAreLongRandomAndUrlSafe)
{
    QSet<QString> seen;
    // 200 draws that are all 32 characters long, all well formed and all distinct; a set size of
    // 200 proves no repeats.
    for (int i = 0; i < 200; ++i) {
        const QString token = OfflineReportVerification::newToken();
        EXPECT_EQ(token.size(), 32);
        EXPECT_TRUE(OfflineReportVerification::isWellFormedToken(token)) << token.toStdString();
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200);

    // Accepted length is 22 to 64 (21 and 65 fail); '+', '/', '=' and non-ASCII letters fail,
    // while '-' and '_' pass.
    const struct
    {
        QString text;
        bool wellFormed;
    } cases[] = {
        {QString(21, QLatin1Char('a')), false},
        {QString(22, QLatin1Char('a')), true},
        {QString(64, QLatin1Char('Z')), true},
        {QString(65, QLatin1Char('Z')), false},
        {QStringLiteral("abcdefghijklmnopqrstu+v"), false},
        {QStringLiteral("abcdefghijklmnopqrstu/v"), false},
        {QStringLiteral("abcdefghijklmnopqrstuv="), false},
        {QStringLiteral("abc-def_ghi-jkl_mno-pqr"), true},
        {QStringLiteral("abcdefghijklmnopqrstuvé"), false},
        {QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OfflineReportVerification::isWellFormedToken(c.text), c.wellFormed) << c.text.toStdString();

    // Pins the digest of a fixed input to a 64-character lowercase hex string; outbox entity ids
    // and withdrawn-token rows are compared against this function's output.
    EXPECT_EQ(OfflineReportVerification::hashToken(QStringLiteral("abc")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// Cleaning trims whitespace and removes exactly one final slash ("r//" becomes "r/"); blank, empty
// and absent values all give the fallback.
TEST(ReportVerificationSettings, OneFinalSlashGoesAndABlankValueMeansTheBuiltInPage)
{
    const QString fallback = QStringLiteral("https://default.test/page");
    const struct
    {
        std::optional<QString> value;
        QString cleaned;
    } cases[] = {
        {QStringLiteral("https://v.test/r/"), QStringLiteral("https://v.test/r")},
        {QStringLiteral("https://v.test/r//"), QStringLiteral("https://v.test/r/")},
        {QStringLiteral("  https://v.test/r  "), QStringLiteral("https://v.test/r")},
        {QStringLiteral("   "), fallback},
        {QString(), fallback},
        {std::nullopt, fallback},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReportVerificationConfig::clean(c.value, fallback), c.cleaned);
}

TEST_F(ReportVerificationTest, OnlineTheLinkNamesTheReportEncoded)
{
    DataModeNotifier(container).setMode(DataMode::online);
    EXPECT_EQ(link(QStringLiteral("7f3a")), QStringLiteral("https://check.example.test/report?id=7f3a"));
    // Percent-encoding keeps the id in one query value: space, '&', '=' and '#' cannot add a
    // parameter or a fragment.
    EXPECT_EQ(link(QStringLiteral("a b&admin=1#x")),
        QStringLiteral("https://check.example.test/report?id=a%20b%26admin%3D1%23x"));
    // Online links need no token, so nothing is queued.
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ReportVerificationTest, OfflineTheFirstLinkMakesATokenAndQueuesOneSnapshot)
{
    const std::optional<QString> first = link(QStringLiteral("r1"));
    ASSERT_TRUE(first);
    const std::optional<QString> token = tokenOf(QStringLiteral("r1"));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32);
    // The link is the offline base followed by the stored token.
    EXPECT_EQ(*first, QStringLiteral("https://check.example.test/offline/") + *token);

    auto items = outbox();
    ASSERT_EQ(items.size(), 1u);
    // The outbox keys the snapshot by the token's hash, not the token itself.
    EXPECT_EQ(items[0].text(QStringLiteral("entity_id")), OfflineReportVerification::hashToken(*token));
    EXPECT_EQ(items[0].text(QStringLiteral("entity_type")), QStringLiteral("report_token"));
    EXPECT_EQ(items[0].text(QStringLiteral("op")), QStringLiteral("upsert"));
    EXPECT_EQ(items[0].text(QStringLiteral("owner_id")), kOwner);
    // Key order is fixed; patient number 7 shows as PT-00007, the technician is null, and the
    // patient's mobile number never appears.
    EXPECT_EQ(items[0].text(QStringLiteral("payload_json")),
        QStringLiteral(
            R"({"reportId":"r1","labName":"City Lab","patientName":"Asha Rao","patientDisplayId":"PT-00007",)"
            R"("testName":"CBC","status":"Completed","registeredAt":"2026-03-05T07:00:00.000Z",)"
            R"("reportedAt":"2026-03-05T09:00:00.000Z","doctorName":"Dr. Iyer","technicianName":null})"))
        << "in this order, and no phone number";
    // One queued snapshot requested exactly one early run.
    EXPECT_EQ(earlyRuns, 1);

    // The stored token is reused, so the link matches and no second snapshot is queued.
    EXPECT_EQ(link(QStringLiteral("r1")), first) << "the same link again";
    EXPECT_EQ(outbox().size(), 1u) << "and nothing queued";
    EXPECT_FALSE(link(QStringLiteral("unknown")));
    EXPECT_FALSE(link(QStringLiteral("r1"), QStringLiteral("owner-b"))) << "another owner's report";
}

TEST_F(ReportVerificationTest, AMalformedTokenIsReplacedAndAMissingPatientGivesALinkWithoutSnapshot)
{
    // This token has '+', '/' and '.', so it fails the format check and must be replaced.
    openShared()->execute(QStringLiteral("update local_reports set verification_token = 'short+token/21chars..' "
                                         "where id = 'r1'"));
    const std::optional<QString> replaced = link(QStringLiteral("r1"));
    ASSERT_TRUE(replaced);
    EXPECT_NE(tokenOf(QStringLiteral("r1")), QStringLiteral("short+token/21chars.."));

    // A report whose patient is not the owner's own (left behind by an import): a link, but the
    // other lab's patient never reaches a snapshot.
    openShared()->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, "
                                         "gender, created_at) values ('p9', 'owner-b', 9, 'Other Lab Patient', 50, "
                                         "'Male', 'now')"));
    addReport(QStringLiteral("orphan"), QStringLiteral("p9"));
    EXPECT_TRUE(link(QStringLiteral("orphan")));
    // Still one item: the snapshot queued when r1's token was replaced; the orphan report got a
    // link but no snapshot.
    EXPECT_EQ(outbox().size(), 1u) << "only r1's snapshot";
}

TEST_F(ReportVerificationTest, WithTheChannelSwitchedOffThereIsNoLinkAndNothingIsStored)
{
    // With the channel off, resolve stops before writing a token or queuing anything.
    test::runTask(SyncOutbox::setChannelEnabled(QStringLiteral("report_verification"), false));
    EXPECT_FALSE(link(QStringLiteral("r1")));
    EXPECT_FALSE(tokenOf(QStringLiteral("r1")));
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ReportVerificationTest, RefreshesAndWithdrawalsGoWithTheCallersTransaction)
{
    // Two links queue two snapshots, r1 first and then r2.
    ASSERT_TRUE(link(QStringLiteral("r1")));
    ASSERT_TRUE(link(QStringLiteral("r2")));
    const QString hash1 = OfflineReportVerification::hashToken(*tokenOf(QStringLiteral("r1")));
    earlyRuns = 0;
    auto db = openShared();

    // A caller whose own change fails takes the queued items with it.
    EXPECT_THROW(db->transaction([&](SqlTransaction &txn) {
        verification->refreshForPatient(txn, kOwner, QStringLiteral("p1"));
        verification->withdrawForPatient(txn, kOwner, QStringLiteral("p1"));
        // The throw rolls back the refresh and the withdrawal together.
        throw std::runtime_error("the patient could not be deleted");
    }),
        std::runtime_error);
    // Both snapshots queued before the transaction remain, and nothing from the rolled-back work
    // is left.
    EXPECT_EQ(outbox().size(), 2u);
    // Lists "owner hash" strings in hash order.
    const auto recorded = [&db] {
        QStringList hashes;
        for (const SqlRow &row :
            db->query(QStringLiteral("select token_hash, owner_id from local_withdrawn_tokens order by token_hash")))
            hashes << *row.text(QStringLiteral("owner_id")) + QLatin1Char(' ')
                    + *row.text(QStringLiteral("token_hash"));
        return hashes;
    };
    EXPECT_EQ(recorded(), QStringList()) << "the record of withdrawn tokens goes with the caller's change";

    db->execute(QStringLiteral("update local_patients set full_name = 'Asha R. Rao' where id = 'p1'"));
    // The patient is renamed outside any verification call, so only this refresh puts the new name
    // into the snapshot.
    db->transaction([&](SqlTransaction &txn) { verification->refresh(txn, kOwner, QStringLiteral("r1")); });
    auto items = outbox();
    // r1's snapshot now sits after r2's, so the replacement took a later seq under the same entity
    // id.
    ASSERT_EQ(items.size(), 2u) << "the new snapshot replaces the queued one";
    EXPECT_TRUE(items[1].text(QStringLiteral("payload_json"))->contains(QStringLiteral("Asha R. Rao")));
    EXPECT_EQ(items[1].text(QStringLiteral("entity_id")), hash1);

    earlyRuns = 0;
    // Patient p1 has r1 and r2, so two delete items are appended, but only one early run is
    // requested for the whole patient.
    db->transaction([&](SqlTransaction &txn) { verification->withdrawForPatient(txn, kOwner, QStringLiteral("p1")); });
    items = outbox();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].text(QStringLiteral("op")), QStringLiteral("delete"));
    EXPECT_EQ(items[3].text(QStringLiteral("op")), QStringLiteral("delete"));
    EXPECT_EQ(earlyRuns, 1) << "one early run for the patient";
    QStringList withdrawn {kOwner + QLatin1Char(' ') + *items[2].text(QStringLiteral("entity_id")),
        kOwner + QLatin1Char(' ') + *items[3].text(QStringLiteral("entity_id"))};
    // Sorted to match recorded(); the owner prefix is the same for both, so this equals hash
    // order.
    withdrawn.sort();
    EXPECT_EQ(recorded(), withdrawn) << "the data keeps the tokens it withdrew";

    // Another owner's patient: nothing found, nothing queued, no run asked for.
    earlyRuns = 0;
    db->transaction([&](SqlTransaction &txn) {
        // The patient belongs to kOwner, so this owner finds no tokens to withdraw.
        verification->withdrawForPatient(txn, QStringLiteral("owner-b"), QStringLiteral("p1"));
    });
    EXPECT_EQ(outbox().size(), 4u);
    EXPECT_EQ(earlyRuns, 0);
    EXPECT_EQ(recorded(), withdrawn);
}

} // namespace report_verification_test

/*
 * Tests recording and reading audit entries in two modes. In local mode, logAction writes a row to
 * local_audit_logs and queues a payload on the 'audit' channel of the sync outbox. The local
 * fixture builds a data source from the owner, database access and a fake clock, puts the
 * repository over it, and reads results back with plain SQL. In online mode, a fake remote source
 * captures the inserted rows and serves or fails reads. The last tests go through the provider
 * container: entries follow the active data mode, and a write started before a mode change still
 * lands under its original owner.
 */
#include "core/async/completion.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/database/database_test_support.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/date_time.h"
#include "features/audit/data/audit_log_repository_impl.h"
#include "features/audit/presentation/audit_providers.h"

namespace audit_data_test {

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// The owner every local write is made under. Rows of other owners must not be read back.
const QString kOwner = QStringLiteral("owner-a");

// Fills AuditAction in order: action, entity type and description, then an optional entity id,
// metadata and summary.
AuditAction action(const char *id, const char *type, const char *description,
                   std::optional<QString> entityId = std::nullopt, std::optional<Json> metadata = std::nullopt,
                   std::optional<QString> summary = std::nullopt)
{
    return AuditAction{QString::fromUtf8(id), QString::fromUtf8(type), QString::fromUtf8(description),
                       std::move(entityId),    std::move(metadata),      std::move(summary)};
}

// Keeps every inserted row. Reads either return rows or rethrow fetchError from inside the
// coroutine, so the error surfaces when the read is awaited.
class FakeRemote : public AuditLogRemoteSource
{
public:
    std::vector<Json> inserted;
    QList<Json> rows;
    std::exception_ptr fetchError;
    QCoro::Task<> insertLog(Json row) override
    {
        inserted.push_back(std::move(row));
        co_return;
    }
    QCoro::Task<QList<Json>> fetchLogs() override
    {
        if (fetchError)
            std::rethrow_exception(fetchError);
        co_return rows;
    }
};

} // namespace

class AuditLocalTest : public quorvel::test::LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        // The fake clock fixes created_at, as the first test's expected time shows.
        source = std::make_shared<AuditLogLocalDataSource>(kOwner, std::make_shared<LocalDatabaseAccess>(), clock);
        repo = std::make_unique<AuditLogLocalRepositoryImpl>(source);
    }

    // Runs logAction to completion before the test reads anything back.
    void record(AuditAction a) { test::runTask(repo->logAction(std::move(a))); }

    std::vector<SqlRow> auditRows() { return openShared()->query(QStringLiteral("select * from local_audit_logs")); }
    // Payloads of the 'audit' channel only, in queue order (seq), so each index matches the order
    // of the record calls.
    std::vector<Json> outboxPayloads()
    {
        std::vector<Json> out;
        for (const SqlRow &row : openShared()->query(
                 QStringLiteral("select payload_json from sync_outbox where channel = 'audit' order by seq")))
            out.push_back(parseJson(*row.text(QStringLiteral("payload_json"))));
        return out;
    }
    // The actor email is taken from the owner's profile row. A second owner's profile shows that
    // the right one is picked.
    void addProfile(const QString &owner, const char *email)
    {
        openShared()->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, "
                                             "created_at) values (?, 'Lab', 'Owner', ?, '2025-01-01T00:00:00.000Z')"),
                              {owner, QString::fromUtf8(email)});
    }

    test::FakeClock clock;
    std::shared_ptr<AuditLogLocalDataSource> source;
    std::unique_ptr<AuditLogLocalRepositoryImpl> repo;
};

// The local row keeps the full description. The outbox payload uses the summary when there is one,
// or a generic text for the doctor entry, so names such as "Jane Roe" never leave the machine.
TEST_F(AuditLocalTest, RowAndOutboxPayloadKeepNamesOnThePc)
{
    addProfile(kOwner, "lab@example.com");
    addProfile(QStringLiteral("someone-else"), "other@example.com");
    record(action("doctor.created", "doctor", "Added doctor Dr. Ada Smith", QStringLiteral("d-1")));
    record(action("patient.created", "patient", "Added patient Jane Roe (PT-00007)", QStringLiteral("p-1"),
                  Json{{"tests", 3}}, QStringLiteral("Added patient PT-00007")));
    record(action("test.created", "test", "Added test Lipid Profile", QStringLiteral("t-1")));
    record(action("sync.setting_changed", "sync", "Turned off sharing: Activity log", QStringLiteral("audit"),
                  Json::object()));

    const auto rows = auditRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].text(QStringLiteral("description")), QStringLiteral("Added doctor Dr. Ada Smith"));
    EXPECT_EQ(rows[0].text(QStringLiteral("performed_by_email")), QStringLiteral("lab@example.com"));
    EXPECT_EQ(rows[0].text(QStringLiteral("owner_id")), kOwner);
    // No metadata gives a null column, while an empty object is stored as "{}".
    EXPECT_TRUE(rows[0].isNull(QStringLiteral("metadata")));
    EXPECT_EQ(rows[0].text(QStringLiteral("created_at")), QStringLiteral("2025-01-05T15:07:00.000Z"));
    EXPECT_EQ(rows[3].text(QStringLiteral("entity_id")), QStringLiteral("audit"));
    EXPECT_EQ(rows[3].text(QStringLiteral("metadata")), QStringLiteral("{}"));

    const auto payloads = outboxPayloads();
    ASSERT_EQ(payloads.size(), 4u);
    const QString doctorId = *rows[0].text(QStringLiteral("id"));
    // The payload uses its own camelCase keys and actor field, and swaps the doctor's name for
    // "Doctor created".
    EXPECT_EQ(dumpJson(payloads[0]),
              QStringLiteral(R"({"logId":"%1","action":"doctor.created","actor":"lab@example.com","entityType":"doctor",)"
                             R"("entityId":"d-1","description":"Doctor created","appVersion":"1.1.0"})")
                  .arg(doctorId));
    EXPECT_EQ(payloads[1]["description"], "Added patient PT-00007");
    EXPECT_EQ(payloads[1]["metadata"], (Json{{"tests", 3}}));
    EXPECT_EQ(payloads[2]["description"], "Added test Lipid Profile");
    EXPECT_EQ(payloads[3]["entityId"], "audit");
    EXPECT_FALSE(payloads[3].contains("metadata")) << "an empty map leaves the key out";
    for (const Json &p : payloads)
        EXPECT_FALSE(QString::fromStdString(p.dump()).contains(QStringLiteral("Jane Roe")));
}

TEST_F(AuditLocalTest, UnknownActorAndSwitchedOffChannel)
{
    // With the channel switched off, the row is still stored but nothing is queued. With no
    // profile, the actor is "unknown".
    test::runTask(SyncOutbox::setChannelEnabled(QStringLiteral("audit"), false));
    record(action("auth.login", "session", "Opened Quorvel (Offline Mode)"));
    const auto rows = auditRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("performed_by_email")), QStringLiteral("unknown"));
    EXPECT_TRUE(rows[0].isNull(QStringLiteral("entity_id")));
    EXPECT_TRUE(outboxPayloads().empty());
}

TEST_F(AuditLocalTest, OutboxFailureKeepsTheRowAndStoreFailureKeepsNothingAndNeverThrows)
{
    // Without the outbox table, queueing fails. The row is kept and the failure is only logged.
    openShared()->execute(QStringLiteral("drop table sync_outbox"));
    record(action("test.deleted", "test", "Deleted a test"));
    EXPECT_EQ(auditRows().size(), 1u);
    EXPECT_TRUE(logMessages().contains(
        QStringLiteral("AuditLogLocalDataSource: could not queue an entry for sync (quorvel::SqlError)")));

    // Without the audit table, logAction still does not throw, but getLogs throws AuditLogFailure.
    openShared()->execute(QStringLiteral("drop table local_audit_logs"));
    EXPECT_NO_THROW(record(action("test.deleted", "test", "Deleted a test")));
    EXPECT_THROW(test::runTask(repo->getLogs()), AuditLogFailure);
}

TEST_F(AuditLocalTest, ReadsTheNewest1000OfThisOwnerNewestFirst)
{
    auto db = openShared();
    // 1005 rows for this owner, one second apart, plus a later row of another owner. If the owner
    // were ignored, that row would come first.
    db->transaction([&](SqlTransaction &txn) {
        for (int i = 0; i < 1005; ++i)
            txn.execute(QStringLiteral("insert into local_audit_logs (id, owner_id, action, entity_type, description, "
                                       "performed_by_email, created_at) values (?, ?, 'x.y', 'sync', ?, 'a@b.co', ?)"),
                        {QStringLiteral("id-%1").arg(i), kOwner, QStringLiteral("entry %1").arg(i),
                         toIsoUtc(QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000LL, Qt::UTC))});
        txn.execute(QStringLiteral("insert into local_audit_logs (id, owner_id, action, entity_type, description, "
                                   "performed_by_email, created_at) values ('other', 'another-owner', 'x.y', 'sync', "
                                   "'not mine', 'a@b.co', '2030-01-01T00:00:00.000Z')"));
    });
    const QList<AuditLogEntry> entries = test::runTask(repo->getLogs());
    // Newest first and capped at 1000: from entry 1004 down to entry 5, since 1004 − 999 = 5.
    ASSERT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries.first().description, QStringLiteral("entry 1004"));
    EXPECT_EQ(entries.last().description, QStringLiteral("entry 5"));
}

TEST(AuditOnlineRepositoryTest, RowShapeAndReadFailures)
{
    auto remote = std::make_shared<FakeRemote>();
    AuditLogRepositoryImpl repo(remote);
    // The entity id "audit" goes out as null, while the UUID below is sent as given. The summary
    // is not sent, and a missing metadata leaves the key out.
    test::runTask(repo.logAction(action("sync.setting_changed", "sync", "Turned on sharing: Activity log",
                                        QStringLiteral("audit"), Json{{"channel", "audit"}})));
    test::runTask(repo.logAction(action("patient.deleted", "patient", "Deleted a patient",
                                        QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016CB6B2D45"), std::nullopt,
                                        QStringLiteral("summary is not sent online"))));
    ASSERT_EQ(remote->inserted.size(), 2u);
    EXPECT_EQ(remote->inserted[0].dump(),
              R"({"action":"sync.setting_changed","entity_type":"sync","entity_id":null,"description":"Turned on sharing: Activity log","metadata":{"channel":"audit"}})");
    EXPECT_EQ(remote->inserted[1]["entity_id"], "1B4E28BA-2FA1-11D2-883F-0016CB6B2D45");
    EXPECT_FALSE(remote->inserted[1].contains("metadata"));

    struct Case
    {
        std::exception_ptr error;
        QString message;
    };
    // An AuditLogFailure from the source keeps its message. Any other exception becomes
    // kAuditLoadFailed.
    const Case cases[] = {
        {std::make_exception_ptr(AuditLogFailure(QStringLiteral("No active session. Please log in again."))),
         QStringLiteral("No active session. Please log in again.")},
        {std::make_exception_ptr(AuditLogFailure(QStringLiteral("permission denied for table audit_logs"))),
         QStringLiteral("permission denied for table audit_logs")},
        {std::make_exception_ptr(std::runtime_error("socket closed")), kAuditLoadFailed},
    };
    for (const Case &c : cases) {
        remote->fetchError = c.error;
        try {
            test::runTask(repo.getLogs());
            ADD_FAILURE();
        } catch (const AuditLogFailure &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    remote->fetchError = nullptr;
    // A null performed_by_email does not map, so the whole read fails with kAuditLoadFailed.
    remote->rows = {Json{{"id", "x"}, {"action", "a.b"}, {"entity_type", "sync"}, {"description", "d"},
                         {"performed_by_email", nullptr}, {"created_at", "2025-01-01T00:00:00Z"}}};
    try {
        test::runTask(repo.getLogs());
        ADD_FAILURE() << "a row that does not map fails the read";
    } catch (const AuditLogFailure &e) {
        EXPECT_EQ(e.message(), kAuditLoadFailed);
    }
}

TEST_F(AuditLocalTest, SignInEntriesReachTheAuditLogOfTheCurrentMode)
{
    AppContainer container;
    // An offline owner plus offline mode route the use case to the local table.
    container.read(offlineOwnerProvider)
        ->set(OfflineOwnerRecord{kOwner, QStringLiteral("pc"), QDateTime::currentDateTimeUtc()});
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    container.read(logAuditActionUseCaseProvider)
        ->record(action("auth.login", "session", "Signed in (Online Mode)", std::nullopt, Json{{"mode", "online"}}));
    // Recording does not finish within record(), so the test waits for the row.
    ASSERT_TRUE(test::processEventsUntil([&] { return auditRows().size() == 1; }));
    EXPECT_EQ(auditRows()[0].text(QStringLiteral("action")), QStringLiteral("auth.login"));
    // The mode is set back to online at the end of the test.
    container.read(activeDataModeProvider)->setMode(DataMode::online);
}

namespace {

// The shared database, opened only once the test lets it through.
class GatedDatabase : public LocalDatabaseAccess
{
public:
    // Awaits a copy of gate, then opens the real database. Setting gate releases the copy, which
    // the last test relies on.
    QCoro::Task<std::shared_ptr<SqliteDatabase>> open() override
    {
        Completion<void> wait = gate;
        co_await wait;
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
        co_return co_await std::move(opening);
    }
    Completion<void> gate;
};

} // namespace

TEST_F(AuditLocalTest, AWriteStartedBeforeAChangeOfModeStillStoresItsEntry)
{
    AppContainer container;
    auto database = std::make_shared<GatedDatabase>();
    // Makes every database open inside this container wait on the gate.
    container.overrideWithValue<LocalDatabaseAccess>(localDatabaseProvider, database);
    container.read(offlineOwnerProvider)
        ->set(OfflineOwnerRecord{kOwner, QStringLiteral("pc"), QDateTime::currentDateTimeUtc()});
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    container.read(logAuditActionUseCaseProvider)
        ->record(action("backup.created", "backup", "Created a backup (b-1)", QStringLiteral("b-1"), std::nullopt));

    // While the database is still opening, the mode changes: everything the write was built from
    // is dropped by the container.
    container.read(activeDataModeProvider)->setMode(DataMode::online);
    // The owner is cleared too, so nothing in the container could rebuild the write's inputs.
    container.read(offlineOwnerProvider)->set(std::nullopt);
    // The container has dropped the data source and the use case while the write is pending.
    EXPECT_FALSE(container.isBuilt(auditLogLocalDataSourceProvider));
    EXPECT_FALSE(container.isBuilt(logAuditActionUseCaseProvider));

    // Opening the gate lets the pending write finish under its original owner, and its outbox
    // payload is queued as well.
    database->gate.setValue();
    ASSERT_TRUE(test::processEventsUntil([&] { return auditRows().size() == 1; }));
    EXPECT_EQ(auditRows()[0].text(QStringLiteral("owner_id")), kOwner);
    EXPECT_EQ(outboxPayloads().size(), 1u);
}

} // namespace audit_data_test

// A restore followed by a sync run against the backend's real offline-sync function: what the
// restore carried on from the replaced outbox reaches the server.

#ifdef QUORVEL_WITH_BACKEND

#include "core/sync/sync_run_test_support.h"

#include "core/backup/local_backup_service.h"
#include "core/verification/report_verification.h"

#include "support/test_backend.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

class RestoreSyncTest : public SyncRunTest
{
protected:
    // The patient's name the verification page shows for `token`; empty when the server holds
    // no snapshot for it.
    std::string verifiedPatient(const QString &token)
    {
        const auto answer = backend().request(
            "POST", "/rest/v1/rpc/verify_offline_report", nlohmann::json {{"p_token", token.toStdString()}}.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        const nlohmann::json snapshot = answer.status == 200 ? answer.json() : nlohmann::json();
        return snapshot.is_object() ? snapshot.value("patientName", std::string()) : std::string();
    }
};

// A report released after the backup, its snapshot sent; then its patient is deleted, and the
// withdrawal cannot be sent before the backup is restored. The restored data has never heard of
// the token, so only the carried withdrawal can take the deleted patient's report off the server.
TEST_F(RestoreSyncTest, AWithdrawalOfATokenTheRestoredDataDoesNotHoldReachesTheServerAtTheNextRun)
{
    const QString owner = record.ownerId;
    const QString token = OfflineReportVerification::newToken();
    std::shared_ptr<SqliteDatabase> db = openShared();
    db->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, created_at) "
                               "values (?, 'Lab', 'Owner', 'lab@example.com', ?)"),
        {owner, toIsoUtc(clock.now())});
    db->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                               "created_at) values ('p1', ?, 1, 'Asha Rao', 30, 'Female', ?)"),
        {owner, toIsoUtc(clock.now())});
    LocalBackupService::Dependencies deps;
    deps.clock = &clock;
    deps.pcOwnerId = [owner] { return std::optional<QString>(owner); };
    LocalBackupService backups(std::move(deps));
    const LocalBackupInfo saved = runTask(backups.createBackup());

    clock.advance(1min);
    OfflineReportVerification verification(std::make_shared<LocalDatabaseAccess>(), {});
    db->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, created_at, "
                               "updated_at, verification_token) values ('r1', ?, 'p1', 'CBC', ?, ?, ?)"),
        {owner, toIsoUtc(clock.now()), toIsoUtc(clock.now()), token});
    verification.queueSnapshot(*db, owner, QStringLiteral("r1"), token);
    ASSERT_EQ(runOnce().outcome, SyncOutcome::ok);
    ASSERT_EQ(verifiedPatient(token), "Asha Rao");

    clock.advance(1min);
    db->transaction([&](SqlTransaction &txn) {
        verification.withdrawForPatient(txn, owner, QStringLiteral("p1"));
        txn.execute(QStringLiteral("delete from local_patients where id = 'p1'"));
        return 0;
    });
    db.reset();
    runTask(backups.restoreBackup(saved));

    clock.advance(1min);
    EXPECT_EQ(runOnce().outcome, SyncOutcome::ok);
    EXPECT_EQ(verifiedPatient(token), std::string()) << "the deleted patient's report no longer verifies";
}

} // namespace

#endif

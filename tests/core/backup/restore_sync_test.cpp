// A restore followed by a sync run against the backend's real offline-sync function: what the
// restore carried on from the replaced outbox reaches the server, and each QR token the restored
// data holds answers there as the restored data would.

#ifdef QUORVEL_WITH_BACKEND

#include "core/sync/sync_run_test_support.h"

#include "core/backup/local_backup_service.h"
#include "core/verification/report_verification.h"

#include "support/test_backend.h"

#include <QDir>

#include <map>
#include <set>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

class RestoreSyncTest : public SyncRunTest
{
public: // the cases of a table act through the fixture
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

    // A sync run a minute on, which the server takes whole.
    void sync()
    {
        clock.advance(1min);
        ASSERT_EQ(runOnce().outcome, SyncOutcome::ok);
    }

    // The token hashes of the snapshots and withdrawals waiting in the outbox, each with "+" for a
    // snapshot or "-" for a withdrawal.
    QStringList waitingItems()
    {
        QStringList items;
        for (const SqlRow &row :
            openShared()->query(QStringLiteral("select op, entity_id from sync_outbox where channel = ? order by seq"),
                {QString::fromLatin1(OfflineReportVerification::kChannel)}))
            items << (row.text(QStringLiteral("op")) == QStringLiteral("delete") ? QStringLiteral("-")
                                                                                 : QStringLiteral("+"))
                    + row.text(QStringLiteral("entity_id")).value_or(QString());
        return items;
    }
};

// A lab with two released reports whose snapshots the server holds, a backup of it, and the ways
// the lab's day can go on after the backup; the calls are the ones the patients' and results'
// data sources make.
class RestoredTokensTest : public RestoreSyncTest
{
public: // the cases of a table act through the fixture
    static constexpr const char *kName = "Asha Rao";
    static constexpr const char *kOtherName = "Ravi Kumar";

    void seedLab()
    {
        const QString now = toIsoUtc(clock.now());
        std::shared_ptr<SqliteDatabase> db = openShared();
        db->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, "
                                   "created_at) values (?, 'Lab', 'Owner', 'lab@example.com', ?)"),
            {record.ownerId, now});
        for (const auto &[patient, report, name, stored] :
            {std::tuple {"p1", "r1", kName, &token}, std::tuple {"p2", "r2", kOtherName, &otherToken}}) {
            *stored = OfflineReportVerification::newToken();
            db->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, "
                                       "gender, created_at) values (?, ?, 1, ?, 30, 'Female', ?)"),
                {QString::fromLatin1(patient), record.ownerId, QString::fromUtf8(name), now});
            db->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                                       "result_entered_at, created_at, updated_at, verification_token) values (?, ?, "
                                       "?, 'CBC', 'Completed', ?, ?, ?, ?)"),
                {QString::fromLatin1(report), record.ownerId, QString::fromLatin1(patient), now, now, now, *stored});
            verification.queueSnapshot(*db, record.ownerId, QString::fromLatin1(report), *stored);
        }
    }

    void rename(const QString &name)
    {
        openShared()->transaction([&](SqlTransaction &txn) {
            txn.execute(QStringLiteral("update local_patients set full_name = ? where id = 'p1'"), {name});
            verification.refreshForPatient(txn, record.ownerId, QStringLiteral("p1"));
            return 0;
        });
    }

    // The first patient renamed, and the QR page showing the new name.
    void renameAndSend()
    {
        rename(QStringLiteral("Asha Menon"));
        ASSERT_NO_FATAL_FAILURE(sync());
        ASSERT_EQ(verifiedPatient(token), "Asha Menon");
    }

    void saveResults()
    {
        openShared()->transaction([&](SqlTransaction &txn) {
            const QString now = toIsoUtc(clock.now());
            txn.execute(QStringLiteral("update local_reports set result_entered_at = ?, updated_at = ? where id = "
                                       "'r1'"),
                {now, now});
            verification.refresh(txn, record.ownerId, QStringLiteral("r1"));
            return 0;
        });
    }

    void deletePatient()
    {
        openShared()->transaction([&](SqlTransaction &txn) {
            verification.withdrawForPatient(txn, record.ownerId, QStringLiteral("p1"));
            txn.execute(QStringLiteral("delete from local_patients where id = 'p1'"));
            return 0;
        });
    }

    // A report of the second patient released: its QR code made, its snapshot queued. Yields the token.
    QString releaseAnotherReport()
    {
        const QString released = OfflineReportVerification::newToken();
        const QString now = toIsoUtc(clock.now());
        std::shared_ptr<SqliteDatabase> db = openShared();
        db->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                                   "result_entered_at, created_at, updated_at, verification_token) values ('r3', ?, "
                                   "'p2', 'Lipid profile', 'Completed', ?, ?, ?, ?)"),
            {record.ownerId, now, now, now, released});
        verification.queueSnapshot(*db, record.ownerId, QStringLiteral("r3"), released);
        return released;
    }

    void registerAnotherPatient()
    {
        openShared()->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, "
                                             "age, gender, created_at) values ('p3', ?, 3, 'Meena Iyer', 40, "
                                             "'Female', ?)"),
            {record.ownerId, toIsoUtc(clock.now())});
    }

    void serverDown(bool down)
    {
        http->fail = nullptr;
        if (down)
            http->fail = [](const QString &) { return std::optional(TransportErrorKind::connectionRefused); };
    }

    // The token hashes of the snapshots and withdrawals waiting in the outbox.
    QStringList waitingTokens()
    {
        QStringList hashes;
        for (const SqlRow &row :
            openShared()->query(QStringLiteral("select entity_id from sync_outbox where channel = ? order by seq"),
                {QString::fromLatin1(OfflineReportVerification::kChannel)}))
            hashes << row.text(QStringLiteral("entity_id")).value_or(QString());
        return hashes;
    }

    QString token;
    QString otherToken;
    OfflineReportVerification verification {std::make_shared<LocalDatabaseAccess>(), {}};
};

// Whatever became of the first report's token after the backup, and whether or not the server
// could be reached meanwhile, once the backup is restored and a run has gone out both tokens
// answer with the restored data's snapshot; and only a token that changed was queued again.
TEST_F(RestoredTokensTest, EveryTokenTheRestoredDataHoldsAnswersAsItDoesAndOnlyAChangedOneIsSentAgain)
{
    struct Case
    {
        const char *name;
        std::function<void(RestoredTokensTest &)> afterTheBackup;
        bool changed; // whether the first report's snapshot may differ on the server
    };
    const std::vector<Case> cases = {
        {"the patient deleted, the withdrawal sent",
            [](RestoredTokensTest &t) {
                t.deletePatient();
                ASSERT_NO_FATAL_FAILURE(t.sync());
                ASSERT_EQ(t.verifiedPatient(t.token), std::string());
            },
            true},
        {"renamed and sent, then the server down through the deletion and the restore",
            [](RestoredTokensTest &t) {
                ASSERT_NO_FATAL_FAILURE(t.renameAndSend());
                t.serverDown(true);
                t.deletePatient();
                t.clock.advance(1min);
                EXPECT_NE(t.runOnce().outcome, SyncOutcome::ok);
            },
            true},
        {"renamed and sent", [](RestoredTokensTest &t) { ASSERT_NO_FATAL_FAILURE(t.renameAndSend()); }, true},
        {"results saved again and sent",
            [](RestoredTokensTest &t) {
                t.clock.advance(1h);
                t.saveResults();
                ASSERT_NO_FATAL_FAILURE(t.sync());
            },
            true},
        // The data is as the backup has it again, but the server still shows the rename.
        {"renamed and sent, then the name put back while the server is down",
            [](RestoredTokensTest &t) {
                ASSERT_NO_FATAL_FAILURE(t.renameAndSend());
                t.serverDown(true);
                t.rename(QString::fromUtf8(kName));
            },
            true},
        {"another patient registered",
            [](RestoredTokensTest &t) {
                t.registerAnotherPatient();
                ASSERT_NO_FATAL_FAILURE(t.sync());
            },
            false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshWorld();
        ASSERT_NO_FATAL_FAILURE(seedLab());
        ASSERT_NO_FATAL_FAILURE(sync());
        const auto answer = [&](const QString &t) {
            return backend().request(
                "POST", "/rest/v1/rpc/verify_offline_report", nlohmann::json {{"p_token", t.toStdString()}}.dump());
        };
        const std::string atTheBackup = answer(token).body;
        ASSERT_EQ(verifiedPatient(token), kName);
        LocalBackupService::Dependencies deps;
        deps.clock = &clock;
        deps.pcOwnerId = [owner = record.ownerId] { return std::optional<QString>(owner); };
        LocalBackupService backups(std::move(deps));
        const LocalBackupInfo saved = runTask(backups.createBackup());

        clock.advance(1min);
        ASSERT_NO_FATAL_FAILURE(c.afterTheBackup(*this));
        runTask(backups.restoreBackup(saved));
        EXPECT_EQ(
            waitingTokens(), c.changed ? QStringList {OfflineReportVerification::hashToken(token)} : QStringList())
            << "the restored data's own snapshot, of what the restore changed alone";

        serverDown(false);
        ASSERT_NO_FATAL_FAILURE(sync());
        EXPECT_EQ(nlohmann::json::parse(answer(token).body), nlohmann::json::parse(atTheBackup))
            << "the snapshot the restored data makes";
        EXPECT_EQ(verifiedPatient(token), kName);
        EXPECT_EQ(verifiedPatient(otherToken), kOtherName);
    }
}

// Going back after a restore: a patient deleted, an older backup that holds them restored (their
// report verifies again), then the safety copy that restore made, which holds them deleted. The
// deleted patient's report must not verify once more: the restored data had it and deleted it.
// A report released after the older backup, on paper the patient holds, keeps answering through
// it all; the other patient's report, which no restore changes, gets nothing queued.
TEST_F(RestoredTokensTest, GoingBackToTheSafetyCopyOfARestoreWithdrawsTheDeletedPatientsReportAgain)
{
    ASSERT_NO_FATAL_FAILURE(seedLab());
    ASSERT_NO_FATAL_FAILURE(sync());
    int syncRequests = 0;
    LocalBackupService::Dependencies deps;
    deps.clock = &clock;
    deps.pcOwnerId = [owner = record.ownerId] { return std::optional<QString>(owner); };
    deps.requestSync = [&syncRequests] { ++syncRequests; };
    LocalBackupService backups(std::move(deps));
    const LocalBackupInfo older = runTask(backups.createBackup());

    clock.advance(1h);
    const QString released = releaseAnotherReport();
    deletePatient();
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(verifiedPatient(token), std::string());
    ASSERT_EQ(verifiedPatient(released), kOtherName);
    const QString hash = OfflineReportVerification::hashToken(token);

    clock.advance(1h);
    runTask(backups.restoreBackup(older));
    EXPECT_EQ(waitingItems(), QStringList {QStringLiteral("+") + hash})
        << "the restored data's snapshot of the token it holds, and nothing for a report released after the backup";
    EXPECT_EQ(syncRequests, 1);
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(verifiedPatient(token), kName) << "the restored patient's report verifies again";
    EXPECT_EQ(verifiedPatient(released), kOtherName) << "the report released after the backup keeps answering";
    std::vector<LocalBackupInfo> all = runTask(backups.listBackups());
    ASSERT_FALSE(all.empty());
    const LocalBackupInfo safetyCopy = all.front();
    ASSERT_EQ(safetyCopy.kind, LocalBackupKind::preRestore);

    clock.advance(1h);
    runTask(backups.restoreBackup(safetyCopy));
    EXPECT_EQ(waitingItems(),
        (QStringList {
            QStringLiteral("+") + OfflineReportVerification::hashToken(released), QStringLiteral("-") + hash}))
        << "the released report's snapshot, which the data replaced did not hold; the deleted patient's token "
           "withdrawn again";
    EXPECT_EQ(syncRequests, 2);
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(verifiedPatient(token), std::string()) << "the deleted patient's report no longer verifies";
    EXPECT_EQ(verifiedPatient(released), kOtherName);
    EXPECT_EQ(verifiedPatient(otherToken), kOtherName);

    // The same safety copy restored again changes nothing for any token: nothing is queued.
    clock.advance(1h);
    runTask(backups.restoreBackup(safetyCopy));
    EXPECT_EQ(waitingItems(), QStringList());
    EXPECT_EQ(syncRequests, 2);
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(verifiedPatient(token), std::string());
    EXPECT_EQ(verifiedPatient(released), kOtherName);
}

// A lab's history through backups, releases, deletions, restores and safety copies, told in steps,
// with the server reached after each. A model of what each copy of the data knows says what every
// token must answer then: a token the live data holds answers with its patient; one whose patient
// the data deleted (in its own history) answers nothing; any other, released in another line of
// the lab's history, answers as it last did.
class TokenHistoryTest : public RestoreSyncTest
{
public: // the cases of a table act through the fixture
    // What one copy of the data knows: the patients whose released report it holds, and those
    // whose report it withdrew when it deleted them.
    struct Knowledge
    {
        std::set<QChar> held;
        std::set<QChar> withdrawn;
    };
    struct Saved
    {
        LocalBackupInfo backup;
        Knowledge knows;
    };

    static QString nameOf(QChar patient)
    {
        static const std::map<QChar, QString> names {{u'A', QStringLiteral("Asha Rao")},
            {u'C', QStringLiteral("Chris Carry")}, {u'M', QStringLiteral("Meena Iyer")},
            {u'R', QStringLiteral("Ravi Kumar")}};
        return names.at(patient);
    }
    static QString patientId(QChar patient) { return QStringLiteral("p") + patient; }

    // A new lab with no backups, its profile in the live data.
    void startLab()
    {
        freshWorld();
        QDir(supportFile(QStringLiteral("backups"))).removeRecursively();
        live = {};
        saved.clear();
        safetyCopy.reset();
        tokens.clear();
        answers.clear();
        openShared()->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, "
                                             "created_at) values (?, 'Lab', 'Owner', 'lab@example.com', ?)"),
            {record.ownerId, toIsoUtc(clock.now())});
        LocalBackupService::Dependencies deps;
        deps.clock = &clock;
        deps.pcOwnerId = [owner = record.ownerId] { return std::optional<QString>(owner); };
        backups = std::make_unique<LocalBackupService>(std::move(deps));
    }

    // One step, then a sync run:
    //   B1   back up now, kept as backup 1
    //   +C   patient C registered, paid, the result entered and the report released (its QR code)
    //   -C   patient C deleted
    //   ~C   patient C deleted by an earlier build, which kept no record of the tokens it withdrew
    //   L1   restore backup 1
    //   S    restore the safety copy the last restore made
    void step(const QString &move)
    {
        SCOPED_TRACE(move.toStdString());
        clock.advance(1min);
        const QChar kind = move.at(0);
        queuedByRestore.clear();
        if (kind == u'B') {
            saved[move.mid(1).toInt()] = Saved {runTask(backups->createBackup()), live};
        } else if (kind == u'+') {
            release(move.at(1));
        } else if (kind == u'-' || kind == u'~') {
            deletePatient(move.at(1), kind == u'-');
        } else if (kind == u'L') {
            ASSERT_TRUE(saved.contains(move.mid(1).toInt()));
            restore(saved.at(move.mid(1).toInt()));
        } else {
            ASSERT_EQ(move, QStringLiteral("S"));
            ASSERT_TRUE(safetyCopy.has_value()) << "no restore made one yet";
            restore(*safetyCopy);
        }
        ASSERT_NO_FATAL_FAILURE(sync());
        for (const auto &[patient, token] : tokens) {
            EXPECT_EQ(verifiedPatient(token), answers.at(patient) ? nameOf(patient).toStdString() : std::string())
                << "the QR code of " << nameOf(patient).toStdString() << "'s report";
        }
    }

    void walk(const QString &moves)
    {
        for (const QString &move : moves.split(u' ', Qt::SkipEmptyParts)) {
            ASSERT_NO_FATAL_FAILURE(step(move));
        }
    }

    void release(QChar patient)
    {
        ASSERT_FALSE(tokens.contains(patient)) << "one release per patient in a walk";
        const QString token = OfflineReportVerification::newToken();
        const QString now = toIsoUtc(clock.now());
        std::shared_ptr<SqliteDatabase> db = openShared();
        db->transaction([&](SqlTransaction &txn) {
            txn.execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, "
                                       "gender, created_at) values (?, ?, ?, ?, 30, 'Female', ?)"),
                {patientId(patient), record.ownerId, qint64(tokens.size() + 1), nameOf(patient), now});
            txn.execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                                       "result_entered_at, created_at, updated_at, verification_token) values (?, ?, "
                                       "?, 'CBC', 'Completed', ?, ?, ?, ?)"),
                {QStringLiteral("r") + patient, record.ownerId, patientId(patient), now, now, now, token});
            verification.queueSnapshot(txn, record.ownerId, QStringLiteral("r") + patient, token);
            return 0;
        });
        tokens[patient] = token;
        live.held.insert(patient);
        answers[patient] = true;
    }

    // As the patients' data source deletes, or (`recorded` false) as a build before the record
    // of withdrawn tokens did: the withdrawal queued alone.
    void deletePatient(QChar patient, bool recorded)
    {
        ASSERT_TRUE(live.held.contains(patient));
        openShared()->transaction([&](SqlTransaction &txn) {
            if (recorded) {
                verification.withdrawForPatient(txn, record.ownerId, patientId(patient));
            } else {
                SyncOutbox::enqueue(txn, QString::fromLatin1(OfflineReportVerification::kChannel),
                    OfflineReportVerification::hashToken(tokens.at(patient)),
                    QString::fromLatin1(OfflineReportVerification::kEntityType), SyncOp::delete_, record.ownerId);
            }
            txn.execute(QStringLiteral("delete from local_patients where id = ?"), {patientId(patient)});
            return 0;
        });
        live.held.erase(patient);
        if (recorded)
            live.withdrawn.insert(patient);
        answers[patient] = false;
    }

    void restore(Saved chosen)
    {
        const Knowledge replaced = live;
        runTask(backups->restoreBackup(chosen.backup));
        queuedByRestore = waitingItems();
        std::vector<LocalBackupInfo> all = runTask(backups->listBackups());
        const auto newest = std::find_if(
            all.begin(), all.end(), [](const LocalBackupInfo &b) { return b.kind == LocalBackupKind::preRestore; });
        ASSERT_NE(newest, all.end());
        safetyCopy = Saved {*newest, replaced};
        live = chosen.knows;
        for (const QChar patient : live.withdrawn)
            answers[patient] = false;
        for (const QChar patient : live.held)
            answers[patient] = true;
    }

    std::unique_ptr<LocalBackupService> backups;
    Knowledge live;
    std::map<int, Saved> saved;
    std::optional<Saved> safetyCopy;
    std::map<QChar, QString> tokens; // each released report's token, by its patient
    std::map<QChar, bool> answers; // whether the server must show the patient for that token
    QStringList queuedByRestore; // what the last step's restore queued, as waitingItems lists it
    OfflineReportVerification verification {std::make_shared<LocalDatabaseAccess>(), {}};
};

// Back up; C's report released and published. Then restore the backup, restore that restore's
// safety copy, and restore the safety copy of that one, which holds the backup's data again: the
// same data that kept C's report verifying at the first restore keeps it verifying at the last.
TEST_F(TokenHistoryTest, AReportReleasedAfterABackupVerifiesThroughRestoresAndSafetyCopiesBackAndForth)
{
    startLab();
    const std::string chris = nameOf(u'C').toStdString();
    ASSERT_NO_FATAL_FAILURE(walk(QStringLiteral("B1 +C")));
    ASSERT_EQ(verifiedPatient(tokens.at(u'C')), chris);
    for (const char *move : {"L1", "S", "S"}) {
        ASSERT_NO_FATAL_FAILURE(step(QString::fromLatin1(move)));
        EXPECT_EQ(verifiedPatient(tokens.at(u'C')), chris) << "after " << move;
        for (const QString &item : queuedByRestore)
            EXPECT_FALSE(item.startsWith(u'-')) << "a withdrawal queued by " << move;
    }
}

// Short histories, each ending with every token answering as the data last restored knows it.
TEST_F(TokenHistoryTest, EveryTokenAnswersAsTheLiveDataKnowsItThroughAnyHistory)
{
    struct Case
    {
        const char *name;
        const char *moves;
    };
    const std::vector<Case> cases = {
        {"a report released after the backup, back and forth through safety copies", "B1 +C L1 S S S"},
        {"a deleted patient's report verifying again, then withdrawn again by the safety copy", "+A B1 -A L1 S S"},
        {"released and deleted after the backup: the backup never knew it", "B1 +A -A L1 S"},
        {"a backup holding the deletion restored over one that never knew the report", "B0 +A B1 -A B2 L1 L0 L2"},
        {"two lines of history: each keeps the other's report verifying", "B1 +A L1 +C S S L1"},
        {"a patient deleted in each of two lines", "+A +C B1 -A L1 -C S L1"},
        {"the same backup restored twice", "+A B1 -A L1 L1 S"},
        {"a deletion by an earlier build, which kept no record: its report keeps answering", "+A B1 ~A L1 S"},
        {"an earlier build's deletion beside a recorded one", "+A +C B1 ~A -C L1 S"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startLab();
        EXPECT_NO_FATAL_FAILURE(walk(QString::fromLatin1(c.moves)));
    }
}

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

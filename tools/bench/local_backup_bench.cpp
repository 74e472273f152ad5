// A backup of a large offline database: create and verify through LocalBackupService, against a
// bare VACUUM INTO and integrity check of the same file with plain sqlite3 calls, in the same run
// and on the same disk. Prints the ratio of the fastest rounds (service / bare); what the service
// adds is the checksum, the images, the manifest, the flushes to disk and the second inspection.
// Usage: bench_local_backup [megabytes] [rounds]
//
// With --restore, a restore's own work for the QR codes at a lab after five years (100,000
// patients, 150,000 reports, each with a QR token, built in SQL): a handful of reports changes
// after a backup (three patients renamed, two reports' results saved again, one patient deleted),
// their snapshots once sent, once still waiting, and once still waiting beside the snapshot of a
// report released after the backup; then the backup is restored. Prints, for each, the snapshots
// the restore queued and the waiting items it carried (it fails unless they are the changed
// reports' and the released report's alone, all snapshots: the released report's QR code keeps
// answering) and the time of its carry step, where they are found, carried and queued, against
// the whole restore. Where the comparison with the replaced data names the holder of every
// waiting item's token, no token is hashed; the released report's token is held by none, which
// only a pass hashing the restored data's 150,000 tokens tells. The comparison also looks up each
// of the replaced data's 150,000 tokens in the restored data, for those to withdraw (none here).
// The last line is the slowest carry step.
// Usage: bench_local_backup --restore [patients]

#include "core/async/completion.h"
#include "core/backup/local_backup_service.h"
#include "core/config/app_paths.h"
#include "core/database/local_database.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/date_time.h"
#include "core/verification/report_verification.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quorvel;

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    auto body = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                value.emplace(true);
            } else {
                value.emplace(co_await std::move(t));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = body(std::move(task));
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

void fill(qint64 megabytes)
{
    std::shared_ptr<SqliteDatabase> db = run(LocalDatabase::open());
    db->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, created_at) "
                               "values ('owner-1', 'Lab', 'Owner', 'lab@example.com', '2025-01-01T00:00:00.000Z')"));
    const QString note = QString(400, u'n');
    const qint64 rows = megabytes * 1024 * 1024 / 600;
    db->transaction([&](SqlTransaction &txn) {
        for (qint64 i = 0; i < rows; ++i) {
            txn.execute(QStringLiteral("insert into local_audit_logs (id, owner_id, action, entity_type, entity_id, "
                                       "description, performed_by_email, metadata, created_at) values (?, 'owner-1', "
                                       "'patient.created', 'patient', ?, ?, 'lab@example.com', '{}', ?)"),
                {QStringLiteral("id-%1").arg(i), QStringLiteral("p-%1").arg(i), note,
                    QStringLiteral("2025-01-01T00:00:%1.000Z").arg(i % 60, 2, 10, QLatin1Char('0'))});
        }
    });
}

bool check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        return false;
    }
    return true;
}

// VACUUM INTO and integrity_check of the copy with nothing around them.
qint64 bare(const QString &live, const QString &target)
{
    QFile::remove(target);
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(live).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray sql = "VACUUM INTO '" + QFile::encodeName(target) + "'";
    check(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    sqlite3 *copy = nullptr;
    sqlite3_open_v2(QFile::encodeName(target).constData(), &copy, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(copy, "PRAGMA integrity_check", -1, &stmt, nullptr);
    check(sqlite3_step(stmt), copy);
    sqlite3_finalize(stmt);
    sqlite3_close(copy);
    return timer.elapsed();
}

const QString kOwner = QStringLiteral("owner-1");

// `patients` patients over five years with 1.5 reports each, every report released with a QR token
// (its snapshot long sent), 50 doctors and 10 technicians.
void buildLab(SqlExecutor &db, int patients)
{
    const QString seq
        = QStringLiteral("with recursive seq(n) as (select 1 union all select n + 1 from seq where n < %1) ");
    db.transaction([&](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, created_at) "
                                   "values (?, 'Sunrise Diagnostics', 'Asha Verma', 'lab@example.com', "
                                   "'2021-01-01T00:00:00.000Z')"),
            {kOwner});
        txn.execute(seq.arg(50)
                + QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) select 'd' || n, ?, "
                                 "'Dr. ' || n, '2021-01-01T00:00:00.000Z' from seq"),
            {kOwner});
        txn.execute(seq.arg(10)
                + QStringLiteral("insert into local_technicians (id, owner_id, name, created_at) select 't' || n, ?, "
                                 "'Tech ' || n, '2021-01-01T00:00:00.000Z' from seq"),
            {kOwner});
        txn.execute(seq.arg(patients)
                + QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                                 "doctor_id, created_at) select 'p' || n, ?, n, 'Patient ' || n, 1 + n % 90, "
                                 "'Female', case when n % 3 = 0 then null else 'd' || (1 + n % 50) end, "
                                 "strftime('%Y-%m-%dT%H:%M:%fZ', 1609459200 + n * 1500, 'unixepoch') from seq"),
            {kOwner});
        txn.execute(seq.arg(patients * 3 / 2)
                + QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                                 "technician_id, result_entered_at, created_at, updated_at, verification_token) "
                                 "select 'r' || n, ?, 'p' || (1 + (n - 1) % ?), 'Test ' || (1 + n % 3), "
                                 "'Completed', 't' || (1 + n % 10), '2024-01-01T00:00:00.000Z', "
                                 "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', "
                                 "'token' || printf('%027d', n) from seq"),
            {kOwner, patients});
    });
    db.execute(QStringLiteral("analyze"));
}

// A report released after the backup, its snapshot queued as its QR code is made. Yields its
// token's hash.
QString releaseAReport(SqlExecutor &db, int round)
{
    const QString id = QStringLiteral("released-%1").arg(round);
    const QString token = QStringLiteral("released%1").arg(round, 24, 10, QLatin1Char('0'));
    const QString now = toIsoUtc(QDateTime::currentDateTimeUtc());
    db.execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, created_at, "
                              "updated_at, verification_token) values (?, ?, 'p7', 'Test 1', 'Completed', ?, ?, ?)"),
        {id, kOwner, now, now, token});
    OfflineReportVerification(nullptr, {}).queueSnapshot(db, kOwner, id, token);
    return OfflineReportVerification::hashToken(token);
}

// Three patients renamed, two reports' results saved again and a patient deleted, through the
// calls the data sources make; with `sent`, their items are gone from the outbox as a sync run
// leaves it. Yields the tokens' hashes whose snapshots may now differ on the server.
QStringList changeAHandful(SqliteDatabase &db, bool sent, int round)
{
    OfflineReportVerification verification(nullptr, {});
    QStringList changed;
    const auto tokensOf = [&changed](SqlExecutor &txn, const QString &where, const QString &id) {
        for (const SqlRow &row :
            txn.query(QStringLiteral("select verification_token from local_reports where ") + where, {id}))
            changed << OfflineReportVerification::hashToken(
                row.text(QStringLiteral("verification_token")).value_or(QString()));
    };
    db.transaction([&](SqlTransaction &txn) {
        for (const char *patient : {"p1", "p2", "p3"}) {
            tokensOf(txn, QStringLiteral("patient_id = ?"), QString::fromLatin1(patient));
            txn.execute(QStringLiteral("update local_patients set full_name = full_name || ? where id = ?"),
                {QStringLiteral(" renamed %1").arg(round), QString::fromLatin1(patient)});
            verification.refreshForPatient(txn, kOwner, QString::fromLatin1(patient));
        }
        for (const char *report : {"r10", "r20"}) {
            tokensOf(txn, QStringLiteral("id = ?"), QString::fromLatin1(report));
            txn.execute(QStringLiteral("update local_reports set result_entered_at = ? where id = ?"),
                {QStringLiteral("2025-0%1-01T00:00:00.000Z").arg(round + 1), QString::fromLatin1(report)});
            verification.refresh(txn, kOwner, QString::fromLatin1(report));
        }
        tokensOf(txn, QStringLiteral("patient_id = ?"), QStringLiteral("p50"));
        verification.withdrawForPatient(txn, kOwner, QStringLiteral("p50"));
        txn.execute(QStringLiteral("delete from local_patients where id = 'p50'"));
        if (sent)
            txn.execute(QStringLiteral("delete from sync_outbox"));
        return 0;
    });
    changed.sort();
    return changed;
}

int restoreBench(int patients)
{
    {
        std::shared_ptr<SqliteDatabase> db = run(LocalDatabase::open());
        buildLab(*db, patients);
        std::printf("lab: %d patients, %lld reports with a QR token, %lld MB\n", patients,
            static_cast<long long>(
                db->queryValue(QStringLiteral("select count(*) from local_reports")).integer().value_or(0)),
            static_cast<long long>(QFileInfo(LocalDatabase::filePath()).size() / (1024 * 1024)));
    }
    QElapsedTimer stepClock;
    QString lastStep;
    qint64 carryMs = 0;
    LocalBackupService::Dependencies deps;
    deps.faultHook = [&](const QString &step) {
        if (lastStep == QStringLiteral("carry"))
            carryMs = stepClock.elapsed();
        stepClock.start();
        lastStep = step;
    };
    LocalBackupService service(std::move(deps));
    const LocalBackupInfo saved = run(service.createBackup(LocalBackupKind::manual));
    qint64 worst = 0;
    int round = 0;
    bool failed = false;
    struct Case
    {
        const char *name;
        bool sent;
        bool released;
    };
    for (const Case &c : {Case {"changes sent", true, false}, Case {"changes waiting", false, false},
             Case {"changes waiting, a report released", false, true}}) {
        std::shared_ptr<SqliteDatabase> db = run(LocalDatabase::open());
        // What the last restore queued went out.
        db->execute(QStringLiteral("delete from sync_outbox"));
        const QStringList changed = changeAHandful(*db, c.sent, ++round);
        QStringList expected = changed;
        if (c.released)
            expected << releaseAReport(*db, round);
        expected.sort();
        db.reset();
        QElapsedTimer timer;
        timer.start();
        run(service.restoreBackup(saved));
        const qint64 restoreMs = timer.elapsed();
        QStringList queued;
        for (const SqlRow &row : run(LocalDatabase::open())
                                     ->query(QStringLiteral("select entity_id from sync_outbox where channel = ? "
                                                            "and op = 'upsert'"),
                                         {QString::fromLatin1(OfflineReportVerification::kChannel)}))
            queued << row.text(QStringLiteral("entity_id")).value_or(QString());
        queued.sort();
        std::printf("%s: %lld snapshots queued or carried for %lld changed and %lld released reports, carry step "
                    "%lld ms of a %lld ms restore\n",
            c.name, static_cast<long long>(queued.size()), static_cast<long long>(changed.size()),
            static_cast<long long>(expected.size() - changed.size()), static_cast<long long>(carryMs),
            static_cast<long long>(restoreMs));
        if (queued != expected) {
            std::fprintf(stderr, "the restore queued other snapshots than those of the changed and released reports\n");
            failed = true;
        }
        worst = std::max(worst, carryMs);
        // Stamps are whole seconds: the next safety copy takes a new one.
        const QDateTime started = QDateTime::currentDateTimeUtc();
        while (QDateTime::currentDateTimeUtc().toSecsSinceEpoch() == started.toSecsSinceEpoch())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    run(LocalDatabase::close());
    std::printf("restore_carry_ms: %lld\n", static_cast<long long>(worst));
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--restore") {
        QTemporaryDir dir;
        AppPaths::setOverrideForTesting(dir.path());
        return restoreBench(argc > 2 ? std::atoi(argv[2]) : 100000);
    }
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    AppPaths::setOverrideForTesting(dir.path());

    fill(megabytes);
    const QString live = LocalDatabase::filePath();
    std::printf("database: %lld MB\n", static_cast<long long>(QFileInfo(live).size() / (1024 * 1024)));

    // Where a backup's time goes: the time from one step of the service to the next.
    QElapsedTimer stepClock;
    QString lastStep;
    LocalBackupService::Dependencies deps;
    deps.faultHook = [&](const QString &step) {
        if (!lastStep.isEmpty())
            std::printf("  %s: %lld ms\n", qPrintable(lastStep), static_cast<long long>(stepClock.restart()));
        else
            stepClock.start();
        lastStep = step;
    };
    LocalBackupService service(std::move(deps));
    const QString bareTarget = dir.filePath(QStringLiteral("bare.db"));
    qint64 bestService = -1;
    qint64 bestBare = -1;
    for (int round = 0; round < rounds; ++round) {
        const qint64 raw = bare(live, bareTarget);
        QElapsedTimer timer;
        timer.start();
        lastStep.clear();
        const LocalBackupInfo info = run(service.createBackup(LocalBackupKind::manual));
        std::printf("  %s: %lld ms\n", qPrintable(lastStep), static_cast<long long>(stepClock.restart()));
        run(service.verifyBackup(info));
        std::printf("  verify: %lld ms\n", static_cast<long long>(stepClock.elapsed()));
        const qint64 ours = timer.elapsed();
        QDir(info.path).removeRecursively();
        std::printf("round %d: service %lld ms, bare %lld ms\n", round + 1, static_cast<long long>(ours),
            static_cast<long long>(raw));
        bestService = bestService < 0 ? ours : std::min(bestService, ours);
        bestBare = bestBare < 0 ? raw : std::min(bestBare, raw);
        // Stamps are whole seconds: wait for the next one so each round makes a new folder.
        const QDateTime started = QDateTime::currentDateTimeUtc();
        while (QDateTime::currentDateTimeUtc().toSecsSinceEpoch() == started.toSecsSinceEpoch())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    run(LocalDatabase::close());
    std::printf("backup_ratio: %.2f\n", double(bestService) / double(std::max<qint64>(bestBare, 1)));
    return 0;
}

// A backup of a large offline database: create and verify through LocalBackupService, against a
// bare VACUUM INTO and integrity check of the same file with plain sqlite3 calls, in the same run
// and on the same disk. Prints the ratio of the fastest rounds (service / bare); what the service
// adds is the checksum, the images, the manifest, the flushes to disk and the second inspection.
// Usage: bench_local_backup [megabytes] [rounds]

#include "core/async/completion.h"
#include "core/backup/local_backup_service.h"
#include "core/config/app_paths.h"
#include "core/database/local_database.h"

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

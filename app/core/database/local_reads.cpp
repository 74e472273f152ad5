#include "core/database/local_reads.h"

#include "core/async/worker_pools.h"

#include <QFuture>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace quorvel {

namespace {

const QString kIndexes[] = {
    QStringLiteral("create index if not exists idx_local_reports_owner_created on local_reports(owner_id, created_at)"),
    QStringLiteral("create index if not exists idx_local_reports_owner_result_entered on local_reports(owner_id, "
                   "result_entered_at)"),
    QStringLiteral("create index if not exists idx_local_reports_owner_patient_created on local_reports(owner_id, "
                   "patient_id, created_at)"),
    QStringLiteral(
        "create index if not exists idx_local_invoices_owner_created on local_invoices(owner_id, created_at)"),
    QStringLiteral(
        "create index if not exists idx_local_patients_owner_number on local_patients(owner_id, patient_number)"),
    QStringLiteral(
        "create index if not exists idx_local_patients_owner_created on local_patients(owner_id, created_at)"),
    QStringLiteral("create index if not exists idx_local_payments_owner_paid on local_payments(owner_id, paid_at)"),
};

// The reads running on workers (touched on the UI thread only).
QList<QFuture<void>> &readsInFlight()
{
    static QList<QFuture<void>> reads;
    return reads;
}

std::function<void()> &testHook()
{
    static std::function<void()> hook;
    return hook;
}

// The work of a read on its worker; its failure is carried back, not thrown (QtConcurrent would
// turn it into an unhandled-exception error).
std::exception_ptr readOnce(
    const QString &path, const std::function<void(SqlExecutor &)> &work, const std::function<void()> &beforeRead)
{
    try {
        if (beforeRead)
            beforeRead();
        // Read-only: its transaction takes no write lock (a writable connection's would keep
        // the UI thread's writes out for as long as it reads, and reads out of each other), and
        // it never makes a new empty file where the database was removed meanwhile. A commit on
        // the shared connection holds the file briefly: the connection waits as the shared one
        // would, from its first look at the file on.
        SqliteDatabase::OpenOptions options;
        options.readOnly = true;
        options.requireWritable = false;
        options.checkBeforeUpgrade = false;
        options.onConfigure
            = [](SqliteDatabase &connection) { connection.execute(QStringLiteral("PRAGMA busy_timeout = 5000")); };
        std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(path, options);
        db->transaction([&](SqlTransaction &txn) { work(txn); });
        db->close();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

QCoro::Task<> LocalReads::run(std::shared_ptr<LocalDatabaseAccess> access, std::function<void(SqlExecutor &)> work)
{
    QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = access->open();
    std::shared_ptr<SqliteDatabase> shared = co_await std::move(opening);
    if (!shared->isOpen()) {
        // Closed while it was handed over (a logout, a switch, a restore): the file it named may
        // be replaced or gone. The open after the close decides; a retired database refuses.
        QCoro::Task<std::shared_ptr<SqliteDatabase>> reopening = access->open();
        shared = co_await std::move(reopening);
        if (!shared->isOpen())
            throw LocalDatabaseError("The local database was closed while it was being read.");
    }
    const QString path = shared->path();
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("file:"))) {
        shared->transaction([&](SqlTransaction &txn) { work(txn); });
        co_return;
    }
    QList<QFuture<void>> &reads = readsInFlight();
    reads.removeIf([](const QFuture<void> &read) { return read.isFinished(); });
    QFuture<std::exception_ptr> future = QtConcurrent::run(&WorkerPools::reads(),
        [path, work = std::move(work), beforeRead = testHook()] { return readOnce(path, work, beforeRead); });
    reads.append(QFuture<void>(future));
    const std::exception_ptr error = co_await future;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> LocalReads::finishAll()
{
    // Reads started while this waits are waited for too: it completes only with none running.
    QList<QFuture<void>> &reads = readsInFlight();
    for (;;) {
        reads.removeIf([](const QFuture<void> &read) { return read.isFinished(); });
        if (reads.isEmpty())
            co_return;
        QFuture<void> read = reads.first();
        co_await read;
    }
}

int LocalReads::running()
{
    QList<QFuture<void>> &reads = readsInFlight();
    reads.removeIf([](const QFuture<void> &read) { return read.isFinished(); });
    return int(reads.size());
}

void LocalReads::setTestHook(std::function<void()> beforeRead)
{
    testHook() = std::move(beforeRead);
}

void LocalReads::addIndexes(SqlBatch &batch)
{
    for (const QString &sql : kIndexes)
        batch.add(sql);
}

} // namespace quorvel

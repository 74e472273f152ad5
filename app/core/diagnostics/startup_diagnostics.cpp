#include "core/diagnostics/startup_diagnostics.h"

#include "core/async/worker_pools.h"
#include "core/config/app_paths.h"
#include "core/utils/durable_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorvel {

namespace {

struct LogState
{
    QMutex queueMutex; // guards `pending` and `drainScheduled`
    QStringList pending;
    bool drainScheduled = false;

    QMutex writeMutex; // one writer at a time, so lines keep their order
    enum class FileState { NotOpened, Open, Unusable } fileState = FileState::NotOpened;
    std::unique_ptr<QFile> file;

    bool console = true;
};

// Never destroyed: lines may still be logged while static objects are torn down.
LogState &state()
{
    static LogState *s = [] {
        auto *created = new LogState;
        std::atexit([] { StartupDiagnostics::flush(); });
        return created;
    }();
    return *s;
}

// Called with writeMutex held. Applies the size rule once per process.
QFile *openFile(LogState &s)
{
    if (s.fileState == LogState::FileState::Open)
        return s.file.get();
    if (s.fileState == LogState::FileState::Unusable)
        return nullptr;
    s.fileState = LogState::FileState::Unusable;
    const QString dir = AppPaths::ensureApplicationSupportDir();
    if (dir.isEmpty())
        return nullptr;
    const QString path = AppPaths::applicationSupportFile(StartupDiagnostics::logFileName());
    const QFileInfo info(path);
    if (info.exists() && info.size() > StartupDiagnostics::kMaxSizeAtStart && !QFile::remove(path))
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return nullptr;
    s.file = std::move(file);
    s.fileState = LogState::FileState::Open;
    return s.file.get();
}

void drain()
{
    LogState &s = state();
    QMutexLocker writeLock(&s.writeMutex);
    QStringList lines;
    {
        QMutexLocker lock(&s.queueMutex);
        lines.swap(s.pending);
        s.drainScheduled = false;
    }
    if (lines.isEmpty())
        return;
    QFile *file = openFile(s);
    if (!file)
        return;
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    if (file->write(bytes) != bytes.size()) {
        // Lost lines are not retried; the next lines still go through.
        file->unsetError();
    }
    flushToDisk(*file);
}

} // namespace

QString StartupDiagnostics::formatLine(const QString &message)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("  ")
        + message;
}

void StartupDiagnostics::log(const QString &message)
{
    try {
        LogState &s = state();
        const QString line = formatLine(message);
        bool schedule = false;
        {
            QMutexLocker lock(&s.queueMutex);
            if (s.console) {
                const QByteArray out = QByteArrayLiteral("[Quorvel diag] ") + line.toUtf8() + '\n';
                std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
            }
            s.pending.append(line);
            if (!s.drainScheduled && QCoreApplication::instance()) {
                s.drainScheduled = true;
                schedule = true;
            }
        }
        // The lines of one turn of the event loop are written together, on a worker thread: the
        // flush to disk can take milliseconds, which the event loop (a first frame, a click) must
        // not wait for.
        if (schedule)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { WorkerPools::blocking().start(&StartupDiagnostics::flush); },
                Qt::QueuedConnection);
    } catch (...) {
        // The log never fails its caller.
    }
}

void StartupDiagnostics::flush()
{
    try {
        drain();
    } catch (...) { }
}

void StartupDiagnostics::resetForTesting()
{
    LogState &s = state();
    QMutexLocker writeLock(&s.writeMutex);
    QMutexLocker lock(&s.queueMutex);
    s.pending.clear();
    s.file.reset();
    s.fileState = LogState::FileState::NotOpened;
}

void StartupDiagnostics::setConsoleEnabled(bool enabled)
{
    LogState &s = state();
    QMutexLocker lock(&s.queueMutex);
    s.console = enabled;
}

} // namespace quorvel

#include "core/database/database_files.h"

#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace quorvel::DatabaseFiles {

namespace {

const QStringList kSideFileSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

// Connections open and close on the UI thread and on the list readers' workers, and some close
// during the process's exit, after other statics are gone: neither is ever destroyed.
std::mutex &registryMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

QHash<QString, int> &registry()
{
    static auto *counts = new QHash<QString, int>;
    return *counts;
}

// One key for every name of one database: a side file's name leads to its database, and a
// link or a relative name to the file it stands for.
QString keyOf(const QString &path)
{
    QString database = path;
    for (const QString &suffix : kSideFileSuffixes) {
        if (database.endsWith(suffix)) {
            database.chop(suffix.size());
            break;
        }
    }
    const QFileInfo info(database);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

StillOpen::StillOpen(const QString &message)
    : std::runtime_error(message.toStdString())
{ }

QStringList sideFiles(const QString &databasePath)
{
    QStringList files;
    for (const QString &suffix : kSideFileSuffixes)
        files.append(databasePath + suffix);
    return files;
}

int connectionsOpen(const QString &path)
{
    const QString key = keyOf(path);
    const std::lock_guard lock(registryMutex());
    return registry().value(key, 0);
}

void requireClosed(const QString &path, const QString &purpose)
{
    const int open = connectionsOpen(path);
    if (open > 0) {
        throw StillOpen(QStringLiteral("%1 cannot be %2 while this program has it open (%3 connection(s)).")
                            .arg(path, purpose)
                            .arg(open));
    }
}

QString noteOpened(const QString &path)
{
    const QString key = keyOf(path);
    const std::lock_guard lock(registryMutex());
    ++registry()[key];
    return key;
}

void noteClosed(const QString &key)
{
    const std::lock_guard lock(registryMutex());
    auto it = registry().find(key);
    if (it == registry().end())
        return;
    if (--it.value() <= 0)
        registry().erase(it);
}

} // namespace quorvel::DatabaseFiles

#include "core/config/app_paths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

namespace quorvel {

namespace {

QMutex &overrideMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &overrideDir()
{
    static QString dir;
    return dir;
}

} // namespace

QString AppPaths::applicationSupportDir()
{
    {
        QMutexLocker lock(&overrideMutex());
        if (!overrideDir().isEmpty())
            return overrideDir();
    }
    // Organisation and application are fixed here so the folder does not depend on who
    // created the QCoreApplication, or whether one exists yet.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral(QUORVEL_COMPANY_NAME "/quorvel"));
}

void AppPaths::sandboxUserFolders(const QString &root)
{
    const struct
    {
        const char *variable;
        const char *folder;
    } folders[] = {{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto &entry : folders) {
        const QString path = QDir(root).filePath(QString::fromLatin1(entry.folder));
        QDir().mkpath(path);
        qputenv(entry.variable, QFile::encodeName(path));
    }
    // Qt insists on a private runtime folder.
    QFile::setPermissions(QDir(root).filePath(QStringLiteral("runtime")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString AppPaths::ensureApplicationSupportDir()
{
    const QString dir = applicationSupportDir();
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return {};
    return dir;
}

QString AppPaths::applicationSupportFile(const QString &name)
{
    return QDir(applicationSupportDir()).filePath(name);
}

void AppPaths::setOverrideForTesting(const QString &dir)
{
    QMutexLocker lock(&overrideMutex());
    overrideDir() = dir;
}

} // namespace quorvel

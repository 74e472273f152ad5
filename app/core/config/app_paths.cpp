#include "core/config/app_paths.h"

#include <QDir>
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

#include "core/database/local_file_storage.h"

#include "core/config/app_paths.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/durable_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace quorvel {

namespace {

QString brandingFolderPath()
{
    return QDir(AppPaths::applicationSupportDir()).filePath(LocalFileStorage::folderName());
}

// The branding file a row's path may name, or none (logged) when it lies elsewhere.
std::optional<QString> confinedBrandingFile(const QString &path, const char *operation)
{
    const QString folder = brandingFolderPath();
    std::optional<QString> resolved = LocalFileStorage::resolveInside(path, folder);
    if (!resolved && QFileInfo::exists(path)) {
        StartupDiagnostics::log(QStringLiteral("LocalFileStorage.%1: refused %2, which is not a file in %3")
                                    .arg(QLatin1String(operation), path, folder));
    }
    return resolved;
}

} // namespace

LocalFileStorage::LocalFileStorage(Clock &clock)
    : m_clock(clock)
{ }

QString LocalFileStorage::brandingDirectory()
{
    const QString folder = brandingFolderPath();
    if (!QDir().mkpath(folder))
        throw LocalFileStorageError("The branding folder " + folder.toStdString() + " cannot be created.");
    return folder;
}

std::optional<QString> LocalFileStorage::resolveInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    const QFileInfo file(path);
    if (file.isSymLink() || !file.isFile())
        return std::nullopt;
    const QString canonicalFile = file.canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFile.isEmpty() || canonicalFolder.isEmpty())
        return std::nullopt;
    if (!canonicalFile.startsWith(canonicalFolder + QLatin1Char('/')))
        return std::nullopt;
    return canonicalFile;
}

QCoro::Task<QString> LocalFileStorage::saveBrandingImage(QByteArray bytes, QString tag)
{
    // The tag becomes part of a file name; only the plain tags of this program are accepted.
    static const QRegularExpression plainTag(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)*$"));
    if (!plainTag.match(tag).hasMatch())
        throw LocalFileStorageError("\"" + tag.toStdString() + "\" is not a valid image tag.");
    const QString folder = brandingDirectory();
    const QString name = QStringLiteral("%1_%2.png").arg(m_clock.now().toMSecsSinceEpoch()).arg(tag);
    const QString path = QDir(folder).filePath(name);
    if (const std::optional<QString> failure = writeFileDurably(path, bytes))
        throw LocalFileStorageError("Cannot write " + path.toStdString() + ": " + failure->toStdString());
    co_return path;
}

QCoro::Task<std::optional<QByteArray>> LocalFileStorage::readBrandingImage(
    std::optional<QString> path, std::optional<qint64> limit)
{
    if (!path)
        co_return std::nullopt;
    const std::optional<QString> file = confinedBrandingFile(*path, "readBrandingImage");
    if (!file)
        co_return std::nullopt;
    QFile in(*file);
    if (!in.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    // Sized before anything is allocated: a read buffer is as large as what it is asked for.
    const qint64 wanted = limit ? std::min(*limit, in.size()) : in.size();
    if (wanted > kMaxReadBytes) {
        StartupDiagnostics::log(
            QStringLiteral("LocalFileStorage.readBrandingImage: %1 (%2 bytes) is too large to be read")
                .arg(*file, QString::number(in.size())));
        co_return std::nullopt;
    }
    QByteArray bytes;
    try {
        bytes = in.read(wanted);
    } catch (const std::bad_alloc &) {
        StartupDiagnostics::log(
            QStringLiteral("LocalFileStorage.readBrandingImage: %1 (%2 bytes) does not fit in memory")
                .arg(*file, QString::number(in.size())));
        co_return std::nullopt;
    }
    if (in.error() != QFileDevice::NoError)
        co_return std::nullopt;
    co_return bytes;
}

QCoro::Task<> LocalFileStorage::deleteBrandingImage(QString path)
{
    if (const std::optional<QString> file = confinedBrandingFile(path, "deleteBrandingImage"))
        QFile::remove(*file);
    co_return;
}

const Provider<LocalFileStorage> localFileStorageProvider(
    "localFileStorageProvider", [](AppContainer &) { return std::make_shared<LocalFileStorage>(); });

} // namespace quorvel

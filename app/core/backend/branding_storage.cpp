#include "core/backend/branding_storage.h"

#include "core/backend/storage_client.h"
#include "core/diagnostics/startup_diagnostics.h"

namespace quorvel {

QString BrandingStorage::logoPath(const QString &ownerId)
{
    return ownerId + QStringLiteral("/logo.png");
}

QCoro::Task<QString> BrandingStorage::uploadPng(
    std::shared_ptr<BackendClient> client, QString path, QByteArray png, bool replace)
{
    FileOptions options;
    options.cacheControl = QStringLiteral("3600");
    options.contentType = QStringLiteral("image/png");
    options.upsert = replace;
    const StorageBucket bucket = client->storage().from(QStringLiteral("lab-branding"));
    QCoro::Task<QString> upload = bucket.upload(path, std::move(png), options);
    co_await std::move(upload);
    co_return path;
}

QCoro::Task<QString> BrandingStorage::uploadSignature(
    std::shared_ptr<BackendClient> client, QString folder, QByteArray png)
{
    QString path = folder + QStringLiteral("/signature-") + QString::number(client->clock().now().toMSecsSinceEpoch())
        + QStringLiteral(".png");
    QCoro::Task<QString> upload = uploadPng(std::move(client), std::move(path), std::move(png), false);
    co_return co_await std::move(upload);
}

QCoro::Task<std::optional<QByteArray>> BrandingStorage::downloadOrNone(
    std::shared_ptr<BackendClient> client, std::optional<QString> path, QString who)
{
    if (!client || !path || path->isEmpty())
        co_return std::nullopt;
    try {
        const StorageBucket bucket = client->storage().from(QStringLiteral("lab-branding"));
        QCoro::Task<QByteArray> request = bucket.download(*path);
        QByteArray bytes = co_await std::move(request);
        co_return bytes;
    } catch (const std::exception &error) {
        StartupDiagnostics::log(
            who + QStringLiteral(".download: ") + QString::fromUtf8(error.what()) + QStringLiteral(" (non-fatal)"));
        co_return std::nullopt;
    }
}

} // namespace quorvel

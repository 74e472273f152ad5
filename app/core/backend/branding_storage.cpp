#include "core/backend/branding_storage.h"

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

} // namespace quorvel

#include "core/backend/branding_storage.h"

namespace quorvel {

QCoro::Task<QString> BrandingStorage::uploadSignature(std::shared_ptr<BackendClient> client, QString folder,
                                                      QByteArray png)
{
    const QString path = folder + QStringLiteral("/signature-")
        + QString::number(client->clock().now().toMSecsSinceEpoch()) + QStringLiteral(".png");
    FileOptions options;
    options.cacheControl = QStringLiteral("3600");
    options.contentType = QStringLiteral("image/png");
    options.upsert = false;
    const StorageBucket bucket = client->storage().from(QStringLiteral("lab-branding"));
    co_await bucket.upload(path, std::move(png), options);
    co_return path;
}

} // namespace quorvel

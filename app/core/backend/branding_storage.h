#pragma once

#include "core/backend/backend_client.h"

namespace quorvel {

// The lab's pictures in the `lab-branding` bucket: its logo and the signatures of doctors and
// technicians. Every object's path starts with the owner's id; the storage service's errors
// pass through unchanged.
class BrandingStorage
{
public:
    // The lab's logo: "<ownerId>/logo.png".
    static QString logoPath(const QString &ownerId);

    // Stores `png` at `path` (cached for an hour), replacing an object there only when
    // `replace` is set; returns `path`.
    static QCoro::Task<QString> uploadPng(
        std::shared_ptr<BackendClient> client, QString path, QByteArray png, bool replace);

    // Stores `png` as "<folder>/signature-<ms since epoch>.png" without replacing anything and
    // returns that path.
    static QCoro::Task<QString> uploadSignature(std::shared_ptr<BackendClient> client, QString folder, QByteArray png);

    // The object's bytes; none without a client or a path, or on any error of the download (a
    // missing object, no network, no access), which is logged as `who`'s. Never fails.
    static QCoro::Task<std::optional<QByteArray>> downloadOrNone(
        std::shared_ptr<BackendClient> client, std::optional<QString> path, QString who);
};

} // namespace quorvel

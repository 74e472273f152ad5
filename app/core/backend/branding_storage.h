#pragma once

#include "core/backend/backend_client.h"

namespace quorvel {

// Signature images of doctors and technicians in the `lab-branding` bucket.
class BrandingStorage
{
public:
    // Stores `png` as "<folder>/signature-<ms since epoch>.png" without replacing anything and
    // returns that path; the storage service's error passes through unchanged.
    static QCoro::Task<QString> uploadSignature(std::shared_ptr<BackendClient> client, QString folder, QByteArray png);
};

} // namespace quorvel

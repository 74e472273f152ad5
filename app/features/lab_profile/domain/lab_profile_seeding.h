#pragma once

#include "features/lab_profile/domain/lab_profile.h"

#include <QDateTime>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// What setting up offline mode on a PC asks of the lab profile: the account's profile as the
// backend keeps it, read with the profile's own rules (texts trimmed, blank ones null), and this
// PC's copy made from it.
class LabProfileSeeding
{
public:
    virtual ~LabProfileSeeding() = default;

    // The owner's online profile, with its logo's path in the backend's storage. Throws
    // LabProfileFailure (`lab_profile::kRemoteMissing` when the account has none).
    virtual QCoro::Task<LabProfile> readOnline(QString ownerId) = 0;

    // Writes this PC's profile of `ownerId` from `online`, replacing any earlier one; the logo is
    // the copy stored on this PC at `localLogoPath`, none without it.
    virtual QCoro::Task<> seedLocal(
        QString ownerId, LabProfile online, std::optional<QString> localLogoPath, QDateTime createdAt)
        = 0;
};

} // namespace quorvel

#pragma once

#include "core/utils/errors.h"
#include "core/utils/json.h"
#include "core/utils/lab_name.h"

#include <QString>

#include <optional>

namespace quorvel {

// The one record that describes the lab using this installation.
struct LabProfile
{
    QString labName;
    QString ownerName;
    QString email;
    std::optional<QString> address;
    std::optional<QString> phoneNumber;
    std::optional<QString> logoPath;
    std::optional<QString> reportFooterText;
    std::optional<QString> reportDisclaimer;
    bool showTestPrice = true;

    bool operator==(const LabProfile &) const = default;
};

class LabProfileFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace lab_profile {

// The lab's name as screens, documents and messages show it; "Quorvel" without a profile.
inline QString displayName(const std::optional<LabProfile> &profile)
{
    return labDisplayName(profile ? std::optional<QString>(profile->labName) : std::nullopt);
}

// Texts as typed become trimmed, and blank ones null.
std::optional<QString> emptyToNull(const QString &text);

// The text columns of a stored row, read with the shared rules (trimmed; null texts of the
// three required fields read as empty). `showTestPrice` is left to the caller: the two stores
// keep it differently.
LabProfile textsFromRow(const Json &row);

// The report settings as a column map, in the stored column order. `showTestPrice` is written
// as given (a boolean online, 0/1 offline).
Json reportSettingsColumns(const QString &address, const QString &email, const QString &phone,
    const QString &disclaimer, const QString &footer, Json showTestPrice);

// The local row written when offline mode is set up on a PC, from the account's online profile.
// The price setting goes along, so the PC prints reports the way the lab chose.
Json seedColumns(const LabProfile &online, const std::optional<QString> &localLogoPath, const QString &createdAtIso);

inline const QString kNoSession = QStringLiteral("No active session. Please log in again.");
inline const QString kLoadFailed = QStringLiteral("Unable to load your lab profile right now.");
inline const QString kSaveFailed = QStringLiteral("Unable to save your report settings right now. Please try again.");
inline const QString kUploadFailed = QStringLiteral("Unable to upload your logo right now. Please try again.");
inline const QString kRemoveFailed = QStringLiteral("Unable to remove your logo right now. Please try again.");
inline const QString kRemoteMissing
    = QStringLiteral("We could not find your lab profile. If you just signed up, this usually means the database setup "
                     "(supabase/schema.sql) has not been run in your Supabase project yet.");
inline const QString kLocalMissing = QStringLiteral(
    "This device has not finished setting up yet. Please try again, or set up offline mode again if the problem "
    "continues.");

} // namespace lab_profile

} // namespace quorvel

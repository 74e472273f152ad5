#pragma once

#include "features/report_templates/domain/report_settings.h"

#include <QString>

#include <optional>

namespace quorvel {

// The lab's settings a report document is printed with, resolved at the moment of printing from
// the active template (none when no template is active or the list did not load) and the lab
// profile (none while it is loading or when it failed to load).
struct ReportDocumentSettings
{
    std::optional<QString> footerText;
    std::optional<QString> disclaimerText;
    bool showTestPrice = true;
    bool showSignatureArea = true;
    // As the template writes it: an unreadable text still tints the letterhead with the built-in
    // accent, while no text at all gives the plain built-in tint.
    std::optional<QString> accentColorHex;
    QString labName;
    std::optional<QString> labAddress;
    std::optional<QString> labEmail;
    std::optional<QString> labPhone;
    std::optional<QString> logoPath;

    bool operator==(const ReportDocumentSettings &) const = default;
};

inline ReportDocumentSettings resolveReportDocumentSettings(
    const std::optional<ReportTemplate> &active, const std::optional<LabProfile> &profile)
{
    // Without a profile only the template speaks: a blank profile adds nothing to it.
    const EffectiveReportSettings effective = effectiveReportSettings(active, profile.value_or(LabProfile {}));
    ReportDocumentSettings settings;
    settings.footerText = effective.footerText;
    settings.disclaimerText = effective.disclaimer;
    settings.showTestPrice = effective.showTestPrice;
    settings.showSignatureArea = effective.showSignatureArea;
    settings.accentColorHex = active ? active->accentColorHex : std::nullopt;
    settings.labName = lab_profile::displayName(profile);
    if (profile) {
        settings.labAddress = profile->address;
        settings.labEmail = profile->email;
        settings.labPhone = profile->phoneNumber;
        settings.logoPath = profile->logoPath;
    }
    return settings;
}

} // namespace quorvel

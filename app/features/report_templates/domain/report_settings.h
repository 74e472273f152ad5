#pragma once

#include "features/lab_profile/domain/lab_profile.h"
#include "features/report_templates/domain/report_template.h"

namespace quorvel {

// What a report document prints, field by field: the active template's value where it sets one,
// else the lab profile's; with no active template, the lab profile's settings, the signature
// area and the built-in accent.
struct EffectiveReportSettings
{
    std::optional<QString> footerText; // none: no footer line
    std::optional<QString> disclaimer;
    bool showTestPrice = true;
    bool showSignatureArea = true;
    QRgb accent = kBuiltInReportAccent;

    bool operator==(const EffectiveReportSettings &) const = default;
};

inline EffectiveReportSettings effectiveReportSettings(
    const std::optional<ReportTemplate> &active, const LabProfile &profile)
{
    EffectiveReportSettings settings;
    settings.footerText = active && active->footerText ? active->footerText : profile.reportFooterText;
    settings.disclaimer = active && active->disclaimerText ? active->disclaimerText : profile.reportDisclaimer;
    settings.showTestPrice = active && active->showTestPrice ? *active->showTestPrice : profile.showTestPrice;
    settings.showSignatureArea = active ? active->showSignatureArea : true;
    settings.accent = active ? reportAccentColor(active->accentColorHex) : kBuiltInReportAccent;
    return settings;
}

} // namespace quorvel

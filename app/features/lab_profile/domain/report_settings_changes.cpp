#include "features/lab_profile/domain/report_settings_changes.h"

namespace quorvel {

namespace {
const QString kRecordType = QStringLiteral("lab_profile");
const QString kShowTestPrice = QStringLiteral("show_test_price");

bool differs(const std::optional<QString> &stored, const QString &typed)
{
    return stored.value_or(QString()).trimmed() != typed.trimmed();
}
} // namespace

QStringList changedReportSettingsFields(const std::optional<LabProfile> &earlier, const ReportSettingsInput &input)
{
    QStringList changed;
    if (!earlier)
        return changed;
    if (differs(earlier->address, input.address))
        changed.append(QStringLiteral("address"));
    if (differs(earlier->phoneNumber, input.phone))
        changed.append(QStringLiteral("phone"));
    if (differs(earlier->email, input.email))
        changed.append(QStringLiteral("email"));
    if (differs(earlier->reportFooterText, input.footer))
        changed.append(QStringLiteral("report_footer"));
    if (differs(earlier->reportDisclaimer, input.disclaimer))
        changed.append(QStringLiteral("report_disclaimer"));
    if (earlier->showTestPrice != input.showTestPrice)
        changed.append(kShowTestPrice);
    return changed;
}

AuditAction reportSettingsSavedAudit(const std::optional<LabProfile> &earlier, const ReportSettingsInput &input)
{
    const QStringList changed = changedReportSettingsFields(earlier, input);
    AuditAction action;
    action.action = QStringLiteral("lab_profile.updated");
    action.entityType = kRecordType;
    action.description = changed.isEmpty()
        ? QStringLiteral("Saved the report settings")
        : QStringLiteral("Updated the report settings: ") + changed.join(QStringLiteral(", "));
    Json fields = Json::array();
    for (const QString &name : changed)
        fields.push_back(name.toStdString());
    Json metadata = Json::object();
    metadata["changedFields"] = std::move(fields);
    if (changed.contains(kShowTestPrice)) {
        metadata["before"] = Json {{kShowTestPrice.toStdString(), earlier->showTestPrice}};
        metadata["after"] = Json {{kShowTestPrice.toStdString(), input.showTestPrice}};
    }
    action.metadata = std::move(metadata);
    return action;
}

AuditAction labLogoChangedAudit(bool added)
{
    AuditAction action;
    action.action = QStringLiteral("branding.updated");
    action.entityType = kRecordType;
    action.description = added ? QStringLiteral("Updated the lab logo") : QStringLiteral("Removed the lab logo");
    Json metadata = Json::object();
    metadata["change"] = added ? "logo_added" : "logo_removed";
    action.metadata = std::move(metadata);
    return action;
}

} // namespace quorvel

#pragma once

#include "features/audit/domain/audit_log_entry.h"
#include "features/lab_profile/domain/lab_profile.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// The report settings as the user typed them, before any trimming.
struct ReportSettingsInput
{
    QString address;
    QString phone;
    QString email;
    QString footer;
    QString disclaimer;
    bool showTestPrice = true;
};

// The stored names of the settings that differ from `earlier` (texts compared trimmed, a missing
// text as empty), in the order address, phone, email, report_footer, report_disclaimer,
// show_test_price. Without an earlier profile nothing counts as changed.
QStringList changedReportSettingsFields(const std::optional<LabProfile> &earlier, const ReportSettingsInput &input);

// The audit entry of a successful save: which fields changed, and for the test-price switch the
// value before and after.
AuditAction reportSettingsSavedAudit(const std::optional<LabProfile> &earlier, const ReportSettingsInput &input);

// The audit entry of a logo stored (`added`) or removed.
AuditAction labLogoChangedAudit(bool added);

} // namespace quorvel

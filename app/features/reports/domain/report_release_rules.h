#pragma once

#include "features/reports/domain/lab_report.h"
#include "features/reports/domain/report_detail.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorvel {

// A piece of a suggested file name made safe: characters no file system takes (\ / : * ? " < > |
// and control characters) and ".." become "_", and a leading dot too, so a stored test name can
// never point the save dialog elsewhere or hide the file.
QString safeFileNamePart(const QString &text);

// "<displayId>_<testName>_report.pdf", both made safe.
QString reportDocumentFileName(const QString &patientDisplayId, const QString &testName);
// "<displayId>_combined_report.pdf".
QString combinedReportFileName(const QString &patientDisplayId);

// The report with the latest result time (the earlier one of equal times, reports without a time
// passed over); the first report when none has one. `reports` must not be empty.
const ReportDetail &mostRecentlyUpdated(const QList<ReportDetail> &reports);

// A patient's reports (newest first) as the combined document takes them: one per selected
// test, in the order of `selectedTests`, a later report of a test replacing an earlier one; names
// match exactly.
QList<LabReport> orderedForCombined(const QList<LabReport> &patientReports, const QStringList &selectedTests);

} // namespace quorvel

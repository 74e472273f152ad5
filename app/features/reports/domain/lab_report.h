#pragma once

#include "core/utils/display_ids.h"
#include "core/utils/errors.h"
#include "features/reports/domain/result_flag.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

enum class ReportStatus { pending, inProgress, completed };

// "Pending", "In Progress", "Completed".
QString reportStatusText(ReportStatus status);
// Exactly "In Progress" or "Completed"; any other text is pending.
ReportStatus reportStatusFromText(const QString &text);

// One entered result.
struct ReportParameterResult
{
    QString parameterName;
    std::optional<QString> unit;
    std::optional<QString> referenceRange; // the range the value was flagged against
    QString resultValue; // empty when nothing was entered
    ResultFlag flag = ResultFlag::unknown;

    bool operator==(const ReportParameterResult &) const = default;
};

// One save of results for the pair (patient, test name).
struct ResultEntrySubmission
{
    QString patientId;
    QString testName;
    std::optional<QString> technicianId;
    QList<ReportParameterResult> results;

    bool operator==(const ResultEntrySubmission &) const = default;
};

// What was saved before for one (patient, test name).
struct ExistingResultEntry
{
    std::optional<QString> technicianId;
    std::optional<QString> technicianName;
    QList<ReportParameterResult> reportResults;

    bool operator==(const ExistingResultEntry &) const = default;
};

// One report as the reports list shows it.
struct LabReport
{
    QString id;
    QString patientId;
    qint64 patientNumber = 0;
    QString fullName;
    std::optional<QString> doctorName;
    std::optional<QString> technicianName;
    QString testName;
    ReportStatus status = ReportStatus::pending;
    QDateTime createdAt; // the patient's registration time
    std::optional<QDateTime> resultEnteredAt;

    bool operator==(const LabReport &) const = default;
};

// The reports of one patient in the reports list; never empty.
struct PatientReportGroup
{
    qint64 patientNumber = 0;
    QString fullName;
    std::optional<QString> doctorName;
    QDateTime createdAt;
    QList<LabReport> reports;

    QString patientDisplayId() const { return quorvel::patientDisplayId(patientNumber); }
    bool isSingleTest() const { return reports.size() == 1; }
    QStringList reportIds() const;
    // Completed when every report is; in progress when any is not pending; else pending.
    ReportStatus status() const;
    // The technician of the report with the latest entry time (the first among equals); the
    // first report's when none has a time.
    std::optional<QString> representativeTechnicianName() const;
    std::optional<QDateTime> latestResultEnteredAt() const;
    // The test names in order, joined with " + ".
    QString testNamesSummary() const;
};

// Groups by patient in the order each patient is first met; reports keep their order.
QList<PatientReportGroup> groupReportsByPatient(const QList<LabReport> &reports);

// A group is told apart by its patient.
inline QString listItemId(const PatientReportGroup &group)
{
    return group.reports.isEmpty() ? QString() : group.reports.first().patientId;
}

class ReportFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

} // namespace quorvel

#include "features/reports/domain/lab_report.h"

#include <QHash>

namespace quorvel {

QString reportStatusText(ReportStatus status)
{
    switch (status) {
    case ReportStatus::inProgress:
        return QStringLiteral("In Progress");
    case ReportStatus::completed:
        return QStringLiteral("Completed");
    case ReportStatus::pending:
        break;
    }
    return QStringLiteral("Pending");
}

ReportStatus reportStatusFromText(const QString &text)
{
    if (text == QLatin1String("In Progress"))
        return ReportStatus::inProgress;
    if (text == QLatin1String("Completed"))
        return ReportStatus::completed;
    return ReportStatus::pending;
}

QStringList PatientReportGroup::reportIds() const
{
    QStringList ids;
    for (const LabReport &report : reports)
        ids << report.id;
    return ids;
}

ReportStatus PatientReportGroup::status() const
{
    bool allCompleted = true;
    bool anyStarted = false;
    for (const LabReport &report : reports) {
        allCompleted = allCompleted && report.status == ReportStatus::completed;
        anyStarted = anyStarted || report.status != ReportStatus::pending;
    }
    if (allCompleted)
        return ReportStatus::completed;
    return anyStarted ? ReportStatus::inProgress : ReportStatus::pending;
}

std::optional<QString> PatientReportGroup::representativeTechnicianName() const
{
    const LabReport *kept = nullptr;
    for (const LabReport &report : reports) {
        if (!report.resultEnteredAt)
            continue;
        if (!kept || *report.resultEnteredAt > *kept->resultEnteredAt)
            kept = &report;
    }
    if (!kept && !reports.isEmpty())
        kept = &reports.first();
    return kept ? kept->technicianName : std::nullopt;
}

std::optional<QDateTime> PatientReportGroup::latestResultEnteredAt() const
{
    std::optional<QDateTime> latest;
    for (const LabReport &report : reports) {
        if (report.resultEnteredAt && (!latest || *report.resultEnteredAt > *latest))
            latest = report.resultEnteredAt;
    }
    return latest;
}

QString PatientReportGroup::testNamesSummary() const
{
    QStringList names;
    for (const LabReport &report : reports)
        names << report.testName;
    return names.join(QStringLiteral(" + "));
}

QList<PatientReportGroup> groupReportsByPatient(const QList<LabReport> &reports)
{
    QList<PatientReportGroup> groups;
    QHash<QString, qsizetype> indexOf;
    for (const LabReport &report : reports) {
        const auto found = indexOf.constFind(report.patientId);
        if (found != indexOf.constEnd()) {
            groups[*found].reports.append(report);
            continue;
        }
        indexOf.insert(report.patientId, groups.size());
        PatientReportGroup group;
        group.patientNumber = report.patientNumber;
        group.fullName = report.fullName;
        group.doctorName = report.doctorName;
        group.createdAt = report.createdAt;
        group.reports.append(report);
        groups.append(std::move(group));
    }
    return groups;
}

} // namespace quorvel

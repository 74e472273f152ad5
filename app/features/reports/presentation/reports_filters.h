#pragma once

#include "features/reports/domain/lab_report.h"
#include "features/reports/domain/report_repository.h"

#include <QDate>
#include <QList>
#include <QStringList>

#include <optional>

namespace quorvel {

// The filter values of the reports screen. Texts are matched trimmed and case-blind; a blank text
// is no filter. Every active filter must pass.
struct ReportsFilters
{
    QString patientName;
    QString patientId;
    QString doctor;
    QString test;
    std::optional<QDate> date; // the patient's local day of registration
    std::optional<ReportStatus> status;

    bool hasActiveFilters() const;
    // These filters as a database searches them: the local day as a span of time.
    ReportGroupSearch databaseSearch() const;
    bool passes(const PatientReportGroup &group) const;
    // The groups that pass, in their order.
    QList<PatientReportGroup> apply(const QList<PatientReportGroup> &groups) const;
};

// Finds the groups that pass filters as ReportsFilters::passes does, through lower-cased texts
// and local days made once per list (each kind when a filter of it is first used), so that a
// keystroke over a lab's whole history costs a scan of ready texts.
class ReportsFilterIndex
{
public:
    void setGroups(QList<PatientReportGroup> groups);
    const QList<PatientReportGroup> &groups() const { return m_groups; }
    // The rows of the groups that pass, in order.
    QList<int> matching(const ReportsFilters &filters);

private:
    QList<PatientReportGroup> m_groups;
    QStringList m_names;
    QStringList m_ids;
    QStringList m_doctors; // empty for none
    QList<QStringList> m_tests;
    QList<QDate> m_days;
};

} // namespace quorvel

#pragma once

#include "core/utils/json.h"
#include "core/utils/list_pages.h"
#include "features/reports/domain/report_detail.h"

#include <qcoro/qcorotask.h>

namespace quorvel {

// What the Reports search asks of a database: texts (searchNeedles; an empty one asks nothing) that
// the group's patient name, patient display id, doctor name and one of its test names must each
// hold, a span [from, to) the group's registration time must lie in, and the group's status.
struct ReportGroupSearch
{
    QString name;
    QString displayId;
    QString doctor;
    QString test;
    std::optional<QDateTime> registeredFrom;
    std::optional<QDateTime> registeredTo;
    std::optional<ReportStatus> status;

    bool asksNothing() const;
    bool matches(const PatientReportGroup &group) const;
};

// The lab's reports in one data mode. Every operation fails only with a ReportFailure.
class ReportRepository
{
public:
    virtual ~ReportRepository() = default;

    // Newest report first.
    virtual QCoro::Task<QList<LabReport>> getReports() = 0;
    // Those of getReports() whose patient is `patientId`, in its order. By default picked from
    // getReports(); a repository over a database asks for them alone.
    virtual QCoro::Task<QList<LabReport>> getReportsOfPatient(QString patientId);
    virtual QCoro::Task<ReportDetail> getReportDetail(QString reportId) = 0;
    // None when no report exists for the pair.
    virtual QCoro::Task<std::optional<ExistingResultEntry>> getExistingResultEntry(QString patientId, QString testName)
        = 0;
    // Afterwards the pair's report is "Completed" with exactly the submitted results.
    virtual QCoro::Task<> submitResultEntry(ResultEntrySubmission submission) = 0;
    // The completed reports whose results were entered in [from, to). By default counted over
    // getReports(); a repository over a database asks it for the count alone.
    virtual QCoro::Task<qint64> countCompletedReports(QDateTime from, QDateTime to);
    // getReports() grouped by patient (groupReportsByPatient: each group whole, the groups in the
    // order of their newest reports), at most `limit` (> 0) groups from the start or from `after`
    // (the `next` of the page before). By default cut from getReports(); a repository over a
    // database asks for that page alone.
    virtual QCoro::Task<PageOf<PatientReportGroup>> getReportGroupPage(std::optional<KeyCursor> after, int limit);
    // A page of the groups that `search` finds, in the order of getReportGroupPage's list, each
    // whole; cut and keyed as its own list. By default picked from getReports(); a repository over
    // a database has the database pick them (it may let through groups ReportGroupSearch::matches
    // does not find, never leave out one it finds).
    virtual QCoro::Task<PageOf<PatientReportGroup>> searchReportGroupPage(
        ReportGroupSearch search, std::optional<KeyCursor> after, int limit);
};

// How both repositories read and write the rows of their data sources.
namespace report_rows {
ReportParameterResult resultFromRow(const Json &row);
Json resultToRow(const ReportParameterResult &result);
LabReport reportFromListRow(const Json &row);
ReportDetail detailFromRow(const Json &row);
ExistingResultEntry existingEntryFromRow(const Json &row);
} // namespace report_rows

} // namespace quorvel

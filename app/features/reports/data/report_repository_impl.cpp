#include "features/reports/data/report_repository_impl.h"

#include "core/async/on_worker.h"
#include "core/backend/repository_failures.h"
#include "core/utils/date_time.h"

namespace quorvel {

namespace {

template<typename Source>
QCoro::Task<QList<LabReport>> loadAll(std::shared_ptr<Source> source)
{
    if constexpr (requires { source->fetchReportEntries(); }) {
        // A local list is turned into entries row by row as it is read.
        QCoro::Task<QList<LabReport>> fetch = source->fetchReportEntries();
        co_return co_await std::move(fetch);
    } else {
        QCoro::Task<QList<Json>> fetch = source->fetchReports();
        QList<Json> rows = co_await std::move(fetch);
        QCoro::Task<QList<LabReport>> converting = convertOnWorker(std::move(rows), &report_rows::reportFromListRow);
        co_return co_await std::move(converting);
    }
}

template<typename Source>
QCoro::Task<QList<LabReport>> loadOfPatient(std::shared_ptr<Source> source, QString patientId)
{
    if constexpr (requires { source->fetchReportEntries(); }) {
        QCoro::Task<QList<LabReport>> fetch = source->fetchReportEntriesOfPatient(std::move(patientId));
        co_return co_await std::move(fetch);
    } else {
        QCoro::Task<QList<Json>> fetch = source->fetchReportsOfPatient(std::move(patientId));
        const QList<Json> rows = co_await std::move(fetch);
        QList<LabReport> reports;
        reports.reserve(rows.size());
        for (const Json &row : rows)
            reports.append(report_rows::reportFromListRow(row));
        co_return reports;
    }
}

template<typename Source>
QCoro::Task<ReportDetail> loadDetail(std::shared_ptr<Source> source, QString reportId)
{
    QCoro::Task<Json> fetch = source->fetchReportDetail(std::move(reportId));
    co_return report_rows::detailFromRow(co_await std::move(fetch));
}

template<typename Source>
QCoro::Task<std::optional<ExistingResultEntry>> loadExisting(
    std::shared_ptr<Source> source, QString patientId, QString testName)
{
    QCoro::Task<std::optional<Json>> fetch
        = source->fetchReportForPatientTest(std::move(patientId), std::move(testName));
    const std::optional<Json> row = co_await std::move(fetch);
    if (!row)
        co_return std::nullopt;
    co_return report_rows::existingEntryFromRow(*row);
}

template<typename Source>
QCoro::Task<> submit(std::shared_ptr<Source> source, ResultEntrySubmission submission)
{
    QList<Json> rows;
    rows.reserve(submission.results.size());
    for (const ReportParameterResult &result : submission.results)
        rows.append(report_rows::resultToRow(result));
    QCoro::Task<> saving
        = source->saveResultEntry(submission.patientId, std::move(rows), submission.technicianId, submission.testName);
    co_await std::move(saving);
}

} // namespace

template<typename Source>
QCoro::Task<QList<LabReport>> ReportRepositoryOver<Source>::getReports()
{
    return guardRepository<ReportFailure>(loadAll(m_source), {kName, "getReports"}, report_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<QList<LabReport>> ReportRepositoryOver<Source>::getReportsOfPatient(QString patientId)
{
    return guardRepository<ReportFailure>(
        loadOfPatient(m_source, std::move(patientId)), {kName, "getReportsOfPatient"}, report_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<ReportDetail> ReportRepositoryOver<Source>::getReportDetail(QString reportId)
{
    return guardRepository<ReportFailure>(
        loadDetail(m_source, std::move(reportId)), {kName, "getReportDetail"}, report_failure::kDetail, kOnline);
}

template<typename Source>
QCoro::Task<std::optional<ExistingResultEntry>> ReportRepositoryOver<Source>::getExistingResultEntry(
    QString patientId, QString testName)
{
    return guardRepository<ReportFailure>(loadExisting(m_source, std::move(patientId), std::move(testName)),
        {kName, "getExistingResultEntry"}, report_failure::kExisting, kOnline);
}

template<typename Source>
QCoro::Task<> ReportRepositoryOver<Source>::submitResultEntry(ResultEntrySubmission submission)
{
    return guardRepository<ReportFailure>(
        submit(m_source, std::move(submission)), {kName, "submitResultEntry"}, report_failure::kSubmit, kOnline);
}

template<typename Source>
QCoro::Task<qint64> ReportRepositoryOver<Source>::countCompletedReports(QDateTime from, QDateTime to)
{
    return guardRepository<ReportFailure>(m_source->countCompletedReports(toIsoUtc(from), toIsoUtc(to)),
        {kName, "countCompletedReports"}, report_failure::kLoad, kOnline);
}

namespace {

// A page of the list's groups, or of those a search (when it asks anything) picks.
template<typename Source>
QCoro::Task<PageOf<PatientReportGroup>> loadGroupPage(
    std::shared_ptr<Source> source, std::optional<KeyCursor> after, int limit, ReportGroupSearch search = {})
{
    const bool searching = !search.asksNothing();
    if constexpr (requires { source->fetchReportEntries(); }) {
        QCoro::Task<PageOf<PatientReportGroup>> fetch = searching
            ? source->fetchReportGroupSearchPage(std::move(search), std::move(after), limit)
            : source->fetchReportGroupPage(std::move(after), limit);
        co_return co_await std::move(fetch);
    } else {
        QCoro::Task<typename Source::GroupRows> fetch = searching
            ? source->fetchReportGroupSearchPage(std::move(search), std::move(after), limit)
            : source->fetchReportGroupPage(std::move(after), limit);
        const typename Source::GroupRows read = co_await std::move(fetch);
        QList<LabReport> reports;
        reports.reserve(read.rows.size());
        for (const Json &row : read.rows)
            reports.append(report_rows::reportFromListRow(row));
        co_return PageOf<PatientReportGroup> {groupReportsByPatient(reports), read.next};
    }
}

} // namespace

template<typename Source>
QCoro::Task<PageOf<PatientReportGroup>> ReportRepositoryOver<Source>::getReportGroupPage(
    std::optional<KeyCursor> after, int limit)
{
    return guardRepository<ReportFailure>(loadGroupPage(m_source, std::move(after), limit),
        {kName, "getReportGroupPage"}, report_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<PageOf<PatientReportGroup>> ReportRepositoryOver<Source>::searchReportGroupPage(
    ReportGroupSearch search, std::optional<KeyCursor> after, int limit)
{
    return guardRepository<ReportFailure>(loadGroupPage(m_source, std::move(after), limit, std::move(search)),
        {kName, "searchReportGroupPage"}, report_failure::kLoad, kOnline);
}

template class ReportRepositoryOver<ReportRemoteDataSource>;
template class ReportRepositoryOver<ReportLocalDataSource>;

} // namespace quorvel

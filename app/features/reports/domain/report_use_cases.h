#pragma once

#include "core/async/keep_alive.h"
#include "features/reports/domain/report_repository.h"

#include <memory>

namespace quorvel {

// The report use cases hold the repository of the mode they were built in; a call keeps it alive
// until it has finished, even when a change of mode rebuilds the use case meanwhile.
class ReportUseCase
{
public:
    explicit ReportUseCase(std::shared_ptr<ReportRepository> repository)
        : m_repository(std::move(repository))
    { }

protected:
    template<typename R, typename... Params, typename... Args>
    QCoro::Task<R> call(QCoro::Task<R> (ReportRepository::*method)(Params...), Args... args) const
    {
        return callKeepingAlive(m_repository, method, std::move(args)...);
    }

private:
    std::shared_ptr<ReportRepository> m_repository;
};

class GetReportsUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<QList<LabReport>> operator()() const { return call(&ReportRepository::getReports); }
};

class GetReportsOfPatientUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<QList<LabReport>> operator()(QString patientId) const
    {
        return call(&ReportRepository::getReportsOfPatient, std::move(patientId));
    }
};

class GetReportGroupPageUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<PageOf<PatientReportGroup>> operator()(std::optional<KeyCursor> after, int limit) const
    {
        return call(&ReportRepository::getReportGroupPage, std::move(after), limit);
    }
};

class SearchReportGroupPageUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<PageOf<PatientReportGroup>> operator()(
        ReportGroupSearch search, std::optional<KeyCursor> after, int limit) const
    {
        return call(&ReportRepository::searchReportGroupPage, std::move(search), std::move(after), limit);
    }
};

class CountCompletedReportsUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<qint64> operator()(QDateTime from, QDateTime to) const
    {
        return call(&ReportRepository::countCompletedReports, std::move(from), std::move(to));
    }
};

class GetReportDetailUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<ReportDetail> operator()(QString reportId) const
    {
        return call(&ReportRepository::getReportDetail, std::move(reportId));
    }
};

class GetExistingResultEntryUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<std::optional<ExistingResultEntry>> operator()(QString patientId, QString testName) const
    {
        return call(&ReportRepository::getExistingResultEntry, std::move(patientId), std::move(testName));
    }
};

class SubmitResultEntryUseCase : public ReportUseCase
{
public:
    using ReportUseCase::ReportUseCase;
    QCoro::Task<> operator()(ResultEntrySubmission submission) const
    {
        return call(&ReportRepository::submitResultEntry, std::move(submission));
    }
};

} // namespace quorvel

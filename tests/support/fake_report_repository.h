#pragma once

// The reports in memory: the list, details by id, saved entries by (patient, test name), every
// submission and detail request in order, failures and holds on demand.

#include "features/reports/data/report_repository_impl.h"
#include "features/reports/domain/report_repository.h"
#include "support/fake_catalogue_repositories.h"

#include <QHash>
#include <QList>

#include <optional>
#include <stdexcept>

namespace quorvel::test {

class FakeReportRepository : public ReportRepository
{
public:
    using Key = std::pair<QString, QString>; // patient id, test name

    QList<LabReport> reports; // the list
    std::exception_ptr loadFailure; // fails the loads of the list while set

    QCoro::Task<QList<LabReport>> getReports() override
    {
        ++reportLoads;
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        QList<LabReport> copy = reports; // co_return of a member would move it out
        co_return copy;
    }
    QCoro::Task<ReportDetail> getReportDetail(QString reportId) override
    {
        detailRequests.append(reportId);
        co_await detail::passGate(detailGate);
        if (detailFailures.contains(reportId))
            std::rethrow_exception(detailFailures.value(reportId));
        if (!details.contains(reportId))
            throw ReportFailure(report_failure::kDetail);
        ReportDetail found = details.value(reportId);
        co_return found;
    }
    QCoro::Task<std::optional<ExistingResultEntry>> getExistingResultEntry(QString patientId, QString testName) override
    {
        lookups.append(testName);
        co_await detail::passGate(lookupGate);
        if (lookupFailures.contains(testName))
            std::rethrow_exception(lookupFailures.value(testName));
        std::optional<ExistingResultEntry> entry = saved.value({patientId, testName});
        co_return entry;
    }
    QCoro::Task<> submitResultEntry(ResultEntrySubmission submission) override
    {
        submitted.append(submission);
        co_await detail::passGate(submitGate);
        if (failSubmissionAt == submitted.size()) {
            if (submitFailure)
                std::rethrow_exception(submitFailure);
            throw ReportFailure(report_failure::kSubmit);
        }
        ExistingResultEntry stored;
        stored.technicianId = submission.technicianId;
        stored.reportResults = submission.results;
        saved.insert({submission.patientId, submission.testName}, stored);
    }

    QHash<QString, ReportDetail> details; // by report id; an unknown id fails as the stores do
    QHash<QString, std::exception_ptr> detailFailures; // by report id
    std::optional<Completion<void>> detailGate;
    QStringList detailRequests;
    QHash<Key, std::optional<ExistingResultEntry>> saved;
    QHash<QString, std::exception_ptr> lookupFailures; // by test name
    std::optional<Completion<void>> lookupGate;
    std::optional<Completion<void>> submitGate;
    int failSubmissionAt = 0; // the 1-based submission that fails; 0: none
    std::exception_ptr submitFailure; // what it fails with; a ReportFailure when unset
    QStringList lookups;
    QList<ResultEntrySubmission> submitted;
    int reportLoads = 0;
};

} // namespace quorvel::test

#pragma once

// The reports in memory: the list, details by id, saved entries by (patient, test name), every
// submission and detail request in order, failures and holds on demand. A submission is kept as
// the stores keep it (it answers to the reports contract, report_repository_contract_test.cpp):
// one report per patient and test name, completed, its results and technician replaced, named
// after the lab's patients and technicians the test gives it.

#include "core/async/clock.h"
#include "features/reports/data/report_repository_impl.h"
#include "features/reports/domain/report_repository.h"
#include "support/fake_catalogue_repositories.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace quorvel::test {

class FakeReportRepository : public ReportRepository
{
public:
    using Key = std::pair<QString, QString>; // patient id, test name

    QList<LabReport> reports; // the list
    std::exception_ptr loadFailure; // fails the loads of the list while set
    std::optional<Completion<void>> pageGate; // holds the pages of groups as they were when asked

    QCoro::Task<QList<LabReport>> getReports() override
    {
        ++reportLoads;
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        QList<LabReport> copy = reports; // co_return of a member would move it out
        co_return copy;
    }
    // Cut from the list as the default does, grouped once for each list (a lab's size of them
    // would otherwise be grouped again for every page).
    QCoro::Task<PageOf<PatientReportGroup>> getReportGroupPage(std::optional<KeyCursor> after, int limit) override
    {
        ++reportLoads;
        const QList<LabReport> asked = reports;
        QCoro::Task<> waiting = detail::passGate(pageGate);
        co_await std::move(waiting);
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        if (m_groupedFrom.constData() != asked.constData() || m_groupedFrom.size() != asked.size()) {
            m_groupedFrom = asked;
            m_groups = groupReportsByPatient(asked);
        }
        co_return pageOfWholeList(m_groups, after, limit,
            [](const PatientReportGroup &group) { return group.createdAt.toString(Qt::ISODateWithMs); });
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
        if (testPrices.contains(found.testName))
            found.testPrice = testPrices.value(found.testName);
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
        if (failSubmissionAt == submitted.size() || failEverySubmission) {
            if (submitFailure)
                std::rethrow_exception(submitFailure);
            throw ReportFailure(report_failure::kSubmit);
        }
        const std::optional<KnownTechnician> technician = submission.technicianId
            ? std::optional<KnownTechnician>(technicians.value(*submission.technicianId))
            : std::nullopt;
        const std::optional<QString> technicianName
            = technician && !technician->name.isEmpty() ? std::optional<QString>(technician->name) : std::nullopt;
        ExistingResultEntry stored;
        stored.technicianId = submission.technicianId;
        stored.technicianName = technicianName;
        stored.reportResults = submission.results;
        saved.insert({submission.patientId, submission.testName}, stored);
        keepReport(submission, technicianName ? technician : std::nullopt);
    }

    // A patient or technician of the lab, as the stores would join it into a report.
    struct KnownPatient
    {
        qint64 number = 0;
        QString fullName;
        qint64 age = 0;
        QString gender;
        std::optional<QString> mobileNumber;
        QDateTime createdAt;
    };
    struct KnownTechnician
    {
        QString name;
        std::optional<QString> phoneNumber;
    };
    QHash<QString, KnownPatient> patients; // by patient id
    QHash<QString, KnownTechnician> technicians; // by technician id
    QHash<QString, double> testPrices; // the catalogue's price by test name
    const Clock *clock = nullptr; // result times; a fixed time without one

    QHash<QString, ReportDetail> details; // by report id; an unknown id fails as the stores do
    QHash<QString, std::exception_ptr> detailFailures; // by report id
    std::optional<Completion<void>> detailGate;
    QStringList detailRequests;
    QHash<Key, std::optional<ExistingResultEntry>> saved;
    QHash<QString, std::exception_ptr> lookupFailures; // by test name
    std::optional<Completion<void>> lookupGate;
    std::optional<Completion<void>> submitGate;
    int failSubmissionAt = 0; // the 1-based submission that fails; 0: none
    bool failEverySubmission = false;
    std::exception_ptr submitFailure; // what it fails with; a ReportFailure when unset
    QStringList lookups;
    QList<ResultEntrySubmission> submitted;
    int reportLoads = 0;

private:
    // The pair's report, made on its first save (newest first) and stamped on every save; only a
    // report of a known patient has details to show.
    void keepReport(const ResultEntrySubmission &submission, const std::optional<KnownTechnician> &technician)
    {
        const QDateTime now = clock ? clock->now() : QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC);
        auto report = std::find_if(reports.begin(), reports.end(), [&](const LabReport &r) {
            return r.patientId == submission.patientId && r.testName == submission.testName;
        });
        const std::optional<KnownPatient> patient = patients.contains(submission.patientId)
            ? std::optional<KnownPatient>(patients.value(submission.patientId))
            : std::nullopt;
        if (report == reports.end()) {
            LabReport made;
            made.id = QStringLiteral("report-%1").arg(++m_made);
            made.patientId = submission.patientId;
            made.patientNumber = patient ? patient->number : 0;
            made.fullName = patient ? patient->fullName : QStringLiteral("Unknown patient");
            made.createdAt = patient ? patient->createdAt : now;
            made.testName = submission.testName;
            reports.prepend(made);
            report = reports.begin();
        }
        report->status = ReportStatus::completed;
        report->resultEnteredAt = now;
        report->technicianName = technician ? std::optional<QString>(technician->name) : std::nullopt;
        if (!patient)
            return;
        ReportDetail detail;
        detail.id = report->id;
        detail.fullName = patient->fullName;
        detail.patientDisplayId = patientDisplayId(patient->number);
        detail.age = patient->age;
        detail.gender = patient->gender;
        detail.mobileNumber = patient->mobileNumber;
        detail.testName = report->testName;
        detail.status = report->status;
        detail.createdAt = report->createdAt;
        detail.resultEnteredAt = report->resultEnteredAt;
        detail.technicianName = report->technicianName;
        detail.technicianPhone = technician ? technician->phoneNumber : std::nullopt;
        detail.reportResults = submission.results;
        details.insert(report->id, detail);
    }

    int m_made = 0;
    // What the groups were made from: a change of the list detaches it, and they are made again.
    QList<LabReport> m_groupedFrom;
    QList<PatientReportGroup> m_groups;
};

} // namespace quorvel::test

#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "core/di/list_controller.h"
#include "features/reports/data/report_repository_impl.h"
#include "core/verification/report_verification.h"
#include "features/reports/domain/lab_report.h"
#include "features/reports/domain/report_use_cases.h"

#include <QList>

namespace quorvel {

extern const Provider<ReportRemoteDataSource> reportRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<ReportLocalDataSource> reportLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<ReportRepository> reportRepositoryProvider;
extern const Provider<GetReportsUseCase> getReportsUseCaseProvider;
extern const Provider<GetReportDetailUseCase> getReportDetailUseCaseProvider;
extern const Provider<CountCompletedReportsUseCase> countCompletedReportsUseCaseProvider;
extern const Provider<GetExistingResultEntryUseCase> getExistingResultEntryUseCaseProvider;
extern const Provider<SubmitResultEntryUseCase> submitResultEntryUseCaseProvider;

// Every report of the signed-in lab in the active data mode, newest first. It loads when built;
// a save of results invalidates the provider, so whoever watches it gets the list afresh.
class ReportsNotifier : public ListController<LabReport>
{
public:
    using ListController::ListController;

    void reload();
};

// Kept while the session lasts (a big lab's list is read once, not on every visit; the app's own
// changes update it); rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<ReportsNotifier> reportsProvider;

// The state of `reportsProvider` with its list grouped by patient; loading and errors pass
// through (with the groups of the list they keep). A big lab's list is grouped on a worker
// thread; meanwhile the state is loading with the groups it had, and only the newest grouping
// sets it.
class GroupedReportsNotifier : public AsyncState<QList<PatientReportGroup>>
{
public:
    explicit GroupedReportsNotifier(std::shared_ptr<ReportsNotifier> reports);

    static AsyncValue<QList<PatientReportGroup>> grouped(const AsyncValue<QList<LabReport>> &reports);

private:
    void follow();
    static QCoro::Task<> regroup(
        QPointer<GroupedReportsNotifier> self, AsyncValue<QList<LabReport>> reports, quint64 generation);

    std::shared_ptr<ReportsNotifier> m_reports;
    quint64 m_generation = 0;
};

// Auto-disposed; follows `reportsProvider`.
extern const Provider<GroupedReportsNotifier> groupedReportsProvider;

// The offline verification links and snapshots, over the shared database and the sync scheduler.
extern const Provider<OfflineReportVerification> offlineReportVerificationProvider;

} // namespace quorvel

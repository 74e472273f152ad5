#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "core/di/list_controller.h"
#include "core/di/paged_list_controller.h"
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
extern const Provider<GetReportsOfPatientUseCase> getReportsOfPatientUseCaseProvider;
extern const Provider<GetReportDetailUseCase> getReportDetailUseCaseProvider;
extern const Provider<CountCompletedReportsUseCase> countCompletedReportsUseCaseProvider;
extern const Provider<GetExistingResultEntryUseCase> getExistingResultEntryUseCaseProvider;
extern const Provider<SubmitResultEntryUseCase> submitResultEntryUseCaseProvider;

// Every report of the signed-in lab in the active data mode, newest first. It loads when built;
// a save of results invalidates the provider, so whoever watches it gets the list afresh.
class ReportsNotifier : public ListController<LabReport>
{
public:
    // Read afresh, keeping what it holds on show, as the paged lists are (PagedListController).
    explicit ReportsNotifier(AppContainer &container)
        : ListController(container)
    {
        followLabChanges(this, container, LabChange::patient | LabChange::staff, [this] { reload(); });
    }

    // Its screen was opened: read afresh unless a read is on its way.
    void visit()
    {
        if (!state().isLoading())
            reload();
    }

    void reload();
};

// Kept while the session lasts, read afresh on each visit of a screen that shows it; rebuilt when
// the session (mode, owner, signed-in user) changes.
extern const Provider<ReportsNotifier> reportsProvider;

extern const Provider<GetReportGroupPageUseCase> getReportGroupPageUseCaseProvider;
extern const Provider<SearchReportGroupPageUseCase> searchReportGroupPageUseCaseProvider;

// The lab's reports grouped by patient, as the Reports list shows them: the first page of groups,
// and a page more each time the list is scrolled to its end (a big lab's list is never read
// whole). Each group holds all its patient's reports.
class ReportGroupsController : public PagedListController<PatientReportGroup>
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;

    // Its rows show each report's patient, results and technician.
    explicit ReportGroupsController(AppContainer &container)
        : PagedListController(container, kPageSize, LabChange::patient | LabChange::results | LabChange::staff)
    { }

    void reload() { reloadPages(); }
    // The patient was deleted (its reports with it): its group leaves what is held at once.
    void dropPatient(const QString &patientId);

Q_SIGNALS:
    // The next page could not be read (the list stays as it is; the next call asks again);
    // `message` says so to the user.
    void morePagesFailed(const QString &message);

protected:
    Reader pageReader() override;
    void nextPageFailed(std::exception_ptr failure) override;
};

// Kept while the session lasts; read afresh on each visit of its screen and when the reports
// change (reportsChanged).
extern const Provider<ReportGroupsController> reportGroupsProvider;

// The lab's reports changed (results saved, a patient's tests): the lists read them afresh.
void reportsChanged(AppContainer &container);

// The offline verification links and snapshots, over the shared database and the sync scheduler.
extern const Provider<OfflineReportVerification> offlineReportVerificationProvider;

} // namespace quorvel

#include "features/reports/presentation/reports_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_scheduler.h"

#include <algorithm>

namespace quorvel {

const Provider<ReportRemoteDataSource> reportRemoteDataSourceProvider(
    "reportRemoteDataSourceProvider", [](AppContainer &c) {
        watchSignedInUser(c);
        return std::make_shared<ReportRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<ReportLocalDataSource> reportLocalDataSourceProvider(
    "reportLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<ReportLocalDataSource>(
            requireOfflineOwnerId(c), c.read(localDatabaseProvider), c.read(offlineReportVerificationProvider));
    });

const Provider<ReportRepository> reportRepositoryProvider(
    "reportRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<ReportRepository> {
        const DataMode mode = watchDataMode(c);
        const bool offline = mode == DataMode::offline;
        StartupDiagnostics::log(QStringLiteral("reportRepositoryProvider: mode=") + dataModeLogText(mode)
            + QStringLiteral(" => ")
            + (offline ? QStringLiteral("LOCAL (SQLite)") : QStringLiteral("REMOTE (Supabase)")));
        if (offline)
            return std::make_shared<ReportLocalRepositoryImpl>(c.read(reportLocalDataSourceProvider));
        return std::make_shared<ReportRepositoryImpl>(c.read(reportRemoteDataSourceProvider));
    });

namespace {

template<typename UseCase>
std::shared_ptr<UseCase> overRepository(AppContainer &c)
{
    return std::make_shared<UseCase>(c.read(reportRepositoryProvider));
}

} // namespace

const Provider<GetReportsUseCase> getReportsUseCaseProvider(
    "getReportsUseCaseProvider", overRepository<GetReportsUseCase>);
const Provider<GetReportGroupPageUseCase> getReportGroupPageUseCaseProvider(
    "getReportGroupPageUseCaseProvider", overRepository<GetReportGroupPageUseCase>);
const Provider<SearchReportGroupPageUseCase> searchReportGroupPageUseCaseProvider(
    "searchReportGroupPageUseCaseProvider", overRepository<SearchReportGroupPageUseCase>);
const Provider<CountCompletedReportsUseCase> countCompletedReportsUseCaseProvider(
    "countCompletedReportsUseCaseProvider", overRepository<CountCompletedReportsUseCase>);
const Provider<GetReportsOfPatientUseCase> getReportsOfPatientUseCaseProvider(
    "getReportsOfPatientUseCaseProvider", overRepository<GetReportsOfPatientUseCase>);
const Provider<GetReportDetailUseCase> getReportDetailUseCaseProvider(
    "getReportDetailUseCaseProvider", overRepository<GetReportDetailUseCase>);
const Provider<GetExistingResultEntryUseCase> getExistingResultEntryUseCaseProvider(
    "getExistingResultEntryUseCaseProvider", overRepository<GetExistingResultEntryUseCase>);
const Provider<SubmitResultEntryUseCase> submitResultEntryUseCaseProvider(
    "submitResultEntryUseCaseProvider", overRepository<SubmitResultEntryUseCase>);

void ReportsNotifier::reload()
{
    loadWith<ReportFailure>(getReportsUseCaseProvider, report_failure::kLoad);
}

const Provider<ReportsNotifier> reportsProvider("reportsProvider", [](AppContainer &c) {
    // The list belongs to the session's lab.
    watchSession(c);
    auto notifier = std::make_shared<ReportsNotifier>(c);
    notifier->reload();
    return notifier;
});

ReportGroupsController::Reader ReportGroupsController::pageReader()
{
    return pageReaderOf<ReportFailure>(m_container, getReportGroupPageUseCaseProvider, report_failure::kLoad);
}

void ReportGroupsController::dropPatient(const QString &patientId)
{
    drop([&](const PatientReportGroup &group) {
        return std::any_of(group.reports.begin(), group.reports.end(),
            [&](const LabReport &report) { return report.patientId == patientId; });
    });
}

void ReportGroupsController::nextPageFailed(std::exception_ptr failure)
{
    Q_EMIT morePagesFailed(failureMessageOr<ReportFailure>(failure, report_failure::kLoad));
}

const Provider<ReportGroupsController> reportGroupsProvider("reportGroupsProvider", [](AppContainer &c) {
    watchSession(c);
    auto controller = std::make_shared<ReportGroupsController>(c);
    controller->reload();
    return controller;
});

void reportsChanged(AppContainer &container)
{
    container.invalidate(reportsProvider);
    labChanged(container, LabChange::results);
}

const Provider<OfflineReportVerification> offlineReportVerificationProvider(
    "offlineReportVerificationProvider", [](AppContainer &c) {
        std::shared_ptr<SyncScheduler> scheduler = c.read(syncSchedulerProvider);
        return std::make_shared<OfflineReportVerification>(
            c.read(localDatabaseProvider), [scheduler] { scheduler->requestSoon(); });
    });

} // namespace quorvel

#include "features/reports/presentation/reports_providers.h"

#include "core/async/on_worker.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_scheduler.h"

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
const Provider<CountCompletedReportsUseCase> countCompletedReportsUseCaseProvider(
    "countCompletedReportsUseCaseProvider", overRepository<CountCompletedReportsUseCase>);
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

GroupedReportsNotifier::GroupedReportsNotifier(std::shared_ptr<ReportsNotifier> reports)
    : m_reports(std::move(reports))
{
    connect(m_reports.get(), &ReportsNotifier::changed, this, &GroupedReportsNotifier::follow);
    follow();
}

void GroupedReportsNotifier::follow()
{
    const quint64 generation = ++m_generation;
    const AsyncValue<QList<LabReport>> &reports = m_reports->state();
    if (!reports.hasValue()) {
        setState(grouped(reports));
        return;
    }
    // Loading (with the groups shown so far) until the new groups are in.
    setState(state().toLoading());
    fireAndForget(regroup(this, reports, generation), QStringLiteral("GroupedReportsNotifier.regroup"));
}

QCoro::Task<> GroupedReportsNotifier::regroup(
    QPointer<GroupedReportsNotifier> self, AsyncValue<QList<LabReport>> reports, quint64 generation)
{
    QList<LabReport> list = reports.value();
    QCoro::Task<QList<PatientReportGroup>> grouping
        = onWorker([list = std::move(list)] { return groupReportsByPatient(list); });
    QList<PatientReportGroup> groups = co_await std::move(grouping);
    if (!self || self->m_generation != generation)
        co_return;
    using Groups = AsyncValue<QList<PatientReportGroup>>;
    Groups out = Groups::data(std::move(groups));
    if (reports.isLoading())
        out = out.toLoading();
    else if (reports.hasError())
        out = out.toError(reports.error());
    self->setState(std::move(out));
}

AsyncValue<QList<PatientReportGroup>> GroupedReportsNotifier::grouped(const AsyncValue<QList<LabReport>> &reports)
{
    using Groups = AsyncValue<QList<PatientReportGroup>>;
    Groups out = reports.hasValue() ? Groups::data(groupReportsByPatient(reports.value())) : Groups::loading();
    if (reports.isLoading())
        return out.toLoading();
    if (reports.hasError())
        return out.toError(reports.error());
    return out;
}

const Provider<GroupedReportsNotifier> groupedReportsProvider(
    "groupedReportsProvider",
    [](AppContainer &c) { return std::make_shared<GroupedReportsNotifier>(c.read(reportsProvider)); },
    ProviderLifetime::autoDispose);

const Provider<OfflineReportVerification> offlineReportVerificationProvider(
    "offlineReportVerificationProvider", [](AppContainer &c) {
        std::shared_ptr<SyncScheduler> scheduler = c.read(syncSchedulerProvider);
        return std::make_shared<OfflineReportVerification>(
            c.read(localDatabaseProvider), [scheduler] { scheduler->requestSoon(); });
    });

} // namespace quorvel

#include "startup.h"

#include "app.h"

#include "core/async/completion.h"
#include "core/async/keep_alive.h"
#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/backup/local_backup_service.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "core/theme/app_theme.h"
#include "core/utils/date_time.h"
#include "core/utils/errors.h"
#include "core/widgets/first_frame.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/splash/presentation/splash_screen.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace quorvel {

namespace {

// Kept out of the coroutine body: GCC 12 mishandles capturing lambdas inside coroutines. The
// container is the timer's context: a run whose container ends first (a hosted view closed before
// the delay) never reaches into its services.
void scheduleAutoBackup(std::shared_ptr<StartupServices> services, AppContainer &container)
{
    services->clock->singleShot(services->autoBackupDelay, &container, [services] {
        fireAndForget(services->autoBackupIfDue(), QStringLiteral("LocalBackupService: automatic backup failed"));
    });
}

// Kept out of the coroutine body, like the one above: the window with the splash screen, put in
// its place by `place`.
std::function<void()> showSplash(AppContainer &container, std::function<void(std::unique_ptr<QuorvelApp>)> place)
{
    return [&container, place = std::move(place)] {
        place(std::make_unique<QuorvelApp>([&container] { return new SplashScreen(container); }));
    };
}

} // namespace

const Provider<StartupServices> startupServicesProvider("startupServicesProvider", [](AppContainer &container) {
    auto services = std::make_shared<StartupServices>();
    // The container outlives the run, and the bootstrap it holds memoises the one set-up.
    services->backendInit = [&container] { return container.read(supabaseBootstrapProvider)->init(); };
    services->autoBackupIfDue = [&container] {
        return callKeepingAlive(container.read(localBackupServiceProvider), &LocalBackupService::autoBackupIfDue);
    };
    services->startSyncScheduler
        = [&container](const OfflineOwnerRecord &record) { container.read(syncSchedulerProvider)->start(record); };
    services->restoreSavedDirective
        = [&container] { return container.read(syncServiceProvider)->restoreSavedDirective(); };
    // A window that never paints (no display) must not hold the set-up back for long.
    services->firstFrame = [] { return firstFrame(std::chrono::milliseconds(1000)); };
    return services;
});

QCoro::Task<> bootstrapWithOfflineSupport(AppContainer &container)
{
    StartupDiagnostics::log(QStringLiteral("main: ===== app start ===== resolving the offline owner record from LOCAL "
                                           "storage first, before any Supabase work"));
    const auto services = container.read(startupServicesProvider);
    installLabProfileNameSource(container);

    std::optional<OfflineOwnerRecord> record;
    try {
        record = co_await container.read(offlineOwnerStoreProvider)->read();
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("main: OfflineOwnerStore.read() THREW — treating as no offline owner: ")
            + describeError(std::current_exception()));
        record.reset();
    }

    const DataMode mode = record ? DataMode::offline : DataMode::online;
    if (record) {
        StartupDiagnostics::log(QStringLiteral("main: offline owner record FOUND (ownerId=%1, deviceId=%2, savedAt=%3) "
                                               "=> resolved DataMode=DataMode.offline")
                                    .arg(record->ownerId, record->deviceId, toIsoUtc(record->savedAt)));
    } else {
        StartupDiagnostics::log(
            QStringLiteral("main: offline owner record NOT FOUND => resolved DataMode=DataMode.online"));
    }
    container.read(activeDataModeProvider)->setMode(mode);
    container.read(offlineOwnerProvider)->set(record);

    if (!record) {
        StartupDiagnostics::log(QStringLiteral("main: Online Mode — awaiting Supabase initialization (8s guard)"));
        try {
            co_await withTimeout(services->backendInit(), services->onlineSetupGuard, *services->clock);
            StartupDiagnostics::log(QStringLiteral("main: Supabase initialization completed"));
        } catch (const TimeoutError &) {
            StartupDiagnostics::log(QStringLiteral("main: Supabase initialization TIMED OUT after 8s (continuing)"));
        } catch (...) {
            StartupDiagnostics::log(QStringLiteral("main: Supabase start-up was not confirmed (%1)")
                                        .arg(errorTypeName(std::current_exception())));
        }
        co_return;
    }

    // Offline mode uses only the fonts built into the module; nothing is fetched at run time.
    StartupDiagnostics::log(
        QStringLiteral("main: Offline Mode — Supabase initialization is NOT awaited (started in background)"));
    fireAndForget(offlineBackgroundTasks(container, *record), QStringLiteral("main: offline background tasks"));
}

namespace {

// Resumes on a later turn of the event loop, after the events already queued.
QCoro::Task<> nextEventLoopTurn()
{
    Completion<void> turn;
    QTimer::singleShot(0, [turn]() mutable { turn.setValue(); });
    co_await turn;
}

} // namespace

QCoro::Task<> offlineBackgroundTasks(AppContainer &container, OfflineOwnerRecord record)
{
    const auto services = container.read(startupServicesProvider);
    const QPointer<AppContainer> alive(&container);

    scheduleAutoBackup(services, container);

    try {
        services->startSyncScheduler(record);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("main: could not start background sync (non-fatal): %1")
                                    .arg(errorTypeName(std::current_exception())));
    }

    fireAndForget(services->restoreSavedDirective(), QStringLiteral("SyncService: could not restore the mode answer"));

    try {
        // The backend's set-up reads the remembered session from the system's keyring, which is
        // not needed for the first screen of offline mode: it starts once that screen is up.
        if (services->firstFrame) {
            QCoro::Task<> frame = services->firstFrame();
            co_await std::move(frame);
        } else {
            co_await nextEventLoopTurn();
        }
        // The services reach into the container, which a hosted view may have ended meanwhile.
        if (!alive)
            co_return;
        co_await services->backendInit();
        StartupDiagnostics::log(QStringLiteral("main: background Supabase initialization completed"));
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("main: background Supabase initialization FAILED (non-fatal for Offline Mode): ")
            + describeError(std::current_exception()));
    }
}

QCoro::Task<> showFirstWindow(AppContainer &container, std::function<void()> show)
{
    const auto services = container.read(startupServicesProvider);
    // Asked before the window is shown, so that its first frame is the one awaited.
    QCoro::Task<> frame = services->firstFrame ? services->firstFrame() : nextEventLoopTurn();
    {
        const AppTheme::Hold hold;
        show();
    }
    co_await std::move(frame);
    AppTheme::light().apply();
}

void setApplicationIdentity()
{
    QApplication::setOrganizationName(QStringLiteral(QUORVEL_COMPANY_NAME));
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
}

QCoro::Task<> startApplication(AppContainer &container, std::function<void(std::unique_ptr<QuorvelApp>)> place)
{
    QCoro::Task<> bootstrap = bootstrapWithOfflineSupport(container);
    co_await std::move(bootstrap);
    QCoro::Task<> shown = showFirstWindow(container, showSplash(container, std::move(place)));
    co_await std::move(shown);
}

} // namespace quorvel

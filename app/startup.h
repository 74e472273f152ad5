#pragma once

#include "core/async/clock.h"
#include "core/auth/offline_owner.h"
#include "core/di/app_container.h"

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

class QuorvelApp;

// What start-up needs of the services around it. The real ones are wired by the provider's
// default; tests replace the provider.
struct StartupServices
{
    // The memoised backend client set-up.
    std::function<QCoro::Task<>()> backendInit;
    // The automatic local backup check of offline mode; never throws.
    std::function<QCoro::Task<>()> autoBackupIfDue;
    // Starts the outbox push timers for the PC's owner; may throw.
    std::function<void(const OfflineOwnerRecord &)> startSyncScheduler;
    // Restores the last mode answer the server gave; never throws.
    std::function<QCoro::Task<>()> restoreSavedDirective;
    // Completes once the first screen is up; without it, on the next turn of the event loop.
    std::function<QCoro::Task<>()> firstFrame;

    Clock *clock = &Clock::system();
    std::chrono::milliseconds onlineSetupGuard {8000};
    std::chrono::milliseconds autoBackupDelay {45000};
};

extern const Provider<StartupServices> startupServicesProvider;

// Settles the data mode and the offline owner from the stored record before any screen exists;
// online, waits for the backend set-up for at most the guard; offline, starts the background
// work without waiting for the network.
QCoro::Task<> bootstrapWithOfflineSupport(AppContainer &container);

// The background work of offline mode; started by start-up and not awaited.
QCoro::Task<> offlineBackgroundTasks(AppContainer &container, OfflineOwnerRecord record);

// Runs `show`, which builds and shows the first window, under an AppTheme::Hold, and completes the
// theme (style sheet, fonts) once that window's first frame is up: the frame is the splash's
// blank page, and registering the fonts would hold it back by several milliseconds.
QCoro::Task<> showFirstWindow(AppContainer &container, std::function<void()> show);

// The organisation, name and version that settings and the application-support folder are filed
// under; set before the QApplication is made.
void setApplicationIdentity();

// The whole start-up of a run: settles the data mode, then builds the root application over the
// splash screen and hands it to `place`, which shows it (as its own window, or inside a host's).
QCoro::Task<> startApplication(AppContainer &container, std::function<void(std::unique_ptr<QuorvelApp>)> place);

} // namespace quorvel

// The application module's entry point: the launcher calls quorvel_app_main and gets the process
// exit code back. The Windows program hosts the module through the engine functions instead
// (engine/engine_exports.cpp).

#include "app.h"
#include "core/async/worker_pools.h"
#include "core/di/app_container.h"
#include "core/diagnostics/first_frame_exit.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "startup.h"

#include <QApplication>

#include <memory>

extern "C" Q_DECL_EXPORT int quorvel_app_main(int argc, char **argv)
{
    quorvel::setApplicationIdentity();
    QApplication application(argc, argv);
    // The window appears only after start-up; closing it ends the run.
    QApplication::setQuitOnLastWindowClosed(true);

    // With QUORVEL_EXIT_AFTER_FIRST_FRAME set, the start-up benchmark times the first frame.
    quorvel::FirstFrameExit firstFrameExit;
    if (qEnvironmentVariableIsSet("QUORVEL_EXIT_AFTER_FIRST_FRAME"))
        application.installEventFilter(&firstFrameExit);

    // One container for the whole run, never replaced.
    quorvel::AppContainer container;
    std::unique_ptr<quorvel::QuorvelApp> window;
    quorvel::startApplication(container, [&window](std::unique_ptr<quorvel::QuorvelApp> app) {
        window = std::move(app);
        window->show();
    });

    const int code = application.exec();
    window.reset();
    // Work still running on our threads may use the services: they go with the container, next.
    quorvel::WorkerPools::waitForIdle();
    quorvel::StartupDiagnostics::flush();
    return code;
}

// The application module's entry point: the launcher (or the Windows runner) calls
// quorvel_app_main and gets the process exit code back.

#include "app.h"
#include "core/di/app_container.h"
#include "core/diagnostics/first_frame_exit.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "features/splash/presentation/splash_screen.h"
#include "startup.h"

#include <QApplication>

#include <functional>
#include <memory>

namespace {

// Settles the data mode, then shows the root application, whose first screen is the splash.
QCoro::Task<> start(quorvel::AppContainer &container, std::unique_ptr<quorvel::QuorvelApp> &window)
{
    co_await quorvel::bootstrapWithOfflineSupport(container);
    const std::function<void()> show = [&container, &window] {
        window = std::make_unique<quorvel::QuorvelApp>([&container] { return new quorvel::SplashScreen(container); });
        window->show();
    };
    QCoro::Task<> shown = quorvel::showFirstWindow(container, show);
    co_await std::move(shown);
}

} // namespace

extern "C" Q_DECL_EXPORT int quorvel_app_main(int argc, char **argv)
{
    QApplication::setOrganizationName(QStringLiteral(QUORVEL_COMPANY_NAME));
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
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
    start(container, window);

    const int code = application.exec();
    window.reset();
    quorvel::StartupDiagnostics::flush();
    return code;
}

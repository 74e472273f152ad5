// The application module's entry point: the launcher (or the Windows runner) calls
// quorvel_app_main and gets the process exit code back.

#include "app.h"
#include "core/di/app_container.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "features/splash/presentation/splash_screen.h"
#include "startup.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// With QUORVEL_EXIT_AFTER_FIRST_FRAME set, the program prints the steady-clock time of its first
// frame and quits; the start-up benchmark measures from its own start of the process to that. The window itself paints
// nothing (its screens cover it), so the first paint of any widget in a shown window marks the first frame.
class FirstFrameExit : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window()->isVisible()) {
            qApp->removeEventFilter(this);
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first_frame_steady_ns: %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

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

    FirstFrameExit firstFrameExit;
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

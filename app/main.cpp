// The application module's entry point: the launcher (or the Windows runner) calls
// quorvel_app_main and gets the process exit code back.

#include "app.h"
#include "core/diagnostics/startup_diagnostics.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

namespace {

// With QUORVEL_EXIT_AFTER_FIRST_FRAME set, the program quits once its window has painted for
// the first time; the start-up benchmark measures that.
class FirstFrameExit : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

} // namespace

extern "C" Q_DECL_EXPORT int quorvel_app_main(int argc, char **argv)
{
    QApplication::setOrganizationName(QStringLiteral(QUORVEL_COMPANY_NAME));
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QApplication application(argc, argv);

    quorvel::StartupDiagnostics::log(
        QStringLiteral("main: ===== app start ===== resolving the offline owner record from LOCAL storage first, "
                       "before any Supabase work"));

    FirstFrameExit firstFrameExit;
    if (qEnvironmentVariableIsSet("QUORVEL_EXIT_AFTER_FIRST_FRAME"))
        application.installEventFilter(&firstFrameExit);

    quorvel::QuorvelApp window;
    window.show();
    const int code = application.exec();
    quorvel::StartupDiagnostics::flush();
    return code;
}

// The yardstick for start-up: a bare Qt Widgets window that quits after its first frame.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>

class FirstFrameExit : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Measured exactly as the program measures itself (app/main.cpp).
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

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    FirstFrameExit exitAfterFirstFrame;
    app.installEventFilter(&exitAfterFirstFrame);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1280, 720);
    window.show();
    return app.exec();
}

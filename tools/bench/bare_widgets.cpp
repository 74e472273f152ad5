// The yardstick for start-up: a bare Qt Widgets window that quits after its first frame.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

class FirstFrameExit : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            qApp->removeEventFilter(this);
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

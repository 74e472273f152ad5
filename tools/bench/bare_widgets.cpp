// The yardstick for start-up: a bare Qt Widgets window that quits after its first frame.
// It measures itself exactly as the program does.
#include "core/diagnostics/first_frame_exit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    quorvel::FirstFrameExit exitAfterFirstFrame;
    app.installEventFilter(&exitAfterFirstFrame);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1280, 720);
    window.show();
    return app.exec();
}

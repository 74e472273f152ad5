#pragma once

// For start-up measurements: prints the steady-clock time of the first frame, as
// "first_frame_steady_ns: <n>", and quits. The first paint of any widget in a shown window is
// the first frame (the window itself paints nothing; its screens cover it). Header-only, so the
// bare yardstick program measures itself exactly the same way without linking the program.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace quorvel {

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

} // namespace quorvel

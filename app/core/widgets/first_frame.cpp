#include "core/widgets/first_frame.h"

#include "core/async/completion.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace quorvel {

namespace {

class FirstFrameWatch : public QObject
{
public:
    bool painted = false;
    std::vector<Completion<void>> waiting;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!painted && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window()->isVisible()) {
            painted = true;
            QCoreApplication::instance()->removeEventFilter(this);
            // The frame reaches the screen once this round of painting ends.
            QTimer::singleShot(0, this, [this] {
                std::vector<Completion<void>> ready = std::move(waiting);
                waiting.clear();
                for (Completion<void> &c : ready)
                    c.setValue();
            });
        }
        return false;
    }
};

QPointer<FirstFrameWatch> &instanceSlot()
{
    static QPointer<FirstFrameWatch> instance;
    return instance;
}

FirstFrameWatch *watch()
{
    QPointer<FirstFrameWatch> &instance = instanceSlot();
    if (!instance && QCoreApplication::instance()) {
        instance = new FirstFrameWatch;
        instance->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(instance);
    }
    return instance;
}

} // namespace

void resetFirstFrameWatchForTesting()
{
    QPointer<FirstFrameWatch> &instance = instanceSlot();
    if (!instance)
        return;
    std::vector<Completion<void>> waiting = std::move(instance->waiting);
    delete instance.data();
    for (Completion<void> &c : waiting)
        c.setValue();
}

bool firstFramePainted()
{
    FirstFrameWatch *w = watch();
    return w && w->painted;
}

QCoro::Task<> firstFrame(std::chrono::milliseconds limit)
{
    FirstFrameWatch *w = watch();
    if (!w || w->painted)
        co_return;
    Completion<void> done;
    w->waiting.push_back(done);
    QTimer::singleShot(limit, w, [done]() mutable { done.setValue(); });
    co_await done;
}

} // namespace quorvel

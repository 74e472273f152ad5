#include "core/async/next_frame.h"

#include <QTimer>

#include <coroutine>

namespace quorvel {

namespace {

// Resumes the awaiting coroutine when `timer` fires. Neither QCoro's timer awaiter (the module
// then needs nothing of QCoro beyond its headers, which the Windows build relies on) nor its
// signal awaiter, which hands the slot a QPrivateSignal that Qt never passes (a null reference).
// The timer lives in the coroutine's frame: a coroutine destroyed while it waits takes its
// connection with it.
struct TimerFired
{
    QTimer &timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // Queued: the coroutine may end and destroy the timer, which is better not done while
        // the timer is still delivering its signal.
        QObject::connect(
            &timer, &QTimer::timeout, &timer, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        timer.start();
    }
    void await_resume() const noexcept { }
};

} // namespace

QCoro::Task<> nextFrame()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(16);
    TimerFired fired {timer};
    co_await fired;
}

} // namespace quorvel

#include "core/async/clock.h"

#include "core/async/completion.h"

#include <QCoreApplication>
#include <QTimer>

namespace quorvel {

namespace {

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn) override
    {
        QObject *target = context ? context : QCoreApplication::instance();
        QTimer::singleShot(delay, target, std::move(fn));
    }
};

} // namespace

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay)
{
    Completion<void> done;
    singleShot(delay, nullptr, [done]() mutable { done.setValue(); });
    co_await done;
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace quorvel

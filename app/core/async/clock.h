#pragma once

#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Time as the system sees it. Everything that waits or stamps a time goes through a Clock, so
// tests can move time forward without waiting (see FakeClock in the test support).
class Clock
{
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;

    // Runs `fn` once after `delay`, unless `context` is destroyed first.
    virtual void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn) = 0;

    // Completes after `delay`.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);

    // The real clock, backed by the system time and Qt timers.
    static Clock &system();
};

} // namespace quorvel

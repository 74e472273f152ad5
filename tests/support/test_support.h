#pragma once

// Shared helpers for tests: run a coroutine to its end, a temporary application-support
// folder per test, a clock that moves only when told to.

#include "core/async/clock.h"
#include "core/config/app_paths.h"
#include "core/diagnostics/startup_diagnostics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace quorvel::test {

namespace detail {

// A task started into a shared state that records its outcome.
template<typename T>
struct TaskOutcome
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    QEventLoop loop;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;

    T take()
    {
        if (!done)
            throw std::runtime_error("the task did not finish in time");
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }
};

template<typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto state = std::make_shared<TaskOutcome<T>>();
    [](std::shared_ptr<TaskOutcome<T>> s, QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->value.emplace(true);
            } else {
                s->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->loop.quit();
    }(state, std::move(task));
    return state;
}

} // namespace detail

// Runs the task to completion, processing events meanwhile; returns its value or rethrows its
// error. A task still pending after `limit` fails the test instead of hanging it.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto state = detail::startTask(std::move(task));
    if (!state->done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &state->loop, &QEventLoop::quit);
        guard.start(limit);
        state->loop.exec();
    }
    return state->take();
}

class FakeClock;

// Like runTask, for work that waits on a FakeClock: moves the clock forward in `step`s while
// the task is pending.
template<typename T>
T runTaskAdvancing(QCoro::Task<T> task, FakeClock &clock,
    std::chrono::milliseconds step = std::chrono::milliseconds(50), int maxSteps = 10000);

// Processes queued events until `done` is true or `timeout` passes; returns `done()`. The default
// leaves room for a machine loaded by parallel test runs: only a failing wait takes that long.
bool processEventsUntil(
    const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Each test gets an empty application-support folder and a fresh diagnostic log state.
class AppSupportTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString supportDir() const { return m_dir.path(); }
    QString supportFile(const QString &name) const;
    // The diagnostic log's content after flushing what is queued.
    QString logContent();
    QStringList logMessages(); // each line without its time stamp

    QTemporaryDir m_dir;
};

// A clock whose time moves only through advance(); timers fire in time order.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC))
        : m_now(start)
    { }

    QDateTime now() const override { return m_now; }
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn) override;

    // Moves time forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by);
    int pendingTimers() const { return int(m_timers.size()); }

private:
    struct Timer
    {
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    QDateTime m_now;
    qint64 m_sequence = 0;
    std::multimap<std::pair<qint64, qint64>, Timer> m_timers; // (due ms since epoch, order)
};

template<typename T>
T runTaskAdvancing(QCoro::Task<T> task, FakeClock &clock, std::chrono::milliseconds step, int maxSteps)
{
    auto state = detail::startTask(std::move(task));
    for (int i = 0; i < maxSteps && !state->done; ++i) {
        QCoreApplication::processEvents();
        if (!state->done) {
            clock.advance(step);
            QThread::msleep(1); // let worker threads (image decoding) make progress
        }
    }
    return state->take();
}

} // namespace quorvel::test

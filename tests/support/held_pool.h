#pragma once

// Every thread of our blocking pool held until released: work handed to the pool meanwhile waits,
// so a test sees, without timing anything, whether some work went there or ran on the UI thread.

#include "core/async/worker_pools.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel::test {

class HeldBlockingPool
{
public:
    HeldBlockingPool()
        : m_state(std::make_shared<State>())
    {
        QThreadPool &pool = WorkerPools::blocking();
        m_threads = pool.maxThreadCount();
        for (int i = 0; i < m_threads; ++i) {
            pool.start([state = m_state] {
                state->started.release();
                state->released.acquire();
            });
        }
        // Each holder runs on a thread of its own: the pool has none left.
        m_state->started.acquire(m_threads);
    }
    ~HeldBlockingPool() { release(); }
    HeldBlockingPool(const HeldBlockingPool &) = delete;
    HeldBlockingPool &operator=(const HeldBlockingPool &) = delete;

    void release()
    {
        if (!m_held)
            return;
        m_held = false;
        m_state->released.release(m_threads);
    }

private:
    struct State
    {
        QSemaphore started;
        QSemaphore released;
    };
    std::shared_ptr<State> m_state;
    int m_threads = 0;
    bool m_held = true;
};

// What a task gave (or its failure), and whether it had finished while the pool was held.
template<typename T>
struct HeldPoolOutcome
{
    bool doneWhileHeld = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Starts the task `start` makes with the blocking pool held; once `arrived` holds (its answers have
// come) and the event loop has turned a few more times, notes whether the task has finished, then
// lets the pool go and runs the task to its end.
template<typename T>
HeldPoolOutcome<T> runWithPoolHeld(const std::function<QCoro::Task<T>()> &start, const std::function<bool()> &arrived)
{
    HeldBlockingPool held;
    auto state = detail::startTask(start());
    EXPECT_TRUE(processEventsUntil(arrived)) << "the answers did not come";
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    HeldPoolOutcome<T> outcome;
    outcome.doneWhileHeld = state->done;
    held.release();
    EXPECT_TRUE(processEventsUntil([&] { return state->done; }));
    try {
        outcome.value.emplace(state->take());
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

} // namespace quorvel::test

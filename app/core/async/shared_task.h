#pragma once

// Shared asynchronous work on the UI thread:
//  - SharedTask (memoised): the first caller starts the work, concurrent callers share it; a
//    success is kept for every later call, a failure is forgotten so that the next call retries.
//  - SingleFlight: callers that arrive while the work runs join it; once it ends the next call
//    starts it again.
//  - withTimeout: stops waiting after a delay without cancelling the work.
//  - SerialQueue: runs operations one after another, a failure does not stop the queue.

#include "core/async/clock.h"
#include "core/async/completion.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

namespace detail {

template<typename T>
QCoro::Task<> pumpInto(QCoro::Task<T> task, Completion<T> completion, std::function<void(bool)> after)
{
    bool ok = true;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            completion.setValue();
        } else {
            completion.setValue(co_await std::move(task));
        }
    } catch (...) {
        ok = false;
        completion.setError(std::current_exception());
    }
    if (after)
        after(ok);
}

// Starts `task` now and returns a completion that any number of callers may await.
template<typename T>
Completion<T> share(QCoro::Task<T> task, std::function<void(bool)> after = {})
{
    Completion<T> completion;
    pumpInto<T>(std::move(task), completion, std::move(after));
    return completion;
}

} // namespace detail

template<typename T>
class SharedTask
{
public:
    enum class Policy { Memoise, SingleFlight };

    explicit SharedTask(std::function<QCoro::Task<T>()> factory, Policy policy = Policy::Memoise)
        : m_state(std::make_shared<State>())
    {
        m_state->factory = std::move(factory);
        m_state->policy = policy;
    }

    // Starts the work if nothing is running or kept, and awaits the shared result.
    QCoro::Task<T> get()
    {
        auto completion = ensureStarted();
        co_return co_await completion;
    }

    // Starts the work without waiting for it (or shares the running one).
    void start() { ensureStarted(); }

    bool isRunning() const { return m_state->current && !m_state->current->isDone(); }
    bool hasSucceeded() const
    {
        return m_state->current && m_state->current->isDone() && !m_state->current->hasError();
    }

    // Forgets a kept result, so that the next call runs the work again.
    void reset() { m_state->current.reset(); }

private:
    struct State
    {
        std::function<QCoro::Task<T>()> factory;
        Policy policy;
        std::optional<Completion<T>> current;
    };

    Completion<T> ensureStarted()
    {
        if (m_state->current)
            return *m_state->current;
        std::weak_ptr<State> weak = m_state;
        // The completion is known before the work runs, so that a synchronous failure can
        // still tell whether it is the one it should forget.
        auto holder = std::make_shared<std::optional<Completion<T>>>();
        auto after = [weak, holder](bool ok) {
            auto state = weak.lock();
            if (!state || !*holder || !state->current || !(*state->current == **holder))
                return;
            if (!ok || state->policy == Policy::SingleFlight)
                state->current.reset();
        };
        QCoro::Task<T> task
            = [](std::shared_ptr<State> state) -> QCoro::Task<T> { co_return co_await state->factory(); }(m_state);
        Completion<T> completion;
        m_state->current = completion;
        *holder = completion;
        detail::pumpInto<T>(std::move(task), completion, after);
        return completion;
    }

    std::shared_ptr<State> m_state;
};

class TimeoutError : public std::runtime_error
{
public:
    explicit TimeoutError(std::chrono::milliseconds after)
        : std::runtime_error("timed out after " + std::to_string(after.count()) + " ms")
    { }
};

// Awaits `completion` for at most `limit`; throws TimeoutError when the time runs out first.
// The work behind the completion is not cancelled.
template<typename T>
QCoro::Task<T> withTimeout(Completion<T> completion, std::chrono::milliseconds limit, Clock &clock = Clock::system())
{
    if (!completion.isDone()) {
        Completion<void> race;
        struct Guard : QObject
        {
        };
        auto guard = std::make_unique<Guard>();
        clock.singleShot(limit, guard.get(), [race]() mutable { race.setValue(); });
        [](Completion<T> c, Completion<void> r) -> QCoro::Task<> {
            try {
                co_await c;
            } catch (...) { }
            r.setValue();
        }(completion, race);
        co_await race;
        if (!completion.isDone())
            throw TimeoutError(limit);
    }
    co_return co_await completion;
}

template<typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, Clock &clock = Clock::system())
{
    return withTimeout(detail::share(std::move(task)), limit, clock);
}

// Runs operations one after another in the order they were queued.
class SerialQueue
{
public:
    template<typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        Completion<void> previous = m_tail;
        Completion<void> mine;
        m_tail = mine;
        auto pending = m_pending;
        ++*pending;
        try {
            co_await previous;
        } catch (...) { }
        struct Done
        {
            Completion<void> c;
            std::shared_ptr<int> pending;
            ~Done()
            {
                --*pending;
                c.setValue();
            }
        } done {mine, pending};
        QCoro::Task<T> running = operation();
        co_return co_await std::move(running);
    }

    // Operations queued or running.
    int pending() const { return *m_pending; }

private:
    Completion<void> m_tail = [] {
        Completion<void> c;
        c.setValue();
        return c;
    }();
    std::shared_ptr<int> m_pending = std::make_shared<int>(0);
};

// Starts `task` without waiting for it. A failure is logged as non-fatal with `what` in front.
void fireAndForget(QCoro::Task<> task, const QString &what);

} // namespace quorvel

#pragma once

// Blocking work (file copies, database reads of whole lists, converting many rows) on a thread of
// our own blocking pool (never Qt's global one, which painting waits for), awaited from the UI
// thread: its result or its exception is carried back. The work must not touch widgets or objects
// the UI thread changes meanwhile.
//
// The result is handed over by move, never copied, and the pool keeps nothing of it: a list built
// there arrives whole, so a change made right after the await copies none of its rows. What the
// work holds and does not hand back (what it was given, what it read) is let go on the pool, before
// the awaiting coroutine goes on.

#include "core/async/worker_pools.h"
#include "core/utils/heap.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace quorvel {

namespace detail {

// The work run on the blocking pool, its outcome taken by the awaiting coroutine. Not a QFuture:
// QCoro resumes with a copy of a future's result, and the original, held by the future, is let go
// later on the awaiting thread; a list shared with it is copied row by row by the first change.
// Everything lives in the shared state, so a copy of the awaiter (GCC 12 makes one of an awaiter
// named before co_await) awaits the same work.
template<typename F>
class WorkerAwait
{
public:
    using Result = std::invoke_result_t<F>;

    explicit WorkerAwait(F work)
        : m_state(std::make_shared<State>())
    {
        m_state->work.emplace(std::move(work));
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_state->awaiting = awaiting;
        // Made on the awaiting thread, so the coroutine is resumed there, from its event loop.
        m_state->resumer = new QObject;
        WorkerPools::blocking().start(new Run(m_state));
    }

    Result await_resume()
    {
        State &state = *m_state;
        if (state.error)
            std::rethrow_exception(std::exchange(state.error, nullptr));
        if constexpr (!std::is_void_v<Result>) {
            Result value = std::move(*state.value);
            state.value.reset();
            return value;
        }
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;

    // Written on the pool before the resumption is queued, read on the awaiting thread after it.
    struct State
    {
        std::optional<F> work;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> awaiting;
        QObject *resumer = nullptr;
    };

    class Run final : public QRunnable
    {
    public:
        explicit Run(std::shared_ptr<State> state)
            : m_state(std::move(state))
        { }

        void run() override
        {
            State &state = *m_state;
            // Caught here: an exception leaving a pool's thread would end the program.
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*state.work)();
                    state.value.emplace(true);
                } else {
                    state.value.emplace((*state.work)());
                }
            } catch (...) {
                state.error = std::current_exception();
            }
            // What the work holds is let go here, before the awaiting coroutine goes on.
            state.work.reset();
            QObject *resumer = state.resumer;
            QMetaObject::invokeMethod(
                resumer,
                [held = std::move(m_state)] {
                    // Deleted later: this runs inside the resumer's own event.
                    held->resumer->deleteLater();
                    held->awaiting.resume();
                },
                Qt::QueuedConnection);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state;
};

} // namespace detail

template<typename F>
QCoro::Task<std::invoke_result_t<F>> onWorker(F work)
{
    detail::WorkerAwait<F> handing(std::move(work));
    if constexpr (std::is_void_v<std::invoke_result_t<F>>)
        co_await handing;
    else
        co_return co_await handing;
}

} // namespace quorvel

namespace quorvel {

// Each row converted by `convert` on a worker thread, in order: turning a big lab's rows into
// entities stays off the UI thread. `convert` must be a plain function of its row. The rows are
// let go there too, and the memory they took handed back.
template<typename Row, typename F>
QCoro::Task<QList<std::invoke_result_t<F, const Row &>>> convertOnWorker(QList<Row> rows, F convert)
{
    using Out = std::invoke_result_t<F, const Row &>;
    auto work = [rows = std::move(rows), convert]() mutable {
        QList<Out> out;
        out.reserve(rows.size());
        for (const Row &row : std::as_const(rows))
            out.append(convert(row));
        rows = QList<Row>();
        releaseFreedMemory();
        return out;
    };
    QCoro::Task<QList<Out>> converting = onWorker(std::move(work));
    co_return co_await std::move(converting);
}

} // namespace quorvel

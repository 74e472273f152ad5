#pragma once

// Blocking work (file copies, database reads of whole lists, converting many rows) on a thread of
// our own blocking pool (never Qt's global one, which painting waits for), awaited from the UI
// thread: its result or its exception is carried back. The work must not touch widgets or objects
// the UI thread changes meanwhile.

#include "core/async/worker_pools.h"
#include "core/utils/heap.h"

#include <QList>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace quorvel {

template<typename F>
QCoro::Task<std::invoke_result_t<F>> onWorker(F work)
{
    using T = std::invoke_result_t<F>;
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    // QtConcurrent would turn a plain exception into an unhandled-exception error.
    struct Outcome
    {
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    auto run = [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                outcome.value.emplace(true);
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    QFuture<Outcome> future = QtConcurrent::run(&WorkerPools::blocking(), std::move(run));
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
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

#pragma once

// A server's JSON answer read, and what is made of it, without holding the UI thread however large
// the answer is: a list of thousands of rows takes tens of milliseconds to read and as long again to
// take apart, more than a frame.

#include "core/async/on_worker.h"
#include "core/backend/backend_client.h"

#include <type_traits>

#include <qcoro/qcorotask.h>

namespace quorvel {

// An answer body this long or longer is read on our blocking pool; a shorter one where it arrived.
// Reading runs at some 50 MB/s on one core of a PC (5,000 rows, 1.4 MB, in 27 ms), so an answer
// below this takes a millisecond or two, a small part of a frame, and the many small answers (one
// row, a count, a page of a short list) are spared the hand-off to the pool and back.
inline constexpr qsizetype kAnswerReadOnPoolFrom = 64 * 1024;

// The answer's JSON (read as parseAnswerBody reads it) handed to `take`, a plain function of the
// value that may throw. For a body of kAnswerReadOnPoolFrom bytes or more both run on our blocking
// pool, where the value is also let go: the UI thread gets only what `take` made. A body that is
// not JSON fails with BackendProtocolError either way.
template<typename F>
QCoro::Task<std::invoke_result_t<F, Json>> readAnswer(HttpResponse response, F take)
{
    using Made = std::invoke_result_t<F, Json>;
    if (response.body.size() < kAnswerReadOnPoolFrom)
        co_return take(parseAnswerBody(response));
    // Only bytes go to the pool, and only a value comes back.
    auto work = [response = std::move(response), take = std::move(take)]() mutable {
        return take(parseAnswerBody(response));
    };
    QCoro::Task<Made> reading = onWorker(std::move(work));
    co_return co_await std::move(reading);
}

} // namespace quorvel

#pragma once

// How repositories turn what fails below them into their feature's failure: the feature's own
// failure passes unchanged; online, an answer of the backend itself (a refused request) and the
// missing session carry their own sentence; anything else (the network, a database, a row that
// cannot be read) becomes the operation's fixed sentence.

#include "core/backend/backend_errors.h"

#include <exception>

#include <qcoro/qcorotask.h>

namespace quorvel {

template<typename Failure>
[[noreturn]] void rethrowAsFailure(std::exception_ptr error, const QString &fallback, bool online)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &) {
        throw;
    } catch (const NoActiveSessionError &e) {
        throw Failure(e.message());
    } catch (const PostgrestError &e) {
        if (online)
            throw Failure(e.message());
    } catch (const StorageError &e) {
        if (online)
            throw Failure(e.message());
    } catch (const FunctionsError &e) {
        if (online)
            throw Failure(e.message());
    } catch (...) {
    }
    throw Failure(fallback);
}

// Awaits `work`, failing only with `Failure`.
template<typename Failure, typename T>
QCoro::Task<T> guardRepository(QCoro::Task<T> work, QString fallback, bool online)
{
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            co_return;
        } else {
            co_return co_await std::move(work);
        }
    } catch (...) {
        error = std::current_exception();
    }
    rethrowAsFailure<Failure>(error, fallback, online);
}

} // namespace quorvel

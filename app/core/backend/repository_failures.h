#pragma once

// How repositories turn what fails below them into their feature's failure: the feature's own
// failure passes unchanged; online, an answer of the backend itself (a refused request) and the
// missing session carry their own sentence; anything else (the network, a database, a row that
// cannot be read) becomes the operation's fixed sentence.
//
// What fails offline is printed, once, where it is caught: "<repository>.<operation> failed:
// <type>: <message>". Online nothing is printed here: the user reads the backend's own sentence,
// and its messages may quote what was sent (a patient's name or phone number). Offline messages
// are the local database's and the data sources' own: SQLite's text names tables and columns,
// never the values bound, and rows are named by their ids.

#include "core/backend/backend_errors.h"

#include <exception>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A repository operation as diagnostic lines name it: "PatientLocalRepositoryImpl" and
// "getPatients".
struct RepositoryOperation
{
    const char *repository;
    const char *operation;
};

// The line printed for `error` of `where` offline; none online.
void logRepositoryFailure(const RepositoryOperation &where, std::exception_ptr error, bool online);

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
    } catch (...) { }
    throw Failure(fallback);
}

// Whether a refusal of the backend reaches the user in its own words (as rethrowAsFailure says)
// or, like any other failure, as the operation's fixed sentence.
enum class BackendMessages { shown, replaced };

template<typename Failure>
[[noreturn]] void rethrowOwnOr(std::exception_ptr error, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &) {
        throw;
    } catch (...) { }
    throw Failure(fallback);
}

// Awaits `work`, failing only with `Failure`; a failure is logged as logRepositoryFailure says.
// Guards are not nested: each failure passes one guard, and is printed once.
template<typename Failure, typename T>
QCoro::Task<T> guardRepository(QCoro::Task<T> work, RepositoryOperation where, QString fallback, bool online,
    BackendMessages messages = BackendMessages::shown)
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
    logRepositoryFailure(where, error, online);
    if (messages == BackendMessages::replaced)
        rethrowOwnOr<Failure>(error, fallback);
    rethrowAsFailure<Failure>(error, fallback, online);
}

} // namespace quorvel

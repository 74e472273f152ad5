#pragma once

// Awaiting a task without letting its failure escape, for code that answers a failure with
// another co_await (a clean-up, a report): C++ forbids co_await inside a catch block, so the
// failure is caught here and the caller acts on it afterwards.
//
//   const Settled<Json> lines = co_await settled(insertLines(id));
//   if (!lines) {
//       co_await takeBack(id);
//       std::rethrow_exception(lines.error());
//   }

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace quorvel {

// How an awaited task ended: with its value, or with the exception it threw.
template<typename T>
class Settled
{
public:
    static Settled success(T value) { return Settled(std::move(value), nullptr); }
    static Settled failure(std::exception_ptr error) { return Settled(std::nullopt, std::move(error)); }

    // True when the task ended with its value.
    explicit operator bool() const { return !m_error; }
    // The exception the task threw; null when it succeeded.
    const std::exception_ptr &error() const { return m_error; }
    // The value; a failed task's exception is thrown again.
    const T &value() const &
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }
    T &value() &
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }
    T value() &&
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_value);
    }

private:
    Settled(std::optional<T> value, std::exception_ptr error) : m_value(std::move(value)), m_error(std::move(error)) {}

    std::optional<T> m_value;
    std::exception_ptr m_error;
};

template<>
class Settled<void>
{
public:
    static Settled success() { return Settled(nullptr); }
    static Settled failure(std::exception_ptr error) { return Settled(std::move(error)); }

    explicit operator bool() const { return !m_error; }
    const std::exception_ptr &error() const { return m_error; }

private:
    explicit Settled(std::exception_ptr error) : m_error(std::move(error)) {}

    std::exception_ptr m_error;
};

// Awaits `task` and tells how it ended; whatever it throws is kept, not thrown.
template<typename T>
QCoro::Task<Settled<T>> settled(QCoro::Task<T> task)
{
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Settled<T>::success();
        } else {
            T value = co_await std::move(task);
            co_return Settled<T>::success(std::move(value));
        }
    } catch (...) {
        error = std::current_exception();
    }
    co_return Settled<T>::failure(std::move(error));
}

} // namespace quorvel

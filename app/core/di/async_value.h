#pragma once

#include "core/utils/errors.h"

#include <QString>

#include <exception>
#include <optional>

namespace quorvel {

// The state of a value that is loaded asynchronously: loading, data or error. While it reloads
// (or after a failed reload) it keeps the data it had before.
template<typename T>
class AsyncValue
{
public:
    enum class State { Loading, Data, Error };

    static AsyncValue loading() { return AsyncValue(State::Loading); }
    static AsyncValue data(T value)
    {
        AsyncValue v(State::Data);
        v.m_value.emplace(std::move(value));
        return v;
    }
    static AsyncValue error(std::exception_ptr error)
    {
        AsyncValue v(State::Error);
        v.m_error = std::move(error);
        return v;
    }

    // The same state change, keeping this value's data (a reload, or a reload that failed).
    AsyncValue toLoading() const
    {
        AsyncValue v = loading();
        v.m_value = m_value;
        return v;
    }
    AsyncValue toError(std::exception_ptr error) const
    {
        AsyncValue v = AsyncValue::error(std::move(error));
        v.m_value = m_value;
        return v;
    }

    State state() const { return m_state; }
    bool isLoading() const { return m_state == State::Loading; }
    bool hasError() const { return m_state == State::Error; }
    bool hasValue() const { return m_value.has_value(); }

    // The current or previous data, or null.
    const T *valueOrNull() const { return m_value ? &*m_value : nullptr; }
    const T &value() const { return m_value.value(); }

    std::exception_ptr error() const { return m_error; }
    QString errorMessage() const { return quorvel::errorMessage(m_error); }

private:
    explicit AsyncValue(State state) : m_state(state) {}

    State m_state;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace quorvel

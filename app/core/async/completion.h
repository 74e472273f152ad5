#pragma once

// A one-shot result that any number of coroutines can await: the building block of the
// shared, memoised and time-limited tasks below. Everything runs on one thread; waiters are
// resumed in the order they started waiting.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvel {

template<typename T>
class Completion
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State
    {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completion() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->done; }
    bool hasError() const { return m_state->done && m_state->error; }

    // The first result wins; later calls are ignored and return false.
    template<typename U = T>
        requires(!std::is_void_v<U>)
    bool setValue(U value)
    {
        if (m_state->done)
            return false;
        m_state->value.emplace(std::move(value));
        finish();
        return true;
    }

    template<typename U = T>
        requires std::is_void_v<U>
    bool setValue()
    {
        if (m_state->done)
            return false;
        m_state->value.emplace();
        finish();
        return true;
    }

    bool setError(std::exception_ptr error)
    {
        if (m_state->done)
            return false;
        m_state->error = std::move(error);
        finish();
        return true;
    }

    // Returns the stored result of a finished completion (copy), or rethrows its error.
    T result() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return *m_state->value;
    }

    bool operator==(const Completion &other) const { return m_state == other.m_state; }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            T await_resume() const
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter{m_state};
    }

private:
    void finish()
    {
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        // Keep the state alive while waiters run: one of them may drop the last other reference.
        auto keep = m_state;
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace quorvel

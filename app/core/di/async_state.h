#pragma once

// A watched asynchronous value: loading, data or error, with a `changed` signal. Controllers and
// the shared values screens show (the lab profile, the audit list, ...) are built on it.

#include "core/async/shared_task.h"
#include "core/di/async_value.h"

#include <QObject>
#include <QPointer>

#include <functional>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace quorvel {

class StateNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

template<typename T>
class AsyncState : public StateNotifier
{
public:
    using Loader = std::function<QCoro::Task<T>()>;

    explicit AsyncState(AsyncValue<T> initial = AsyncValue<T>::loading())
        : m_state(std::move(initial))
    {
    }

    const AsyncValue<T> &state() const { return m_state; }

    void setState(AsyncValue<T> state)
    {
        ++m_generation; // a load still running no longer decides the value
        m_state = std::move(state);
        Q_EMIT changed();
    }

    // Shows loading (keeping earlier data) and runs `loader`; only the newest load sets the value.
    // A loader that throws before it suspends counts as a failed load.
    void load(Loader loader)
    {
        const quint64 generation = ++m_generation;
        m_state = m_state.toLoading();
        Q_EMIT changed();
        fireAndForget(run(QPointer<AsyncState>(this), std::move(loader), generation), QStringLiteral("AsyncState.load"));
    }

private:
    static QCoro::Task<> run(QPointer<AsyncState> self, Loader loader, quint64 generation)
    {
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value.emplace(co_await loader());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->m_generation != generation)
            co_return;
        self->m_state = failure ? self->m_state.toError(failure) : AsyncValue<T>::data(std::move(*value));
        Q_EMIT self->changed();
    }

    AsyncValue<T> m_state;
    quint64 m_generation = 0;
};

// Completes once `state` is no longer loading: at once, or at the change that settles it. The
// caller holds `state` (and so its load) alive meanwhile.
template<typename State>
QCoro::Task<> waitUntilSettled(std::shared_ptr<State> state)
{
    while (state->state().isLoading()) {
        auto changed = qCoro(static_cast<StateNotifier *>(state.get()), &StateNotifier::changed);
        co_await std::move(changed);
    }
}

} // namespace quorvel

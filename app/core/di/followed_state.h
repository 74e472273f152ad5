#pragma once

// How a screen shows a watched state (a list controller, a summary): it keeps the provider's
// value alive, hears each change of its state, and follows the value when a change of session
// rebuilds it.

#include "core/di/app_container.h"
#include "core/di/async_state.h"

#include <QList>

#include <functional>
#include <memory>

namespace quorvel {

template<typename T>
class FollowedState
{
public:
    // `onChange` runs in `context`; nothing runs until follow() is first called.
    FollowedState(
        AppContainer &container, const Provider<T> &provider, QObject *context, std::function<void()> onChange)
        : m_context(context)
        , m_onChange(std::move(onChange))
        , m_watch(container, provider, [this] { follow(); })
    { }
    FollowedState(const FollowedState &) = delete;
    FollowedState &operator=(const FollowedState &) = delete;
    ~FollowedState()
    {
        QObject::disconnect(m_connection);
        dropEachValueConnections();
    }

    // `connectTo` makes the connections a screen needs to each value followed besides its state
    // (a controller's own signals); it runs for the current value at each follow(), before
    // `onChange`, and the connections it made to the value followed before are dropped.
    void onEachValue(std::function<QList<QMetaObject::Connection>(T &)> connectTo)
    {
        m_connectTo = std::move(connectTo);
    }

    // Takes the provider's current value and runs `onChange` now and at each change of its state.
    void follow()
    {
        QObject::disconnect(m_connection);
        dropEachValueConnections();
        m_value = m_watch.get();
        if (m_connectTo)
            m_eachValueConnections = m_connectTo(*m_value);
        m_connection = QObject::connect(m_value.get(), &StateNotifier::changed, m_context, [this] { m_onChange(); });
        m_onChange();
    }

    const std::shared_ptr<T> &value() const { return m_value; }

private:
    void dropEachValueConnections()
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_eachValueConnections))
            QObject::disconnect(connection);
        m_eachValueConnections.clear();
    }

    QObject *m_context;
    std::function<void()> m_onChange;
    ProviderWatch<T> m_watch;
    std::shared_ptr<T> m_value;
    QMetaObject::Connection m_connection;
    std::function<QList<QMetaObject::Connection>(T &)> m_connectTo;
    QList<QMetaObject::Connection> m_eachValueConnections;
};

} // namespace quorvel

#pragma once

// How a screen shows a watched state (a list controller, a summary): it keeps the provider's
// value alive, hears each change of its state, and follows the value when a change of session
// rebuilds it.

#include "core/di/app_container.h"
#include "core/di/async_state.h"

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
    ~FollowedState() { QObject::disconnect(m_connection); }

    // Takes the provider's current value and runs `onChange` now and at each change of its state.
    void follow()
    {
        QObject::disconnect(m_connection);
        m_value = m_watch.get();
        m_connection = QObject::connect(m_value.get(), &StateNotifier::changed, m_context, [this] { m_onChange(); });
        m_onChange();
    }

    const std::shared_ptr<T> &value() const { return m_value; }

private:
    QObject *m_context;
    std::function<void()> m_onChange;
    ProviderWatch<T> m_watch;
    std::shared_ptr<T> m_value;
    QMetaObject::Connection m_connection;
};

} // namespace quorvel

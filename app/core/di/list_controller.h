#pragma once

// The shape every list controller shares: a watched list that loads from a use case and that
// changes edit in place, each applied to the list as it stands when the change completes (so an
// item added while a delete waited is not lost).

#include "core/di/app_container.h"
#include "core/di/async_state.h"

#include <QList>

#include <functional>

namespace quorvel {

template<typename T>
class ListController : public AsyncState<QList<T>>
{
public:
    explicit ListController(AppContainer &container) : m_container(container) {}

protected:
    // The list as it stands now; empty while loading without earlier data or after a failed load.
    QList<T> currentList() const
    {
        const auto &state = this->state();
        return state.hasValue() ? state.value() : QList<T>();
    }

    void edit(const std::function<void(QList<T> &)> &change)
    {
        QList<T> list = currentList();
        change(list);
        this->setState(AsyncValue<QList<T>>::data(std::move(list)));
    }

    // The provider's current value; one that cannot be built (no backend client, no owner) is the
    // operation's failure.
    template<typename Failure, typename V>
    std::shared_ptr<V> readOrFail(const Provider<V> &provider, const QString &failure) const
    {
        try {
            return m_container.read(provider);
        } catch (...) {
            throw Failure(failure);
        }
    }

    // Loads the list with the use case of `provider` (called with no argument).
    template<typename Failure, typename UseCase>
    void loadWith(const Provider<UseCase> &provider, const QString &failure)
    {
        std::shared_ptr<UseCase> useCase;
        try {
            useCase = readOrFail<Failure>(provider, failure);
        } catch (...) {
            this->setState(this->state().toError(std::current_exception()));
            return;
        }
        this->load([useCase] { return (*useCase)(); });
    }

    AppContainer &m_container;
};

} // namespace quorvel

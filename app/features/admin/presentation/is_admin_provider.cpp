#include "features/admin/presentation/is_admin_provider.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "features/admin/data/admin_remote_data_source.h"

#include <QPointer>

namespace quorvel {

IsAdminNotifier::IsAdminNotifier(AppContainer &container)
    : m_container(container)
{ }

void IsAdminNotifier::setState(AsyncValue<bool> state)
{
    m_state = std::move(state);
    Q_EMIT changed();
}

void IsAdminNotifier::setOffline()
{
    ++m_generation;
    setState(AsyncValue<bool>::data(false));
}

void IsAdminNotifier::reload()
{
    const quint64 generation = ++m_generation;
    setState(m_state.toLoading());
    std::shared_ptr<AdminRemoteDataSource> source;
    try {
        source = m_container.read(adminRemoteDataSourceProvider);
    } catch (...) {
        setState(m_state.toError(std::current_exception()));
        return;
    }
    fireAndForget(
        ask(QPointer<IsAdminNotifier>(this), std::move(source), generation), QStringLiteral("isAdminProvider"));
}

QCoro::Task<> IsAdminNotifier::ask(
    QPointer<IsAdminNotifier> self, std::shared_ptr<AdminRemoteDataSource> source, quint64 generation)
{
    bool answer = false;
    std::exception_ptr failure;
    try {
        answer = co_await source->isCurrentUserAdmin();
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone, or asked again in the meantime: this answer is stale.
    if (!self || self->m_generation != generation)
        co_return;
    self->setState(failure ? self->m_state.toError(failure) : AsyncValue<bool>::data(answer));
}

const Provider<IsAdminNotifier> isAdminProvider("isAdminProvider", [](AppContainer &c) {
    auto notifier = std::make_shared<IsAdminNotifier>(c);
    if (watchDataMode(c) == DataMode::offline) {
        notifier->setOffline();
    } else {
        notifier->reload();
    }
    return notifier;
});

} // namespace quorvel

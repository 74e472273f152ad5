#include "features/admin/presentation/admin_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"

namespace quorvel {

const Provider<AdminRemoteDataSource> adminRemoteDataSourceProvider(
    "adminRemoteDataSourceProvider", [](AppContainer &c) {
        watchSignedInUser(c);
        return std::make_shared<AdminRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<AdminRepository> adminRepositoryProvider(
    "adminRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<AdminRepository> {
        return std::make_shared<AdminRepositoryImpl>(c.read(adminRemoteDataSourceProvider));
    });

IsAdminNotifier::IsAdminNotifier(AppContainer &container)
    : m_container(container)
{ }

void IsAdminNotifier::reload()
{
    std::shared_ptr<AdminRepository> repository;
    try {
        repository = m_container.read(adminRepositoryProvider);
    } catch (...) {
        setState(state().toError(std::current_exception()));
        return;
    }
    load([repository] { return repository->isCurrentUserAdmin(); });
}

const Provider<IsAdminNotifier> isAdminProvider(
    "isAdminProvider",
    [](AppContainer &c) {
        auto notifier = std::make_shared<IsAdminNotifier>(c);
        watchSignedInUser(c);
        if (watchDataMode(c) == DataMode::offline)
            notifier->setOffline();
        else
            notifier->reload();
        return notifier;
    },
    ProviderLifetime::autoDispose);

AdminLabsNotifier::AdminLabsNotifier(std::shared_ptr<AdminRepository> repository)
    : m_repository(std::move(repository))
{
    auto source = m_repository;
    load([source] { return source->listLabs(); });
}

const Provider<AdminLabsNotifier> adminLabsProvider("adminLabsProvider",
    [](AppContainer &c) { return std::make_shared<AdminLabsNotifier>(c.read(adminRepositoryProvider)); });

} // namespace quorvel

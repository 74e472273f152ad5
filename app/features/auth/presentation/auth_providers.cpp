#include "features/auth/presentation/auth_providers.h"

#include "core/config/supabase_bootstrap.h"
#include "features/auth/data/auth_repository_impl.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"

namespace quorvel {

const Provider<AuthRemoteDataSource> authRemoteDataSourceProvider("authRemoteDataSourceProvider",
    [](AppContainer &c) { return std::make_shared<AuthRemoteDataSource>(c.read(supabaseClientProvider)); });

const Provider<AuthRepository> authRepositoryProvider("authRepositoryProvider",
    [](AppContainer &c) { return std::make_shared<AuthRepositoryImpl>(c.read(authRemoteDataSourceProvider)); });

const Provider<LoginUseCase> loginUseCaseProvider("loginUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<LoginUseCase>(c.read(authRepositoryProvider)); });

const Provider<SignUpUseCase> signUpUseCaseProvider("signUpUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<SignUpUseCase>(c.read(authRepositoryProvider)); });

const Provider<ForgotPasswordUseCase> forgotPasswordUseCaseProvider("forgotPasswordUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<ForgotPasswordUseCase>(c.read(authRepositoryProvider)); });

const Provider<LogoutUseCase> logoutUseCaseProvider("logoutUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<LogoutUseCase>(c.read(authRepositoryProvider)); });

const Provider<OfflineSetupService> offlineSetupServiceProvider("offlineSetupServiceProvider", [](AppContainer &c) {
    AppContainer *container = &c;
    OfflineSetupService::FeatureAccess features;
    features.login = [container] { return container->read(loginUseCaseProvider); };
    features.logout = [container] { return container->read(logoutUseCaseProvider); };
    features.labProfileSeeding = [container] { return container->read(labProfileSeedingProvider); };
    return std::make_shared<OfflineSetupService>(c, std::move(features));
});

const Provider<SyncSignInService> syncSignInServiceProvider("syncSignInServiceProvider", [](AppContainer &c) {
    AppContainer *container = &c;
    SyncSignInService::FeatureAccess features;
    features.login = [container] { return container->read(loginUseCaseProvider); };
    features.logout = [container] { return container->read(logoutUseCaseProvider); };
    return std::make_shared<SyncSignInService>(c, std::move(features));
});

} // namespace quorvel

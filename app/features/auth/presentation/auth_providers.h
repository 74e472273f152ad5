#pragma once

#include "core/di/app_container.h"
#include "features/auth/data/auth_remote_data_source.h"
#include "features/auth/data/offline_setup_service.h"
#include "features/auth/data/sync_sign_in_service.h"
#include "features/auth/domain/auth_repository.h"
#include "features/auth/domain/auth_use_cases.h"

namespace quorvel {

extern const Provider<AuthRemoteDataSource> authRemoteDataSourceProvider;
// The account operations over the backend client; none depends on the data mode.
extern const Provider<AuthRepository> authRepositoryProvider;
extern const Provider<LoginUseCase> loginUseCaseProvider;
extern const Provider<SignUpUseCase> signUpUseCaseProvider;
extern const Provider<ForgotPasswordUseCase> forgotPasswordUseCaseProvider;
extern const Provider<LogoutUseCase> logoutUseCaseProvider;
// Turns this PC into an offline-mode PC for one lab.
extern const Provider<OfflineSetupService> offlineSetupServiceProvider;
// Renews an offline PC's sync access with one sign-in of the lab's account.
extern const Provider<SyncSignInService> syncSignInServiceProvider;

} // namespace quorvel

#include "features/support/presentation/support_providers.h"

#include "core/config/supabase_bootstrap.h"

namespace quorvel {

const Provider<SupportRemoteDataSource> supportRemoteDataSourceProvider("supportRemoteDataSourceProvider",
    [](AppContainer &c) { return std::make_shared<SupportRemoteDataSource>(c.read(supabaseClientProvider)); });

const Provider<SupportRepository> supportRepositoryProvider(
    "supportRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<SupportRepository> {
        return std::make_shared<SupportRepositoryImpl>(c.read(supportRemoteDataSourceProvider));
    });

const Provider<SubmitSupportRequestUseCase> submitSupportRequestUseCaseProvider("submitSupportRequestUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<SubmitSupportRequestUseCase>(c.read(supportRepositoryProvider)); });

} // namespace quorvel

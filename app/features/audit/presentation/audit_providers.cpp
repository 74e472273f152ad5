#include "features/audit/presentation/audit_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "core/di/lab_changes.h"
#include "features/audit/data/audit_log_remote_data_source.h"
#include "features/audit/data/audit_log_repository_impl.h"

namespace quorvel {

const Provider<AuditLogRemoteSource> auditLogRemoteDataSourceProvider(
    "auditLogRemoteDataSourceProvider", [](AppContainer &c) -> std::shared_ptr<AuditLogRemoteSource> {
        watchSignedInUser(c);
        return std::make_shared<AuditLogRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<AuditLogLocalDataSource> auditLogLocalDataSourceProvider(
    "auditLogLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<AuditLogLocalDataSource>(requireOfflineOwnerId(c), c.read(localDatabaseProvider));
    });

const Provider<AuditLogRepository> auditLogRepositoryProvider(
    "auditLogRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<AuditLogRepository> {
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<AuditLogLocalRepositoryImpl>(c.read(auditLogLocalDataSourceProvider));
        return std::make_shared<AuditLogRepositoryImpl>(c.read(auditLogRemoteDataSourceProvider));
    });

const Provider<LogAuditActionUseCase> logAuditActionUseCaseProvider("logAuditActionUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<LogAuditActionUseCase>(c.read(auditLogRepositoryProvider)); });

const Provider<GetAuditLogsUseCase> getAuditLogsUseCaseProvider("getAuditLogsUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<GetAuditLogsUseCase>(c.read(auditLogRepositoryProvider)); });

const Provider<AuditLogsState> auditLogsProvider(
    "auditLogsProvider",
    [](AppContainer &c) {
        auto state = std::make_shared<AuditLogsState>();
        std::shared_ptr<GetAuditLogsUseCase> useCase;
        try {
            useCase = c.read(getAuditLogsUseCaseProvider);
        } catch (...) {
            state->setState(
                AsyncValue<QList<AuditLogEntry>>::error(std::make_exception_ptr(AuditLogFailure(kAuditLoadFailed))));
            return state;
        }
        // A restore replaces the log: a screen that shows it reads it again, keeping it on show.
        AuditLogsState *shown = state.get();
        const auto read = [useCase, shown] { shown->load([useCase] { return (*useCase)(); }); };
        followLabChanges(shown, c, {}, read);
        read();
        return state;
    },
    ProviderLifetime::autoDispose);

void recordAudit(AppContainer &container, AuditAction action)
{
    try {
        container.read(logAuditActionUseCaseProvider)->record(std::move(action));
    } catch (...) {
        // No use case (no backend client yet, no owner): the action still stands.
    }
}

} // namespace quorvel

#pragma once

#include "core/di/app_container.h"
#include "features/audit/data/audit_log_data_sources.h"
#include "features/audit/domain/audit_use_cases.h"

namespace quorvel {

extern const Provider<AuditLogRemoteSource> auditLogRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<AuditLogLocalDataSource> auditLogLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<AuditLogRepository> auditLogRepositoryProvider;
extern const Provider<LogAuditActionUseCase> logAuditActionUseCaseProvider;
extern const Provider<GetAuditLogsUseCase> getAuditLogsUseCaseProvider;

// Records an entry without waiting; a failure, also one to obtain the use case, is dropped.
void recordAudit(AppContainer &container, AuditAction action);

} // namespace quorvel

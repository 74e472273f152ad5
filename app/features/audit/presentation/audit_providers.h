#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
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

// The lab's newest entries for the audit log screen. Dropped when no screen watches it, so each
// visit loads afresh; invalidating it loads again.
using AuditLogsState = AsyncState<QList<AuditLogEntry>>;
extern const Provider<AuditLogsState> auditLogsProvider;

// Records an entry without waiting; a failure, also one to obtain the use case, is dropped.
void recordAudit(AppContainer &container, AuditAction action);

} // namespace quorvel

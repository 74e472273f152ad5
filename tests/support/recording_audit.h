#pragma once

#include "core/di/app_container.h"
#include "features/audit/domain/audit_log_repository.h"
#include "features/audit/domain/audit_use_cases.h"
#include "features/audit/presentation/audit_providers.h"

#include <QList>

#include <memory>

namespace quorvel::test {

// Keeps every audit action it is given; with `fail` each write throws after being kept, with the
// failure the real stores throw.
class RecordingAuditRepository : public AuditLogRepository
{
public:
    QCoro::Task<> logAction(AuditAction action) override
    {
        actions.append(action);
        if (fail)
            throw AuditLogFailure(QStringLiteral("The audit store is unavailable."));
        co_return;
    }
    QCoro::Task<QList<AuditLogEntry>> getLogs() override { co_return {}; }

    QList<AuditAction> actions;
    bool fail = false;
};

// Puts `audit` behind the container's audit use case, whatever the data mode.
inline void recordAuditInto(AppContainer &container, std::shared_ptr<RecordingAuditRepository> audit)
{
    container.overrideWith(logAuditActionUseCaseProvider,
        [audit](AppContainer &) { return std::make_shared<LogAuditActionUseCase>(audit); });
}

} // namespace quorvel::test

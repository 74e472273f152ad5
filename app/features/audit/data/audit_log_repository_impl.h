#pragma once

#include "features/audit/data/audit_log_data_sources.h"
#include "features/audit/domain/audit_log_repository.h"

namespace quorvel {

// Online: rows of the backend's audit_logs.
class AuditLogRepositoryImpl final : public AuditLogRepository
{
public:
    explicit AuditLogRepositoryImpl(std::shared_ptr<AuditLogRemoteSource> source) : m_source(std::move(source)) {}

    QCoro::Task<> logAction(AuditAction action) override;
    QCoro::Task<QList<AuditLogEntry>> getLogs() override;

    static bool isUuid(const QString &text);

private:
    std::shared_ptr<AuditLogRemoteSource> m_source;
};

// Offline: rows of local_audit_logs, each with its outbox item. Writing never fails.
class AuditLogLocalRepositoryImpl final : public AuditLogRepository
{
public:
    explicit AuditLogLocalRepositoryImpl(std::shared_ptr<AuditLogLocalDataSource> source)
        : m_source(std::move(source))
    {
    }

    QCoro::Task<> logAction(AuditAction action) override;
    QCoro::Task<QList<AuditLogEntry>> getLogs() override;

private:
    std::shared_ptr<AuditLogLocalDataSource> m_source;
};

inline const QString kAuditLoadFailed = QStringLiteral("Unable to load the audit log right now. Please try again.");

} // namespace quorvel

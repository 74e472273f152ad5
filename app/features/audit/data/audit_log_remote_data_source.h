#pragma once

#include "core/backend/backend_client.h"
#include "features/audit/data/audit_log_data_sources.h"

namespace quorvel {

// audit_logs rows through the backend client, always scoped to the signed-in user.
class AuditLogRemoteDataSource final : public AuditLogRemoteSource
{
public:
    explicit AuditLogRemoteDataSource(std::shared_ptr<BackendClient> client) : m_client(std::move(client)) {}

    QCoro::Task<> insertLog(Json row) override;
    QCoro::Task<QList<Json>> fetchLogs() override;

    // The signed-in user; fails with AuditLogFailure without one, before any request.
    AuthUser requireUser() const;

private:
    std::shared_ptr<BackendClient> m_client;
};

} // namespace quorvel

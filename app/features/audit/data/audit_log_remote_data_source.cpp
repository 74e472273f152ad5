#include "features/audit/data/audit_log_remote_data_source.h"

#include "core/backend/backend_errors.h"

namespace quorvel {

AuthUser AuditLogRemoteDataSource::requireUser() const
{
    auto user = m_client->currentUser();
    if (!user || user->id.isEmpty())
        throw AuditLogFailure(QStringLiteral("No active session. Please log in again."));
    return *user;
}

QCoro::Task<> AuditLogRemoteDataSource::insertLog(Json row)
{
    const AuthUser user = requireUser();
    row["owner_id"] = user.id;
    row["performed_by_email"] = user.email.isEmpty() ? QStringLiteral("unknown") : user.email;
    const PostgrestQuery query = m_client->from(QStringLiteral("audit_logs")).insert(std::move(row));
    co_await query.execute();
}

QCoro::Task<QList<Json>> AuditLogRemoteDataSource::fetchLogs()
{
    const AuthUser user = requireUser();
    const PostgrestQuery query = m_client->from(QStringLiteral("audit_logs"))
                                     .select(QStringLiteral("*"))
                                     .eq(QStringLiteral("owner_id"), user.id)
                                     .order(QStringLiteral("created_at"), {.ascending = false})
                                     .limit(1000);
    try {
        QCoro::Task<QList<Json>> listing = query.rows();
        co_return co_await std::move(listing);
    } catch (const PostgrestError &e) {
        // The backend's own words reach the screen; a lost connection gets the fixed sentence.
        throw AuditLogFailure(e.message());
    }
}

} // namespace quorvel

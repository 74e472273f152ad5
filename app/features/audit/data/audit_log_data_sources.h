#pragma once

#include "core/async/clock.h"
#include "core/database/local_database.h"
#include "features/audit/domain/audit_log_entry.h"

#include <QList>

#include <memory>

namespace quorvel {

class SqlExecutor;

// What the online repository needs of the backend; implemented over the backend client.
class AuditLogRemoteSource
{
public:
    virtual ~AuditLogRemoteSource() = default;
    // Adds the owner and the performer to `row` and inserts it into audit_logs. Fails with
    // AuditLogFailure without a session, and with the backend's message when refused.
    virtual QCoro::Task<> insertLog(Json row) = 0;
    // The lab's newest rows, newest first, at most 1,000.
    virtual QCoro::Task<QList<Json>> fetchLogs() = 0;
};

// Offline audit rows, each stored together with its outbox item.
class AuditLogLocalDataSource
{
public:
    static constexpr const char *kAppVersion = "1.1.0";

    AuditLogLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
                            Clock &clock = Clock::system());
    virtual ~AuditLogLocalDataSource() = default;

    // One transaction: the row and, when the audit channel takes it, its outbox item. Throws
    // when the row cannot be stored (nothing is stored then).
    virtual QCoro::Task<> insertLog(AuditAction entry);
    virtual QCoro::Task<QList<Json>> fetchLogs();

    // What leaves the PC for one entry: no names of patients or staff, no invoice details.
    static Json syncPayload(const AuditAction &entry, const QString &actor, const QString &logId);

    const QString &ownerId() const { return m_ownerId; }

private:
    void queueForSync(SqlExecutor &executor, const AuditAction &entry, const QString &actor, const QString &logId);

    QString m_ownerId;
    std::shared_ptr<LocalDatabaseAccess> m_database;
    Clock &m_clock;
};

} // namespace quorvel

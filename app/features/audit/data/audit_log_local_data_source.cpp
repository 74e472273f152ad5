#include "core/database/local_id_generator.h"
#include "core/database/local_reads.h"
#include "core/database/sql_json.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/date_time.h"
#include "features/audit/data/audit_log_data_sources.h"

namespace quorvel {

namespace {

// Records whose descriptions may name a person or give billing details.
bool isPersonalRecordType(const QString &type)
{
    static const QStringList types{QStringLiteral("patient"), QStringLiteral("doctor"), QStringLiteral("technician"),
                                   QStringLiteral("invoice"), QStringLiteral("payment"), QStringLiteral("report")};
    return types.contains(type);
}

} // namespace

AuditLogLocalDataSource::AuditLogLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
                                                 Clock &clock)
    : m_ownerId(std::move(ownerId))
    , m_database(std::move(database))
    , m_clock(clock)
{
}

Json AuditLogLocalDataSource::syncPayload(const AuditAction &entry, const QString &actor, const QString &logId)
{
    Json payload = Json::object();
    payload["logId"] = logId;
    payload["action"] = entry.action;
    payload["actor"] = actor;
    payload["entityType"] = entry.entityType;
    if (entry.entityId)
        payload["entityId"] = *entry.entityId;
    if (entry.syncSummary)
        payload["description"] = *entry.syncSummary;
    else if (isPersonalRecordType(entry.entityType))
        payload["description"] = auditSyncLabel(entry.action);
    else
        payload["description"] = entry.description;
    payload["appVersion"] = kAppVersion;
    if (entry.metadata && entry.metadata->is_object() && !entry.metadata->empty())
        payload["metadata"] = *entry.metadata;
    return payload;
}

void AuditLogLocalDataSource::queueForSync(SqlExecutor &executor, const AuditAction &entry, const QString &actor,
                                           const QString &logId)
{
    // The result is not examined: a switched-off channel or a refused payload leaves the row alone.
    SyncOutbox::enqueue(executor, QStringLiteral("audit"), logId, QStringLiteral("audit_event"), SyncOp::event,
                        m_ownerId, syncPayload(entry, actor, logId));
}

QCoro::Task<> AuditLogLocalDataSource::insertLog(AuditAction entry)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const QString createdAt = toIsoUtc(m_clock.now());
    db->transaction([&](SqlTransaction &txn) {
        const auto profile = txn.queryFirst(
            QStringLiteral("select email from local_lab_profile where owner_id = ? limit 1"), {m_ownerId});
        const QString actor = profile ? profile->text(QStringLiteral("email")).value_or(QStringLiteral("unknown"))
                                      : QStringLiteral("unknown");
        const QString id = LocalIdGenerator::generate();
        SqlRow row;
        row.set(QStringLiteral("id"), id);
        row.set(QStringLiteral("owner_id"), m_ownerId);
        row.set(QStringLiteral("action"), entry.action);
        row.set(QStringLiteral("entity_type"), entry.entityType);
        row.set(QStringLiteral("entity_id"), entry.entityId);
        row.set(QStringLiteral("description"), entry.description);
        row.set(QStringLiteral("performed_by_email"), actor);
        row.set(QStringLiteral("metadata"),
                entry.metadata ? SqlValue(dumpJson(*entry.metadata)) : SqlValue());
        row.set(QStringLiteral("created_at"), createdAt);
        txn.insert(QStringLiteral("local_audit_logs"), row);
        try {
            queueForSync(txn, entry, actor, id);
        } catch (...) {
            StartupDiagnostics::log(QStringLiteral("AuditLogLocalDataSource: could not queue an entry for sync (%1)")
                                        .arg(errorTypeName(std::current_exception())));
        }
    });
}

QCoro::Task<QList<Json>> AuditLogLocalDataSource::fetchLogs()
{
    // Read on a worker, as the lists are: a thousand entries of a large lab's log are read and
    // converted without holding the window.
    QList<Json> out;
    const QString owner = m_ownerId;
    QCoro::Task<> reading = LocalReads::run(m_database, [&out, &owner](SqlExecutor &db) {
        const auto rows = db.query(
            QStringLiteral("select * from local_audit_logs where owner_id = ? order by created_at desc limit 1000"),
            {owner});
        out.reserve(qsizetype(rows.size()));
        for (const SqlRow &row : rows)
            out.append(sqlRowToJson(row));
    });
    co_await std::move(reading);
    co_return out;
}

} // namespace quorvel

#include "features/audit/data/audit_log_repository_impl.h"

#include "core/async/on_worker.h"
#include "core/backend/repository_failures.h"

#include <QRegularExpression>

#include <functional>

namespace quorvel {

namespace {

QCoro::Task<QList<AuditLogEntry>> entriesOf(std::function<QCoro::Task<QList<Json>>()> fetch)
{
    QCoro::Task<QList<Json>> reading = fetch();
    QList<Json> rows = co_await std::move(reading);
    // A thousand rows are turned into entries on a worker, the list handed over whole.
    QCoro::Task<QList<AuditLogEntry>> converting = convertOnWorker(std::move(rows), &AuditLogEntry::fromRow);
    co_return co_await std::move(converting);
}

// The entries of the rows `fetch` reads. Any failure but the repository's own becomes the load
// sentence, online too.
QCoro::Task<QList<AuditLogEntry>> loadEntries(
    std::function<QCoro::Task<QList<Json>>()> fetch, RepositoryOperation where, bool online)
{
    return guardRepository<AuditLogFailure>(
        entriesOf(std::move(fetch)), where, kAuditLoadFailed, online, BackendMessages::replaced);
}

} // namespace

bool AuditLogRepositoryImpl::isUuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

QCoro::Task<> AuditLogRepositoryImpl::logAction(AuditAction action)
{
    Json row = Json::object();
    row["action"] = action.action;
    row["entity_type"] = action.entityType;
    // The column holds record ids only; a channel name or other text is left out.
    row["entity_id"] = action.entityId && isUuid(*action.entityId) ? Json(*action.entityId) : Json(nullptr);
    row["description"] = action.description;
    if (action.metadata)
        row["metadata"] = *action.metadata;
    co_await m_source->insertLog(std::move(row));
}

QCoro::Task<QList<AuditLogEntry>> AuditLogRepositoryImpl::getLogs()
{
    const RepositoryOperation where {"AuditLogRepositoryImpl", "getLogs"};
    QCoro::Task<QList<AuditLogEntry>> load = loadEntries([this] { return m_source->fetchLogs(); }, where, true);
    co_return co_await std::move(load);
}

QCoro::Task<> AuditLogLocalRepositoryImpl::logAction(AuditAction action)
{
    try {
        co_await m_source->insertLog(std::move(action));
    } catch (...) {
        // Not the caller's failure: the action it records has happened.
        logRepositoryFailure({"AuditLogLocalRepositoryImpl", "logAction"}, std::current_exception(), false);
    }
}

QCoro::Task<QList<AuditLogEntry>> AuditLogLocalRepositoryImpl::getLogs()
{
    const RepositoryOperation where {"AuditLogLocalRepositoryImpl", "getLogs"};
    QCoro::Task<QList<AuditLogEntry>> load = loadEntries([this] { return m_source->fetchLogs(); }, where, false);
    co_return co_await std::move(load);
}

} // namespace quorvel

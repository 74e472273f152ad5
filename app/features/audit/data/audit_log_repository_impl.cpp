#include "features/audit/data/audit_log_repository_impl.h"

#include <QDebug>
#include <QRegularExpression>

#include <functional>

namespace quorvel {

namespace {

// The entries of the rows `fetch` reads; any failure but the repository's own becomes the
// load sentence.
QCoro::Task<QList<AuditLogEntry>> loadEntries(std::function<QCoro::Task<std::vector<Json>>()> fetch)
{
    try {
        QCoro::Task<std::vector<Json>> reading = fetch();
        const std::vector<Json> rows = co_await std::move(reading);
        QList<AuditLogEntry> entries;
        entries.reserve(qsizetype(rows.size()));
        for (const Json &row : rows)
            entries.append(AuditLogEntry::fromRow(row));
        co_return entries;
    } catch (const AuditLogFailure &) {
        throw;
    } catch (...) {
        throw AuditLogFailure(kAuditLoadFailed);
    }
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
    QCoro::Task<QList<AuditLogEntry>> load = loadEntries([this] { return m_source->fetchLogs(); });
    co_return co_await std::move(load);
}

QCoro::Task<> AuditLogLocalRepositoryImpl::logAction(AuditAction action)
{
    try {
        co_await m_source->insertLog(std::move(action));
    } catch (...) {
        qDebug().noquote() << "AuditLogLocalRepositoryImpl.logAction failed (non-fatal):"
                           << describeError(std::current_exception());
    }
}

QCoro::Task<QList<AuditLogEntry>> AuditLogLocalRepositoryImpl::getLogs()
{
    QCoro::Task<QList<AuditLogEntry>> load = loadEntries([this] { return m_source->fetchLogs(); });
    co_return co_await std::move(load);
}

} // namespace quorvel

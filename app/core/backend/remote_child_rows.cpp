#include "core/backend/remote_child_rows.h"

#include "core/async/settled.h"
#include "core/backend/postgrest_query.h"

namespace quorvel {

namespace {

const QString kOwner = QStringLiteral("owner_id");

Json idsIn(const Json &rows)
{
    Json ids = Json::array();
    if (rows.is_array()) {
        for (const Json &row : rows)
            ids.push_back(row.at("id"));
    }
    return ids;
}

} // namespace

RemoteChildRows::RemoteChildRows(std::shared_ptr<BackendClient> client, QString table, QString parentColumn)
    : m_client(std::move(client))
    , m_table(std::move(table))
    , m_parentColumn(std::move(parentColumn))
{ }

QCoro::Task<Json> RemoteChildRows::insert(QString parentId, QString userId, QList<Json> rows) const
{
    if (rows.isEmpty())
        co_return Json::array();
    Json batch = Json::array();
    for (Json row : rows) {
        row[m_parentColumn.toStdString()] = parentId;
        row["owner_id"] = userId;
        batch.push_back(std::move(row));
    }
    const PostgrestQuery query = m_client->from(m_table).insert(std::move(batch)).select(QStringLiteral("id"));
    QCoro::Task<Json> run = query.execute();
    co_return idsIn(co_await std::move(run));
}

QCoro::Task<> RemoteChildRows::removeIds(QString parentId, QString userId, Json ids) const
{
    const PostgrestQuery query = m_client->from(m_table)
                                     .remove()
                                     .eq(kOwner, userId)
                                     .eq(m_parentColumn, parentId)
                                     .in(QStringLiteral("id"), ids);
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run);
}

QCoro::Task<> RemoteChildRows::replace(QString parentId, QString userId, QList<Json> rows) const
{
    const PostgrestQuery old
        = m_client->from(m_table).select(QStringLiteral("id")).eq(kOwner, userId).eq(m_parentColumn, parentId);
    QCoro::Task<Json> readOld = old.execute();
    const Json oldIds = idsIn(co_await std::move(readOld));
    QCoro::Task<Json> insertNew = insert(parentId, userId, std::move(rows));
    const Json newIds = co_await std::move(insertNew);
    if (oldIds.empty())
        co_return;
    const Settled<void> removed = co_await settled(removeIds(parentId, userId, oldIds));
    if (removed)
        co_return;
    if (!newIds.empty()) {
        try {
            QCoro::Task<> takeBack = removeIds(parentId, userId, newIds);
            co_await std::move(takeBack);
        } catch (...) {
            // Both sets stay until the next save replaces them; the caller hears the failure below.
        }
    }
    std::rethrow_exception(removed.error());
}

} // namespace quorvel

#include "core/backend/remote_owned_table.h"

#include "core/utils/date_time.h"

namespace quorvel {

PostgrestQuery RemoteOwnedTable::mine(const QString &columns) const
{
    return m_client->from(m_options.table).select(columns).eq(QStringLiteral("owner_id"), requireUserId());
}

QCoro::Task<QList<Json>> RemoteOwnedTable::fetchAll() const
{
    return fetch(mine());
}

QCoro::Task<QList<Json>> RemoteOwnedTable::fetch(PostgrestQuery narrowed) const
{
    const PostgrestQuery query = narrowed.order(m_options.orderColumn, OrderOptions {m_options.ascending});
    QCoro::Task<QList<Json>> listing = query.rows();
    co_return co_await std::move(listing);
}

QCoro::Task<Json> RemoteOwnedTable::insert(Json row) const
{
    row["owner_id"] = requireUserId();
    const PostgrestQuery query = m_client->from(m_options.table).insert(std::move(row)).select();
    QCoro::Task<Json> run = query.single();
    co_return co_await std::move(run);
}

QCoro::Task<Json> RemoteOwnedTable::update(QString id, Json row) const
{
    const QString userId = requireUserId();
    if (m_options.setsUpdatedAt)
        row["updated_at"] = toIsoUtc(m_client->clock().now());
    const PostgrestQuery query = m_client->from(m_options.table)
                                     .update(std::move(row))
                                     .eq(QStringLiteral("id"), id)
                                     .eq(QStringLiteral("owner_id"), userId)
                                     .select();
    QCoro::Task<Json> run = query.single();
    co_return co_await std::move(run);
}

QCoro::Task<> RemoteOwnedTable::remove(QString id) const
{
    const QString userId = requireUserId();
    const PostgrestQuery query
        = m_client->from(m_options.table).remove().eq(QStringLiteral("id"), id).eq(QStringLiteral("owner_id"), userId);
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run);
}

} // namespace quorvel

#include "core/database/local_owned_table.h"

#include "core/database/local_id_generator.h"
#include "core/database/local_reads.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"

#include <stdexcept>

namespace quorvel {

LocalOwnedTable::LocalOwnedTable(
    Options options, QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_options(std::move(options))
    , m_ownerId(std::move(ownerId))
    , m_database(std::move(database))
    , m_clock(clock)
{
}

QString LocalOwnedTable::now() const
{
    return toIsoUtc(m_clock.now());
}

Json LocalOwnedTable::requireRow(SqlExecutor &db, const QString &id) const
{
    const auto row = db.queryFirst(
        QStringLiteral("select * from %1 where id = ? and owner_id = ? limit 1").arg(m_options.table), {id, m_ownerId});
    if (!row)
        throw std::runtime_error(m_options.table.toStdString() + " row missing for " + id.toStdString());
    return sqlRowToJson(*row);
}

QCoro::Task<QList<Json>> LocalOwnedTable::fetchAll()
{
    // Read off the UI thread: a lab's years of expenses or stock are a long list.
    const QString sql
        = QStringLiteral("select * from %1 where owner_id = ? order by %2").arg(m_options.table, m_options.orderBy);
    QList<Json> out;
    QCoro::Task<> reading = LocalReads::run(m_database, [sql, owner = m_ownerId, &out](SqlExecutor &db) {
        const auto rows = db.query(sql, {owner});
        out.reserve(qsizetype(rows.size()));
        for (const SqlRow &row : rows)
            out.append(sqlRowToJson(row));
    });
    co_await std::move(reading);
    co_return out;
}

Json LocalOwnedTable::insertIn(SqlExecutor &db, Json row, const QString &time) const
{
    SqlRow values = jsonObjectToSqlRow(row, m_options.dataColumns);
    const QString id = LocalIdGenerator::generate();
    values.set(QStringLiteral("id"), id);
    values.set(QStringLiteral("owner_id"), m_ownerId);
    values.set(QStringLiteral("created_at"), time);
    if (m_options.hasUpdatedAt)
        values.set(QStringLiteral("updated_at"), time);
    db.insert(m_options.table, values);
    return requireRow(db, id);
}

Json LocalOwnedTable::updateIn(SqlExecutor &db, const QString &id, Json row, const QString &time) const
{
    SqlRow values = jsonObjectToSqlRow(row, m_options.dataColumns);
    if (m_options.hasUpdatedAt)
        values.set(QStringLiteral("updated_at"), time);
    // Another owner's row, or one deleted meanwhile, is not this owner's to change.
    if (db.update(m_options.table, values, QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId}) != 1)
        throw std::runtime_error("no " + m_options.table.toStdString() + " row " + id.toStdString() + " to update");
    return requireRow(db, id);
}

QCoro::Task<Json> LocalOwnedTable::insert(Json row)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const QString time = now();
    co_return db->transaction([&](SqlTransaction &txn) { return insertIn(txn, std::move(row), time); });
}

QCoro::Task<Json> LocalOwnedTable::update(QString id, Json row)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const QString time = now();
    co_return db->transaction([&](SqlTransaction &txn) { return updateIn(txn, id, std::move(row), time); });
}

QCoro::Task<> LocalOwnedTable::remove(QString id)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    db->remove(m_options.table, QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId});
}

} // namespace quorvel

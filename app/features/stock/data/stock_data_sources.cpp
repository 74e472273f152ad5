#include "features/stock/data/stock_data_sources.h"

#include "core/backend/postgrest_query.h"
#include "core/database/local_id_generator.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"

#include <stdexcept>

namespace quorvel {

namespace {

const QString kLocalTable = QStringLiteral("local_stock_items");
const QString kRemoteTable = QStringLiteral("lab_stock_items");
const std::set<std::string> kColumns {"item_name", "category", "quantity", "unit", "minimum_stock_level", "expiry_date"};

} // namespace

// ---- local ----------------------------------------------------------------------------------

StockLocalDataSource::StockLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_ownerId(std::move(ownerId))
    , m_database(std::move(database))
    , m_clock(clock)
{
}

Json StockLocalDataSource::requireRow(SqlExecutor &db, const QString &id) const
{
    const auto row = db.queryFirst(
        QStringLiteral("select * from local_stock_items where id = ? and owner_id = ? limit 1"), {id, m_ownerId});
    if (!row)
        throw std::runtime_error("local_stock_items row missing for " + id.toStdString());
    return sqlRowToJson(*row);
}

QCoro::Task<QList<Json>> StockLocalDataSource::fetchStockItems()
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const auto rows = db->query(
        QStringLiteral("select * from local_stock_items where owner_id = ? order by item_name asc"), {m_ownerId});
    QList<Json> out;
    out.reserve(int(rows.size()));
    for (const SqlRow &row : rows)
        out.append(sqlRowToJson(row));
    co_return out;
}

QCoro::Task<Json> StockLocalDataSource::insertStockItem(Json row)
{
    SqlRow values = jsonObjectToSqlRow(row, kColumns);
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const QString id = LocalIdGenerator::generate();
    const QString time = toIsoUtc(m_clock.now());
    values.set(QStringLiteral("id"), id);
    values.set(QStringLiteral("owner_id"), m_ownerId);
    values.set(QStringLiteral("created_at"), time);
    values.set(QStringLiteral("updated_at"), time);
    co_return db->transaction([&](SqlTransaction &txn) {
        txn.insert(kLocalTable, values);
        return requireRow(txn, id);
    });
}

QCoro::Task<Json> StockLocalDataSource::updateStockItem(QString id, Json row)
{
    SqlRow values = jsonObjectToSqlRow(row, kColumns);
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    values.set(QStringLiteral("updated_at"), toIsoUtc(m_clock.now()));
    co_return db->transaction([&](SqlTransaction &txn) {
        if (txn.update(kLocalTable, values, QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId}) != 1)
            throw std::runtime_error("no local_stock_items row " + id.toStdString() + " to update");
        return requireRow(txn, id);
    });
}

QCoro::Task<> StockLocalDataSource::deleteStockItem(QString id)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    db->remove(kLocalTable, QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId});
}

// ---- remote ---------------------------------------------------------------------------------

QCoro::Task<QList<Json>> StockRemoteDataSource::fetchStockItems()
{
    const QString userId = m_client->requireUserId();
    const PostgrestQuery query
        = m_client->from(kRemoteTable).select().eq(QStringLiteral("owner_id"), userId).order(QStringLiteral("item_name"));
    QCoro::Task<Json> run = query.execute();
    const Json rows = co_await std::move(run);
    QList<Json> out;
    for (const Json &row : rows)
        out.append(row);
    co_return out;
}

QCoro::Task<Json> StockRemoteDataSource::insertStockItem(Json row)
{
    const QString userId = m_client->requireUserId();
    row["owner_id"] = userId;
    const PostgrestQuery query = m_client->from(kRemoteTable).insert(std::move(row)).select();
    QCoro::Task<Json> run = query.single();
    co_return co_await std::move(run);
}

QCoro::Task<Json> StockRemoteDataSource::updateStockItem(QString id, Json row)
{
    const QString userId = m_client->requireUserId();
    row["updated_at"] = toIsoUtc(m_client->clock().now());
    const PostgrestQuery query = m_client->from(kRemoteTable)
                                     .update(std::move(row))
                                     .eq(QStringLiteral("id"), id)
                                     .eq(QStringLiteral("owner_id"), userId)
                                     .select();
    QCoro::Task<Json> run = query.single();
    co_return co_await std::move(run);
}

QCoro::Task<> StockRemoteDataSource::deleteStockItem(QString id)
{
    const QString userId = m_client->requireUserId();
    const PostgrestQuery query
        = m_client->from(kRemoteTable).remove().eq(QStringLiteral("id"), id).eq(QStringLiteral("owner_id"), userId);
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run);
}

} // namespace quorvel

#pragma once

#include "core/async/clock.h"
#include "core/backend/remote_owned_table.h"
#include "core/database/local_owned_table.h"

namespace quorvel {

// The owner's rows of local_stock_items, by item name (the database's own order).
class StockLocalDataSource
{
public:
    // The table and the columns a row map may hold (the schema-parity test reads them too).
    static const LocalOwnedTable::Options &tableOptions();
    StockLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock = Clock::system());
    virtual ~StockLocalDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchStockItems() { return m_table.fetchAll(); }
    virtual QCoro::Task<Json> insertStockItem(Json row) { return m_table.insert(std::move(row)); }
    // Fails, changing nothing, when the owner has no item with this id.
    virtual QCoro::Task<Json> updateStockItem(QString id, Json row) { return m_table.update(std::move(id), std::move(row)); }
    virtual QCoro::Task<> deleteStockItem(QString id) { return m_table.remove(std::move(id)); }

private:
    LocalOwnedTable m_table;
};

// The signed-in lab's rows of lab_stock_items. Nothing is sent without a signed-in user.
class StockRemoteDataSource
{
public:
    explicit StockRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~StockRemoteDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchStockItems() { return m_table.fetchAll(); }
    virtual QCoro::Task<Json> insertStockItem(Json row) { return m_table.insert(std::move(row)); }
    virtual QCoro::Task<Json> updateStockItem(QString id, Json row) { return m_table.update(std::move(id), std::move(row)); }
    virtual QCoro::Task<> deleteStockItem(QString id) { return m_table.remove(std::move(id)); }

private:
    RemoteOwnedTable m_table;
};

} // namespace quorvel

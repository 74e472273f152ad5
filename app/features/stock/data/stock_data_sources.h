#pragma once

#include "core/async/clock.h"
#include "core/backend/backend_client.h"
#include "core/database/local_database.h"
#include "core/utils/json.h"

#include <QList>

#include <memory>

namespace quorvel {

// The owner's rows of local_stock_items, by item name (the database's own order).
class StockLocalDataSource
{
public:
    StockLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock = Clock::system());
    virtual ~StockLocalDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchStockItems();
    virtual QCoro::Task<Json> insertStockItem(Json row);
    // Fails, changing nothing, when the owner has no item with this id.
    virtual QCoro::Task<Json> updateStockItem(QString id, Json row);
    virtual QCoro::Task<> deleteStockItem(QString id);

private:
    Json requireRow(SqlExecutor &db, const QString &id) const;

    QString m_ownerId;
    std::shared_ptr<LocalDatabaseAccess> m_database;
    Clock &m_clock;
};

// The signed-in lab's rows of lab_stock_items. Nothing is sent without a signed-in user.
class StockRemoteDataSource
{
public:
    explicit StockRemoteDataSource(std::shared_ptr<BackendClient> client) : m_client(std::move(client)) {}
    virtual ~StockRemoteDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchStockItems();
    virtual QCoro::Task<Json> insertStockItem(Json row);
    virtual QCoro::Task<Json> updateStockItem(QString id, Json row);
    virtual QCoro::Task<> deleteStockItem(QString id);

protected:
    StockRemoteDataSource() = default; // for fakes

private:
    std::shared_ptr<BackendClient> m_client;
};

} // namespace quorvel

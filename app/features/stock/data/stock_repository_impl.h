#pragma once

#include "features/stock/data/stock_data_sources.h"
#include "features/stock/domain/stock_repository.h"

namespace quorvel {

namespace stock_rows {
// Exactly the six data columns; an absent category or expiry date is written as null.
Json formDataToMap(const StockItemFormData &data);
// Throws when a column is missing or of the wrong kind.
StockItem stockItemFromRow(const Json &row);
} // namespace stock_rows

// Online: lab_stock_items through the backend client.
class StockRepositoryImpl final : public StockRepository
{
public:
    explicit StockRepositoryImpl(std::shared_ptr<StockRemoteDataSource> source) : m_source(std::move(source)) {}

    QCoro::Task<QList<StockItem>> getStockItems() override;
    QCoro::Task<StockItem> addStockItem(StockItemFormData data) override;
    QCoro::Task<StockItem> updateStockItem(QString id, StockItemFormData data) override;
    QCoro::Task<> deleteStockItem(QString id) override;

private:
    std::shared_ptr<StockRemoteDataSource> m_source;
};

// Offline: local_stock_items.
class StockLocalRepositoryImpl final : public StockRepository
{
public:
    explicit StockLocalRepositoryImpl(std::shared_ptr<StockLocalDataSource> source) : m_source(std::move(source)) {}

    QCoro::Task<QList<StockItem>> getStockItems() override;
    QCoro::Task<StockItem> addStockItem(StockItemFormData data) override;
    QCoro::Task<StockItem> updateStockItem(QString id, StockItemFormData data) override;
    QCoro::Task<> deleteStockItem(QString id) override;

private:
    std::shared_ptr<StockLocalDataSource> m_source;
};

} // namespace quorvel

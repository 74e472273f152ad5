#pragma once

#include "core/async/keep_alive.h"
#include "features/stock/domain/stock_item.h"

#include <QList>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The lab's stock in one data mode. Every operation fails only with a StockFailure.
class StockRepository
{
public:
    virtual ~StockRepository() = default;
    virtual QCoro::Task<QList<StockItem>> getStockItems() = 0;
    virtual QCoro::Task<StockItem> addStockItem(StockItemFormData data) = 0;
    virtual QCoro::Task<StockItem> updateStockItem(QString id, StockItemFormData data) = 0;
    virtual QCoro::Task<> deleteStockItem(QString id) = 0;
};

// One use case per operation; each keeps its repository alive until its call ends.
class GetStockItemsUseCase
{
public:
    explicit GetStockItemsUseCase(std::shared_ptr<StockRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<QList<StockItem>> operator()()
    {
        return callKeepingAlive(m_repository, &StockRepository::getStockItems);
    }

private:
    std::shared_ptr<StockRepository> m_repository;
};

class AddStockItemUseCase
{
public:
    explicit AddStockItemUseCase(std::shared_ptr<StockRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<StockItem> operator()(StockItemFormData data)
    {
        return callKeepingAlive(m_repository, &StockRepository::addStockItem, std::move(data));
    }

private:
    std::shared_ptr<StockRepository> m_repository;
};

class UpdateStockItemUseCase
{
public:
    explicit UpdateStockItemUseCase(std::shared_ptr<StockRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<StockItem> operator()(QString id, StockItemFormData data)
    {
        return callKeepingAlive(m_repository, &StockRepository::updateStockItem, std::move(id), std::move(data));
    }

private:
    std::shared_ptr<StockRepository> m_repository;
};

class DeleteStockItemUseCase
{
public:
    explicit DeleteStockItemUseCase(std::shared_ptr<StockRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<> operator()(QString id)
    {
        return callKeepingAlive(m_repository, &StockRepository::deleteStockItem, std::move(id));
    }

private:
    std::shared_ptr<StockRepository> m_repository;
};

} // namespace quorvel

#include "features/stock/data/stock_repository_impl.h"

#include "core/backend/repository_failures.h"
#include "core/utils/row_fields.h"

#include <stdexcept>

namespace quorvel {

namespace stock_rows {

using namespace row_fields;

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

} // namespace

Json formDataToMap(const StockItemFormData &data)
{
    Json row = Json::object();
    row["item_name"] = data.itemName;
    row["category"] = data.category ? Json(*data.category) : Json(nullptr);
    row["quantity"] = data.quantity;
    row["unit"] = data.unit;
    row["minimum_stock_level"] = data.minimumStockLevel;
    row["expiry_date"] = data.expiryDate ? Json(data.expiryDate->toString(kDateFormat)) : Json(nullptr);
    return row;
}

StockItem stockItemFromRow(const Json &row)
{
    if (!row.is_object())
        throw std::runtime_error("a stock row is not an object");
    StockItem item;
    item.id = text(row, "id");
    item.itemName = text(row, "item_name");
    item.category = textOrNone(row, "category");
    item.quantity = number(row, "quantity");
    item.unit = text(row, "unit");
    item.minimumStockLevel = number(row, "minimum_stock_level");
    if (const auto expiry = textOrNone(row, "expiry_date")) {
        // A calendar date; a stored date-time keeps only its date part.
        const QDate date = QDate::fromString(expiry->left(10), kDateFormat);
        if (!date.isValid())
            throw std::runtime_error("expiry_date is not a date");
        item.expiryDate = date;
    }
    time(row, "created_at");
    time(row, "updated_at");
    return item;
}

} // namespace stock_rows

namespace {

QList<StockItem> itemsFromRows(const QList<Json> &rows)
{
    QList<StockItem> items;
    items.reserve(rows.size());
    for (const Json &row : rows)
        items.append(stock_rows::stockItemFromRow(row));
    return items;
}

// The same four operations over either data source.
template<typename Source>
QCoro::Task<QList<StockItem>> load(std::shared_ptr<Source> source)
{
    QCoro::Task<QList<Json>> fetch = source->fetchStockItems();
    co_return itemsFromRows(co_await std::move(fetch));
}

template<typename Source>
QCoro::Task<StockItem> add(std::shared_ptr<Source> source, StockItemFormData data)
{
    QCoro::Task<Json> insert = source->insertStockItem(stock_rows::formDataToMap(data));
    co_return stock_rows::stockItemFromRow(co_await std::move(insert));
}

template<typename Source>
QCoro::Task<StockItem> update(std::shared_ptr<Source> source, QString id, StockItemFormData data)
{
    QCoro::Task<Json> write = source->updateStockItem(std::move(id), stock_rows::formDataToMap(data));
    co_return stock_rows::stockItemFromRow(co_await std::move(write));
}

template<typename Source>
QCoro::Task<> remove(std::shared_ptr<Source> source, QString id)
{
    QCoro::Task<> work = source->deleteStockItem(std::move(id));
    co_await std::move(work);
}

} // namespace

QCoro::Task<QList<StockItem>> StockRepositoryImpl::getStockItems()
{
    return guardRepository<StockFailure>(
        load(m_source), {"StockRepositoryImpl", "getStockItems"}, stock_failure::kLoad, true);
}

QCoro::Task<StockItem> StockRepositoryImpl::addStockItem(StockItemFormData data)
{
    return guardRepository<StockFailure>(
        add(m_source, std::move(data)), {"StockRepositoryImpl", "addStockItem"}, stock_failure::kAdd, true);
}

QCoro::Task<StockItem> StockRepositoryImpl::updateStockItem(QString id, StockItemFormData data)
{
    return guardRepository<StockFailure>(update(m_source, std::move(id), std::move(data)),
        {"StockRepositoryImpl", "updateStockItem"}, stock_failure::kUpdate, true);
}

QCoro::Task<> StockRepositoryImpl::deleteStockItem(QString id)
{
    return guardRepository<StockFailure>(
        remove(m_source, std::move(id)), {"StockRepositoryImpl", "deleteStockItem"}, stock_failure::kDelete, true);
}

QCoro::Task<QList<StockItem>> StockLocalRepositoryImpl::getStockItems()
{
    return guardRepository<StockFailure>(
        load(m_source), {"StockLocalRepositoryImpl", "getStockItems"}, stock_failure::kLoad, false);
}

QCoro::Task<StockItem> StockLocalRepositoryImpl::addStockItem(StockItemFormData data)
{
    return guardRepository<StockFailure>(
        add(m_source, std::move(data)), {"StockLocalRepositoryImpl", "addStockItem"}, stock_failure::kAdd, false);
}

QCoro::Task<StockItem> StockLocalRepositoryImpl::updateStockItem(QString id, StockItemFormData data)
{
    return guardRepository<StockFailure>(update(m_source, std::move(id), std::move(data)),
        {"StockLocalRepositoryImpl", "updateStockItem"}, stock_failure::kUpdate, false);
}

QCoro::Task<> StockLocalRepositoryImpl::deleteStockItem(QString id)
{
    return guardRepository<StockFailure>(remove(m_source, std::move(id)),
        {"StockLocalRepositoryImpl", "deleteStockItem"}, stock_failure::kDelete, false);
}

} // namespace quorvel

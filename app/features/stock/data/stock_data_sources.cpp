#include "features/stock/data/stock_data_sources.h"

namespace quorvel {

const LocalOwnedTable::Options &StockLocalDataSource::tableOptions()
{
    static const LocalOwnedTable::Options options {QStringLiteral("local_stock_items"),
        {"item_name", "category", "quantity", "unit", "minimum_stock_level", "expiry_date"},
        QStringLiteral("item_name asc")};
    return options;
}

StockLocalDataSource::StockLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_table(tableOptions(), std::move(ownerId), std::move(database), clock)
{
}

StockRemoteDataSource::StockRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_table(std::move(client), {QStringLiteral("lab_stock_items"), QStringLiteral("item_name")})
{
}

} // namespace quorvel

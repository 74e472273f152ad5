#include "features/expenses/data/expense_data_sources.h"

namespace quorvel {

const LocalOwnedTable::Options &ExpenseLocalDataSource::tableOptions()
{
    static const LocalOwnedTable::Options options {
        QStringLiteral("local_expenses"), {"amount", "category", "note", "spent_at"}, QStringLiteral("spent_at desc")};
    return options;
}

ExpenseLocalDataSource::ExpenseLocalDataSource(
    QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_table(tableOptions(), std::move(ownerId), std::move(database), clock)
{ }

ExpenseRemoteDataSource::ExpenseRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_table(std::move(client), {QStringLiteral("expenses"), QStringLiteral("spent_at"), false, false})
{ }

} // namespace quorvel

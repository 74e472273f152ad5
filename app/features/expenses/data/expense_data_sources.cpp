#include "features/expenses/data/expense_data_sources.h"

namespace quorvel {

ExpenseLocalDataSource::ExpenseLocalDataSource(
    QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_table(
        {QStringLiteral("local_expenses"), {"amount", "category", "note", "spent_at"}, QStringLiteral("spent_at desc")},
        std::move(ownerId), std::move(database), clock)
{ }

ExpenseRemoteDataSource::ExpenseRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_table(std::move(client), {QStringLiteral("expenses"), QStringLiteral("spent_at"), false, false})
{ }

} // namespace quorvel

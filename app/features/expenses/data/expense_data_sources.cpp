#include "features/expenses/data/expense_data_sources.h"

#include "core/database/local_reads.h"
#include "core/database/sql_json.h"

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

QCoro::Task<QList<Json>> ExpenseLocalDataSource::fetchExpensesSpent(QString from, QString to)
{
    // Times are stored in one canonical UTC form, so their texts order as the times do.
    QList<Json> out;
    QCoro::Task<> reading = LocalReads::run(m_table.database(), [&](SqlExecutor &db) {
        db.forEachRow(QStringLiteral("select * from local_expenses where owner_id = ? and spent_at >= ? and "
                                     "spent_at < ? order by spent_at desc"),
            {m_table.ownerId(), from, to}, [&out](const SqlRow &row) { out.append(sqlRowToJson(row)); });
    });
    co_await std::move(reading);
    co_return out;
}

QCoro::Task<QList<Json>> ExpenseRemoteDataSource::fetchExpensesSpent(QString from, QString to)
{
    // Newest spent first, the table's order.
    return m_table.fetch(m_table.mine().gte(QStringLiteral("spent_at"), from).lt(QStringLiteral("spent_at"), to));
}

ExpenseRemoteDataSource::ExpenseRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_table(std::move(client), {QStringLiteral("expenses"), QStringLiteral("spent_at"), false, false})
{ }

} // namespace quorvel

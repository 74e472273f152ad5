#pragma once

#include "core/async/clock.h"
#include "core/backend/remote_owned_table.h"
#include "core/database/local_owned_table.h"

namespace quorvel {

// The owner's rows of local_expenses, newest spent_at first.
class ExpenseLocalDataSource
{
public:
    // The table and the columns a row map may hold (the schema-parity test reads them too).
    static const LocalOwnedTable::Options &tableOptions();
    ExpenseLocalDataSource(
        QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock = Clock::system());
    virtual ~ExpenseLocalDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchExpenses() { return m_table.fetchAll(); }
    // Those spent in [from, to) (canonical UTC), in the same order.
    virtual QCoro::Task<QList<Json>> fetchExpensesSpent(QString from, QString to);
    // Adds id, owner and times; the stored row comes back.
    virtual QCoro::Task<Json> insertExpense(Json fields) { return m_table.insert(std::move(fields)); }
    virtual QCoro::Task<> deleteExpense(QString id) { return m_table.remove(std::move(id)); }

private:
    LocalOwnedTable m_table;
};

// The signed-in lab's rows of expenses. Nothing is sent without a signed-in user.
class ExpenseRemoteDataSource
{
public:
    explicit ExpenseRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~ExpenseRemoteDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchExpenses() { return m_table.fetchAll(); }
    // Those spent in [from, to), in the same order.
    virtual QCoro::Task<QList<Json>> fetchExpensesSpent(QString from, QString to);
    virtual QCoro::Task<Json> insertExpense(Json fields) { return m_table.insert(std::move(fields)); }
    virtual QCoro::Task<> deleteExpense(QString id) { return m_table.remove(std::move(id)); }

private:
    RemoteOwnedTable m_table;
};

} // namespace quorvel

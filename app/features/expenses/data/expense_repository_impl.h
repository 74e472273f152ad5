#pragma once

#include "core/utils/json.h"
#include "features/expenses/data/expense_data_sources.h"
#include "features/expenses/domain/expense.h"

namespace quorvel {

namespace expense_rows {
// amount, category, the trimmed note (null when blank) and spent_at in UTC.
Json toFields(const ExpenseFormData &data);
// Throws when a column is missing, of the wrong kind, or a time does not parse (created_at and
// updated_at included, though they are not kept).
Expense fromRow(const Json &row);
} // namespace expense_rows

// Online: the backend table expenses.
class ExpenseRepositoryImpl final : public ExpenseRepository
{
public:
    explicit ExpenseRepositoryImpl(std::shared_ptr<ExpenseRemoteDataSource> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<QList<Expense>> getExpenses() override;
    QCoro::Task<QList<Expense>> getExpensesSpent(QDateTime from, QDateTime to) override;
    QCoro::Task<Expense> createExpense(ExpenseFormData data) override;
    QCoro::Task<> deleteExpense(QString id) override;

private:
    std::shared_ptr<ExpenseRemoteDataSource> m_source;
};

// Offline: local_expenses.
class ExpenseLocalRepositoryImpl final : public ExpenseRepository
{
public:
    explicit ExpenseLocalRepositoryImpl(std::shared_ptr<ExpenseLocalDataSource> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<QList<Expense>> getExpenses() override;
    QCoro::Task<QList<Expense>> getExpensesSpent(QDateTime from, QDateTime to) override;
    QCoro::Task<Expense> createExpense(ExpenseFormData data) override;
    QCoro::Task<> deleteExpense(QString id) override;

private:
    std::shared_ptr<ExpenseLocalDataSource> m_source;
};

} // namespace quorvel

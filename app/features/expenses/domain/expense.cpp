#include "features/expenses/domain/expense.h"

namespace quorvel {

QCoro::Task<QList<Expense>> ExpenseRepository::getExpensesSpent(QDateTime from, QDateTime to)
{
    QCoro::Task<QList<Expense>> loading = getExpenses();
    QList<Expense> expenses = co_await std::move(loading);
    expenses.removeIf([&](const Expense &expense) { return !(expense.spentAt >= from && expense.spentAt < to); });
    co_return expenses;
}

} // namespace quorvel

#pragma once

#include "core/async/keep_alive.h"
#include "core/utils/errors.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Money the lab spent. Created once, never edited; it may be deleted.
struct Expense
{
    QString id;
    double amount = 0;
    QString category; // never empty
    std::optional<QString> note; // none rather than empty
    QDateTime spentAt;

    bool operator==(const Expense &) const = default;
};

// A new expense as the add-expense dialog entered it.
struct ExpenseFormData
{
    double amount = 0;
    QString category;
    std::optional<QString> note;
    QDateTime spentAt;

    bool operator==(const ExpenseFormData &) const = default;
};

class ExpenseFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace expense_failure {
inline const QString kLoad = QStringLiteral("Unable to load expenses right now. Please try again.");
inline const QString kCreate = QStringLiteral("Unable to save this expense right now. Please try again.");
inline const QString kDelete = QStringLiteral("Unable to delete this expense right now. Please try again.");
} // namespace expense_failure

// The lab's expenses in one data mode. Every operation fails only with an ExpenseFailure.
class ExpenseRepository
{
public:
    virtual ~ExpenseRepository() = default;
    // Newest spentAt first.
    virtual QCoro::Task<QList<Expense>> getExpenses() = 0;
    // Those of getExpenses() spent in [from, to), in its order. By default picked from
    // getExpenses(); a repository over a database asks for them alone.
    virtual QCoro::Task<QList<Expense>> getExpensesSpent(QDateTime from, QDateTime to);
    // The expense as stored.
    virtual QCoro::Task<Expense> createExpense(ExpenseFormData data) = 0;
    // An id that does not exist is no error.
    virtual QCoro::Task<> deleteExpense(QString id) = 0;
};

// One use case per operation; each keeps its repository alive until its call ends.
class GetExpensesSpentUseCase
{
public:
    explicit GetExpensesSpentUseCase(std::shared_ptr<ExpenseRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<QList<Expense>> operator()(QDateTime from, QDateTime to)
    {
        return callKeepingAlive(m_repository, &ExpenseRepository::getExpensesSpent, std::move(from), std::move(to));
    }

private:
    std::shared_ptr<ExpenseRepository> m_repository;
};

class CreateExpenseUseCase
{
public:
    explicit CreateExpenseUseCase(std::shared_ptr<ExpenseRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<Expense> operator()(ExpenseFormData data)
    {
        return callKeepingAlive(m_repository, &ExpenseRepository::createExpense, std::move(data));
    }

private:
    std::shared_ptr<ExpenseRepository> m_repository;
};

class DeleteExpenseUseCase
{
public:
    explicit DeleteExpenseUseCase(std::shared_ptr<ExpenseRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<> operator()(QString id)
    {
        return callKeepingAlive(m_repository, &ExpenseRepository::deleteExpense, std::move(id));
    }

private:
    std::shared_ptr<ExpenseRepository> m_repository;
};

} // namespace quorvel

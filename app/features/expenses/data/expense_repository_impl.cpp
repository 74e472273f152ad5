#include "features/expenses/data/expense_repository_impl.h"

#include "core/async/keep_alive.h"
#include "core/async/on_worker.h"
#include "core/backend/repository_failures.h"
#include "core/utils/date_time.h"
#include "core/utils/row_fields.h"

#include <stdexcept>

namespace quorvel {

namespace expense_rows {

using namespace row_fields;

Json toFields(const ExpenseFormData &data)
{
    Json row = Json::object();
    row["amount"] = data.amount;
    row["category"] = data.category;
    const QString note = data.note.value_or(QString()).trimmed();
    row["note"] = note.isEmpty() ? Json(nullptr) : Json(note);
    row["spent_at"] = toIsoUtc(data.spentAt);
    return row;
}

Expense fromRow(const Json &row)
{
    if (!row.is_object())
        throw std::runtime_error("an expense row is not an object");
    Expense expense;
    expense.id = text(row, "id");
    expense.amount = number(row, "amount");
    expense.category = text(row, "category");
    expense.note = textOrNone(row, "note");
    expense.spentAt = time(row, "spent_at");
    time(row, "created_at");
    time(row, "updated_at");
    return expense;
}

} // namespace expense_rows

namespace {

// The same three operations over either data source. A span's thousands of rows are turned into
// expenses on a worker.
QCoro::Task<QList<Expense>> mapped(QCoro::Task<QList<Json>> fetch)
{
    QList<Json> rows = co_await std::move(fetch);
    QCoro::Task<QList<Expense>> converting = convertOnWorker(std::move(rows), &expense_rows::fromRow);
    co_return co_await std::move(converting);
}

template<typename Source>
QCoro::Task<QList<Expense>> load(std::shared_ptr<Source> source)
{
    return mapped(callKeepingAlive(source, &Source::fetchExpenses));
}

template<typename Source>
QCoro::Task<QList<Expense>> loadSpent(std::shared_ptr<Source> source, QDateTime from, QDateTime to)
{
    return mapped(callKeepingAlive(source, &Source::fetchExpensesSpent, toIsoUtc(from), toIsoUtc(to)));
}

template<typename Source>
QCoro::Task<Expense> create(std::shared_ptr<Source> source, ExpenseFormData data)
{
    QCoro::Task<Json> insert = source->insertExpense(expense_rows::toFields(data));
    co_return expense_rows::fromRow(co_await std::move(insert));
}

template<typename Source>
QCoro::Task<> remove(std::shared_ptr<Source> source, QString id)
{
    QCoro::Task<> work = source->deleteExpense(std::move(id));
    co_await std::move(work);
}

} // namespace

QCoro::Task<QList<Expense>> ExpenseRepositoryImpl::getExpenses()
{
    return guardRepository<ExpenseFailure>(
        load(m_source), {"ExpenseRepositoryImpl", "getExpenses"}, expense_failure::kLoad, true);
}

QCoro::Task<QList<Expense>> ExpenseRepositoryImpl::getExpensesSpent(QDateTime from, QDateTime to)
{
    return guardRepository<ExpenseFailure>(loadSpent(m_source, std::move(from), std::move(to)),
        {"ExpenseRepositoryImpl", "getExpensesSpent"}, expense_failure::kLoad, true);
}

QCoro::Task<Expense> ExpenseRepositoryImpl::createExpense(ExpenseFormData data)
{
    return guardRepository<ExpenseFailure>(
        create(m_source, std::move(data)), {"ExpenseRepositoryImpl", "createExpense"}, expense_failure::kCreate, true);
}

QCoro::Task<> ExpenseRepositoryImpl::deleteExpense(QString id)
{
    return guardRepository<ExpenseFailure>(
        remove(m_source, std::move(id)), {"ExpenseRepositoryImpl", "deleteExpense"}, expense_failure::kDelete, true);
}

QCoro::Task<QList<Expense>> ExpenseLocalRepositoryImpl::getExpenses()
{
    return guardRepository<ExpenseFailure>(
        load(m_source), {"ExpenseLocalRepositoryImpl", "getExpenses"}, expense_failure::kLoad, false);
}

QCoro::Task<QList<Expense>> ExpenseLocalRepositoryImpl::getExpensesSpent(QDateTime from, QDateTime to)
{
    return guardRepository<ExpenseFailure>(loadSpent(m_source, std::move(from), std::move(to)),
        {"ExpenseLocalRepositoryImpl", "getExpensesSpent"}, expense_failure::kLoad, false);
}

QCoro::Task<Expense> ExpenseLocalRepositoryImpl::createExpense(ExpenseFormData data)
{
    return guardRepository<ExpenseFailure>(create(m_source, std::move(data)),
        {"ExpenseLocalRepositoryImpl", "createExpense"}, expense_failure::kCreate, false);
}

QCoro::Task<> ExpenseLocalRepositoryImpl::deleteExpense(QString id)
{
    return guardRepository<ExpenseFailure>(remove(m_source, std::move(id)),
        {"ExpenseLocalRepositoryImpl", "deleteExpense"}, expense_failure::kDelete, false);
}

} // namespace quorvel

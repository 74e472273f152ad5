#pragma once

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "features/expenses/domain/expense.h"
#include "features/expenses/domain/financial_summary.h"

namespace quorvel {

extern const Provider<ExpenseRemoteDataSource> expenseRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<ExpenseLocalDataSource> expenseLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<ExpenseRepository> expenseRepositoryProvider;
extern const Provider<GetExpensesSpentUseCase> getExpensesSpentUseCaseProvider;
extern const Provider<CreateExpenseUseCase> createExpenseUseCaseProvider;
extern const Provider<DeleteExpenseUseCase> deleteExpenseUseCaseProvider;

// The lab's expenses of the span the financial sheet shows, newest spent first as loaded (a big
// lab's years of expenses are not read for a day). A new expense goes first whatever its date
// (the sheet orders by date and leaves out those of other spans); a change applies to the list as
// it stands when the change completes and writes its audit entry without waiting. A failed change
// leaves the list alone and fails with the ExpenseFailure.
class ExpensesController : public ListController<Expense>
{
public:
    ExpensesController(AppContainer &container, DateSpan span);

    // Reads the expenses of the span afresh.
    void reload();
    // Reads those of `span`, unless they are held or on their way.
    void showSpan(const DateSpan &span);
    const DateSpan &span() const { return m_span; }
    // The span whose expenses the list holds (the one asked for before, while a new one loads).
    const std::optional<DateSpan> &heldSpan() const { return m_heldSpan; }
    QCoro::Task<> createExpense(ExpenseFormData data);
    QCoro::Task<> deleteExpense(QString id);

private:
    DateSpan m_span;
    std::optional<DateSpan> m_heldSpan;
};

// Auto-disposed, built over today's span; rebuilt when the session (mode, owner, signed-in user)
// changes.
extern const Provider<ExpensesController> expensesControllerProvider;

} // namespace quorvel

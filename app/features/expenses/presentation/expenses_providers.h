#pragma once

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "features/expenses/domain/expense.h"

namespace quorvel {

extern const Provider<ExpenseRemoteDataSource> expenseRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<ExpenseLocalDataSource> expenseLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<ExpenseRepository> expenseRepositoryProvider;
extern const Provider<GetExpensesUseCase> getExpensesUseCaseProvider;
extern const Provider<CreateExpenseUseCase> createExpenseUseCaseProvider;
extern const Provider<DeleteExpenseUseCase> deleteExpenseUseCaseProvider;

// The lab's expenses behind the financial sheet, newest spent first as loaded. A new expense goes
// first whatever its date (the sheet orders by date); a change applies to the list as it stands
// when the change completes and writes its audit entry without waiting. A failed change leaves
// the list alone and fails with the ExpenseFailure.
class ExpensesController : public ListController<Expense>
{
public:
    using ListController::ListController;

    void reload();
    QCoro::Task<> createExpense(ExpenseFormData data);
    QCoro::Task<> deleteExpense(QString id);
};

// Auto-disposed; rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<ExpensesController> expensesControllerProvider;

} // namespace quorvel

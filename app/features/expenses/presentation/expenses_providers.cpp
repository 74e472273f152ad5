#include "features/expenses/presentation/expenses_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/utils/numbers.h"
#include "features/audit/presentation/audit_providers.h"

#include <QPointer>

namespace quorvel {

const Provider<ExpenseRemoteDataSource> expenseRemoteDataSourceProvider(
    "expenseRemoteDataSourceProvider", [](AppContainer &c) {
        watchSignedInUser(c);
        return std::make_shared<ExpenseRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<ExpenseLocalDataSource> expenseLocalDataSourceProvider(
    "expenseLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<ExpenseLocalDataSource>(requireOfflineOwnerId(c), c.read(localDatabaseProvider));
    });

const Provider<ExpenseRepository> expenseRepositoryProvider(
    "expenseRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<ExpenseRepository> {
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<ExpenseLocalRepositoryImpl>(c.read(expenseLocalDataSourceProvider));
        return std::make_shared<ExpenseRepositoryImpl>(c.read(expenseRemoteDataSourceProvider));
    });

namespace {

template<typename UseCase>
std::shared_ptr<UseCase> overRepository(AppContainer &c)
{
    return std::make_shared<UseCase>(c.read(expenseRepositoryProvider));
}

void record(AppContainer &container, const QString &action, const QString &id, const QString &description)
{
    recordAudit(
        container, AuditAction {action, QStringLiteral("expense"), description, id, std::nullopt, std::nullopt});
}

QString describe(const Expense &expense)
{
    return formatAmount(expense.amount) + QStringLiteral(" expense (") + expense.category + QLatin1Char(')');
}

} // namespace

const Provider<GetExpensesUseCase> getExpensesUseCaseProvider(
    "getExpensesUseCaseProvider", overRepository<GetExpensesUseCase>);
const Provider<CreateExpenseUseCase> createExpenseUseCaseProvider(
    "createExpenseUseCaseProvider", overRepository<CreateExpenseUseCase>);
const Provider<DeleteExpenseUseCase> deleteExpenseUseCaseProvider(
    "deleteExpenseUseCaseProvider", overRepository<DeleteExpenseUseCase>);

void ExpensesController::reload()
{
    loadWith<ExpenseFailure>(getExpensesUseCaseProvider, expense_failure::kLoad);
}

QCoro::Task<> ExpensesController::createExpense(ExpenseFormData data)
{
    QPointer<ExpensesController> self(this);
    auto useCase = readOrFail<ExpenseFailure>(createExpenseUseCaseProvider, expense_failure::kCreate);
    QCoro::Task<Expense> creating = (*useCase)(std::move(data));
    const Expense stored = co_await std::move(creating);
    if (!self)
        co_return;
    self->edit([&](QList<Expense> &list) { list.prepend(stored); });
    record(self->m_container, QStringLiteral("expense.created"), stored.id,
        QStringLiteral("Recorded a ") + describe(stored));
}

QCoro::Task<> ExpensesController::deleteExpense(QString id)
{
    QPointer<ExpensesController> self(this);
    std::optional<Expense> found;
    for (const Expense &expense : currentList()) {
        if (expense.id == id) {
            found = expense;
            break;
        }
    }
    auto useCase = readOrFail<ExpenseFailure>(deleteExpenseUseCaseProvider, expense_failure::kDelete);
    QCoro::Task<> deleting = (*useCase)(id);
    co_await std::move(deleting);
    if (!self)
        co_return;
    self->edit([&](QList<Expense> &list) { list.removeIf([&](const Expense &e) { return e.id == id; }); });
    record(self->m_container, QStringLiteral("expense.deleted"), id,
        found ? QStringLiteral("Deleted a ") + describe(*found) : QStringLiteral("Deleted an expense"));
}

const Provider<ExpensesController> expensesControllerProvider(
    "expensesControllerProvider",
    [](AppContainer &c) {
        watchSession(c);
        auto controller = std::make_shared<ExpensesController>(c);
        controller->reload();
        return controller;
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel

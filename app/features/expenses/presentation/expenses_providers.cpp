#include "features/expenses/presentation/expenses_providers.h"

#include "core/async/clock.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/di/clock_provider.h"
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

const Provider<GetExpensesSpentUseCase> getExpensesSpentUseCaseProvider(
    "getExpensesSpentUseCaseProvider", overRepository<GetExpensesSpentUseCase>);
const Provider<CreateExpenseUseCase> createExpenseUseCaseProvider(
    "createExpenseUseCaseProvider", overRepository<CreateExpenseUseCase>);
const Provider<DeleteExpenseUseCase> deleteExpenseUseCaseProvider(
    "deleteExpenseUseCaseProvider", overRepository<DeleteExpenseUseCase>);

ExpensesController::ExpensesController(AppContainer &container, DateSpan span)
    : ListController(container)
    , m_span(std::move(span))
{
    connect(this, &StateNotifier::changed, this, [this] {
        if (!state().isLoading())
            m_heldSpan = m_span;
    });
}

void ExpensesController::reload()
{
    std::shared_ptr<GetExpensesSpentUseCase> useCase;
    try {
        useCase = readOrFail<ExpenseFailure>(getExpensesSpentUseCaseProvider, expense_failure::kLoad);
    } catch (...) {
        setState(state().toError(std::current_exception()));
        return;
    }
    load([useCase, span = m_span] { return (*useCase)(span.start, span.end); });
}

void ExpensesController::showSpan(const DateSpan &span)
{
    if (span == m_span && (state().isLoading() || (m_heldSpan == span && !state().hasError())))
        return;
    m_span = span;
    reload();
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
        auto controller = std::make_shared<ExpensesController>(c,
            resolveFinancialDateSpan(
                FinancialFilterPeriod::today, std::nullopt, std::nullopt, c.read(clockProvider)->now().toLocalTime()));
        controller->reload();
        return controller;
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel

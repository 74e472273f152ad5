#include "features/expenses/presentation/financial_providers.h"

#include "core/async/clock.h"
#include "core/di/clock_provider.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/expenses/presentation/expenses_providers.h"

namespace quorvel {

const Provider<FinancialFilterPeriodNotifier> financialFilterPeriodProvider(
    "financialFilterPeriodProvider",
    [](AppContainer &) { return std::make_shared<FinancialFilterPeriodNotifier>(FinancialFilterPeriod::today); },
    ProviderLifetime::autoDispose);

const Provider<FinancialCustomRangeNotifier> financialCustomRangeProvider(
    "financialCustomRangeProvider", [](AppContainer &) { return std::make_shared<FinancialCustomRangeNotifier>(); },
    ProviderLifetime::autoDispose);

FinancialSummaryNotifier::FinancialSummaryNotifier(std::shared_ptr<BillingController> invoices,
    std::shared_ptr<ExpensesController> expenses, std::shared_ptr<FinancialFilterPeriodNotifier> period,
    std::shared_ptr<FinancialCustomRangeNotifier> range, std::shared_ptr<Clock> clock)
    : m_invoices(std::move(invoices))
    , m_expenses(std::move(expenses))
    , m_period(std::move(period))
    , m_range(std::move(range))
    , m_clock(std::move(clock))
{
    for (StateNotifier *input :
        {static_cast<StateNotifier *>(m_invoices.get()), static_cast<StateNotifier *>(m_expenses.get()),
            static_cast<StateNotifier *>(m_period.get()), static_cast<StateNotifier *>(m_range.get())})
        connect(input, &StateNotifier::changed, this, &FinancialSummaryNotifier::recompute);
    recompute();
}

DateSpan FinancialSummaryNotifier::span() const
{
    const std::optional<FinancialCustomRange> &range = m_range->value();
    return resolveFinancialDateSpan(m_period->value(), range ? std::optional(range->first) : std::nullopt,
        range ? std::optional(range->last) : std::nullopt, m_clock->now().toLocalTime());
}

void FinancialSummaryNotifier::recompute()
{
    const auto &invoices = m_invoices->state();
    const auto &expenses = m_expenses->state();
    // A list reloading with its earlier value counts with that value.
    if ((invoices.isLoading() && !invoices.hasValue()) || (expenses.isLoading() && !expenses.hasValue())) {
        setState(AsyncValue<FinancialSummary>::loading());
        return;
    }
    if (invoices.hasError()) {
        setState(AsyncValue<FinancialSummary>::error(invoices.error()));
        return;
    }
    if (expenses.hasError()) {
        setState(AsyncValue<FinancialSummary>::error(expenses.error()));
        return;
    }
    setState(AsyncValue<FinancialSummary>::data(
        computeFinancialSummary(expenses.hasValue() ? expenses.value() : QList<Expense>(),
            invoices.hasValue() ? invoices.value() : QList<Invoice>(), span())));
}

const Provider<FinancialSummaryNotifier> financialSummaryProvider(
    "financialSummaryProvider",
    [](AppContainer &c) {
        return std::make_shared<FinancialSummaryNotifier>(c.read(billingControllerProvider),
            c.read(expensesControllerProvider), c.read(financialFilterPeriodProvider),
            c.read(financialCustomRangeProvider), c.read(clockProvider));
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel

#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "features/expenses/domain/financial_summary.h"

namespace quorvel {

class BillingController;
class Clock;
class ExpensesController;

// A plain value the financial sheet sets directly, with a `changed` signal.
template<typename T>
class ValueNotifier : public StateNotifier
{
public:
    explicit ValueNotifier(T initial = T())
        : m_value(std::move(initial))
    { }
    const T &value() const { return m_value; }
    void set(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        Q_EMIT changed();
    }

private:
    T m_value;
};

using FinancialFilterPeriodNotifier = ValueNotifier<FinancialFilterPeriod>;
using FinancialCustomRangeNotifier = ValueNotifier<std::optional<FinancialCustomRange>>;

// Both auto-disposed: each visit of the sheet starts at "Today" with no custom range.
extern const Provider<FinancialFilterPeriodNotifier> financialFilterPeriodProvider;
extern const Provider<FinancialCustomRangeNotifier> financialCustomRangeProvider;

// The summary of the chosen span over the span's invoices and the expense list, computed again
// whenever one of them, the period or the custom range changes. The invoices are those the span
// touches (created in it, or paid in it), read for the span alone: a big lab's whole invoice list
// is neither loaded nor kept for the sheet. They are read again when the span changes and when the
// billing list is reloaded or changed in the app; the newest read wins. Loading while either has
// no value yet; the invoices' failure wins when both failed.
class FinancialSummaryNotifier : public AsyncState<FinancialSummary>
{
public:
    FinancialSummaryNotifier(AppContainer &container, std::shared_ptr<ExpensesController> expenses,
        std::shared_ptr<FinancialFilterPeriodNotifier> period, std::shared_ptr<FinancialCustomRangeNotifier> range,
        std::shared_ptr<Clock> clock);

    // Computes again from the invoices and expenses as they stand, with the clock's time now.
    void recompute();
    // Reads the span's invoices again.
    void reloadInvoices();
    DateSpan span() const;

private:
    AppContainer &m_container;
    AsyncState<QList<Invoice>> m_invoices;
    DateSpan m_invoicesSpan; // of the newest read
    std::optional<DateSpan> m_valueSpan; // of the invoices held
    std::shared_ptr<ExpensesController> m_expenses;
    std::shared_ptr<FinancialFilterPeriodNotifier> m_period;
    std::shared_ptr<FinancialCustomRangeNotifier> m_range;
    std::shared_ptr<Clock> m_clock;
};

// Auto-disposed; rebuilt with the billing or the expenses controller.
extern const Provider<FinancialSummaryNotifier> financialSummaryProvider;

} // namespace quorvel

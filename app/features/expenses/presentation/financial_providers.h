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

// The summary of the chosen span, computed again whenever the invoices' figures, the expenses,
// the period or the custom range change. The database sums the span's invoices and lists its
// payments; the expenses controller reads the span's expenses: a big lab's years are neither
// loaded nor kept for the sheet. The figures are read again when the span changes and when the
// billing list is reloaded or changed in the app; the newest read wins. Loading while either has
// no value for the span yet, from the moment the span changes, and without the summary of the
// span before; the invoices' failure wins when both failed.
class FinancialSummaryNotifier : public AsyncState<FinancialSummary>
{
public:
    FinancialSummaryNotifier(AppContainer &container, std::shared_ptr<ExpensesController> expenses,
        std::shared_ptr<FinancialFilterPeriodNotifier> period, std::shared_ptr<FinancialCustomRangeNotifier> range,
        std::shared_ptr<Clock> clock);

    // Computes again from the figures and expenses as they stand, with the clock's time now.
    void recompute();
    // Reads the span's invoice figures again; for the span whose figures are held, with as many
    // of its payments as are held.
    void reloadInvoices();
    // Reads the next page of the span's payments, when the summary has more and neither the
    // figures nor a page are being read; the summary then lists them after those it has. Whether
    // a read began. A read that failed changes nothing and may be asked again.
    bool readMoreTransactions();
    // How many times the figures were read: a page asked for before the last read never comes.
    quint64 figuresReads() const { return m_figuresReads; }
    DateSpan span() const;

    // The payments of a span read at a time.
    static constexpr int kTransactionPage = 100;

private:
    // Reads the figures and the expenses of the span now.
    void reloadSpan();
    // Loading, keeping the summary held only if it is of `span`.
    void showLoading(const DateSpan &span);
    static QCoro::Task<> readMore(
        QPointer<FinancialSummaryNotifier> self, DateSpan span, InvoiceSpanFigures figures, quint64 reads);

    AppContainer &m_container;
    AsyncState<InvoiceSpanFigures> m_figures;
    quint64 m_figuresReads = 0; // reads of the figures begun, so that an older page is dropped
    bool m_readingMore = false;
    DateSpan m_figuresSpan; // of the newest read
    std::optional<DateSpan> m_valueSpan; // of the figures held
    std::optional<DateSpan> m_summarySpan; // of the summary or failure the state holds
    std::shared_ptr<ExpensesController> m_expenses;
    std::shared_ptr<FinancialFilterPeriodNotifier> m_period;
    std::shared_ptr<FinancialCustomRangeNotifier> m_range;
    std::shared_ptr<Clock> m_clock;
};

// Auto-disposed; rebuilt with the billing or the expenses controller.
extern const Provider<FinancialSummaryNotifier> financialSummaryProvider;

} // namespace quorvel

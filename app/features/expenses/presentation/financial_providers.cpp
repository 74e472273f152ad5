#include "features/expenses/presentation/financial_providers.h"

#include "core/async/clock.h"
#include "core/di/clock_provider.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/expenses/presentation/expenses_providers.h"

#include <algorithm>

namespace quorvel {

const Provider<FinancialFilterPeriodNotifier> financialFilterPeriodProvider(
    "financialFilterPeriodProvider",
    [](AppContainer &) { return std::make_shared<FinancialFilterPeriodNotifier>(FinancialFilterPeriod::today); },
    ProviderLifetime::autoDispose);

const Provider<FinancialCustomRangeNotifier> financialCustomRangeProvider(
    "financialCustomRangeProvider", [](AppContainer &) { return std::make_shared<FinancialCustomRangeNotifier>(); },
    ProviderLifetime::autoDispose);

FinancialSummaryNotifier::FinancialSummaryNotifier(AppContainer &container,
    std::shared_ptr<ExpensesController> expenses, std::shared_ptr<FinancialFilterPeriodNotifier> period,
    std::shared_ptr<FinancialCustomRangeNotifier> range, std::shared_ptr<Clock> clock)
    : m_container(container)
    , m_expenses(std::move(expenses))
    , m_period(std::move(period))
    , m_range(std::move(range))
    , m_clock(std::move(clock))
{
    connect(&m_figures, &StateNotifier::changed, this, &FinancialSummaryNotifier::recompute);
    connect(m_expenses.get(), &StateNotifier::changed, this, &FinancialSummaryNotifier::recompute);
    // Only a change of the span reads again: a custom range is taken as its days, then its
    // period, and the days alone leave the span of the period before.
    for (StateNotifier *input :
        {static_cast<StateNotifier *>(m_period.get()), static_cast<StateNotifier *>(m_range.get())})
        connect(input, &StateNotifier::changed, this, [this] {
            if (span() != m_figuresSpan)
                reloadSpan();
        });

    // The billing list reloaded or changed in the app: its invoices may have changed in the span.
    connect(&container, &AppContainer::invalidated, this, [this](const ProviderBase *provider) {
        if (provider == &billingControllerProvider)
            reloadInvoices();
    });
    if (container.isBuilt(billingControllerProvider)) {
        std::weak_ptr<BillingController> billing = container.read(billingControllerProvider);
        connect(billing.lock().get(), &StateNotifier::changed, this, [this, billing] {
            const std::shared_ptr<BillingController> held = billing.lock();
            if (held && !held->state().isLoading())
                reloadInvoices();
        });
    }
    reloadSpan();
}

void FinancialSummaryNotifier::reloadSpan()
{
    reloadInvoices();
    m_expenses->showSpan(m_figuresSpan);
    // Loading at once, whatever the reads have told so far.
    if (m_summarySpan != m_figuresSpan)
        showLoading(m_figuresSpan);
}

void FinancialSummaryNotifier::showLoading(const DateSpan &span)
{
    // The figures of another span are not kept under this one, even while loading.
    if (state().isLoading() && (m_summarySpan == span || !state().hasValue()))
        return;
    if (m_summarySpan == span && state().hasValue()) {
        setState(state().toLoading());
        return;
    }
    m_summarySpan.reset();
    setState(AsyncValue<FinancialSummary>::loading());
}

void FinancialSummaryNotifier::reloadInvoices()
{
    const DateSpan range = span();
    // Read again for the same span, as many payments come as were shown: a list scrolled down
    // stays where it was.
    int payments = kTransactionPage;
    if (range == m_figuresSpan && m_valueSpan == m_figuresSpan && m_figures.state().hasValue())
        payments = std::max(payments, int(m_figures.state().value().payments.size()));
    m_figuresSpan = range;
    ++m_figuresReads;
    m_readingMore = false;
    std::shared_ptr<GetSpanFiguresUseCase> read;
    try {
        read = m_container.read(getSpanFiguresUseCaseProvider);
    } catch (...) {
        m_figures.setState(m_figures.state().toError(std::current_exception()));
        return;
    }
    m_figures.load([read, range, payments] { return (*read)(range.start, range.end, payments); });
}

bool FinancialSummaryNotifier::readMoreTransactions()
{
    const AsyncValue<InvoiceSpanFigures> &figures = m_figures.state();
    if (m_readingMore || figures.isLoading() || figures.hasError() || !figures.hasValue()
        || !figures.value().morePayments || m_valueSpan != m_figuresSpan)
        return false;
    m_readingMore = true;
    fireAndForget(readMore(QPointer<FinancialSummaryNotifier>(this), m_figuresSpan, figures.value(), m_figuresReads),
        QStringLiteral("FinancialSummaryNotifier.readMoreTransactions"));
    return true;
}

QCoro::Task<> FinancialSummaryNotifier::readMore(
    QPointer<FinancialSummaryNotifier> self, DateSpan span, InvoiceSpanFigures figures, quint64 reads)
{
    SpanPaymentPage page;
    try {
        const std::shared_ptr<GetSpanPaymentPageUseCase> read
            = self->m_container.read(getSpanPaymentPageUseCaseProvider);
        QCoro::Task<SpanPaymentPage> reading = (*read)(span.start, span.end, *figures.morePayments, kTransactionPage);
        page = co_await std::move(reading);
    } catch (...) {
        // Nothing changes; the page may be asked for again. The failure is logged.
        if (self && self->m_figuresReads == reads)
            self->m_readingMore = false;
        throw;
    }
    // The figures were read again meanwhile (another span, a change): their own first page counts.
    if (!self || self->m_figuresReads != reads)
        co_return;
    self->m_readingMore = false;
    figures.payments.append(page.items);
    figures.morePayments = page.next;
    self->m_figures.setState(AsyncValue<InvoiceSpanFigures>::data(std::move(figures)));
}

DateSpan FinancialSummaryNotifier::span() const
{
    const std::optional<FinancialCustomRange> &range = m_range->value();
    return resolveFinancialDateSpan(m_period->value(), range ? std::optional(range->first) : std::nullopt,
        range ? std::optional(range->last) : std::nullopt, m_clock->now().toLocalTime());
}

void FinancialSummaryNotifier::recompute()
{
    // Past midnight (or any change of the span) the figures and expenses of the new span are read
    // first.
    const DateSpan now = span();
    if (now != m_figuresSpan) {
        reloadSpan();
        return;
    }
    const auto &figures = m_figures.state();
    const auto &expenses = m_expenses->state();
    if (!figures.isLoading())
        m_valueSpan = m_figuresSpan;
    // A read under way with an earlier value of this span counts with that value; figures or
    // expenses of another span do not count for this one.
    const bool figuresKnown = figures.hasValue() && m_valueSpan == m_figuresSpan;
    const bool expensesKnown = expenses.hasValue() && m_expenses->heldSpan() == now;
    if (!expensesKnown && !expenses.hasError() && m_expenses->span() != now) {
        // Expenses held for another span: those of this one are asked for, and their change
        // computes the summary again (a read that failed is not asked again here, where it would
        // fail again at once).
        showLoading(now);
        m_expenses->showSpan(now);
        return;
    }
    if ((figures.isLoading() && !figuresKnown) || (!expensesKnown && !expenses.hasError())) {
        showLoading(now);
        return;
    }
    m_summarySpan = now;
    if (figures.hasError()) {
        setState(AsyncValue<FinancialSummary>::error(figures.error()));
        return;
    }
    if (expenses.hasError()) {
        setState(AsyncValue<FinancialSummary>::error(expenses.error()));
        return;
    }
    setState(AsyncValue<FinancialSummary>::data(
        financialSummaryOf(figures.hasValue() ? figures.value() : InvoiceSpanFigures(), expenses.value(), now)));
}

const Provider<FinancialSummaryNotifier> financialSummaryProvider(
    "financialSummaryProvider",
    [](AppContainer &c) {
        return std::make_shared<FinancialSummaryNotifier>(c, c.read(expensesControllerProvider),
            c.read(financialFilterPeriodProvider), c.read(financialCustomRangeProvider), c.read(clockProvider));
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel

#include "features/expenses/domain/financial_summary.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr qint64 kDay = 86400;

QDateTime localMidnight(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

} // namespace

QString financialFilterPeriodLabel(FinancialFilterPeriod period)
{
    switch (period) {
    case FinancialFilterPeriod::today:
        return QStringLiteral("Today");
    case FinancialFilterPeriod::week:
        return QStringLiteral("This Week");
    case FinancialFilterPeriod::month:
        return QStringLiteral("This Month");
    case FinancialFilterPeriod::custom:
        return QStringLiteral("Custom");
    }
    return {};
}

DateSpan resolveFinancialDateSpan(FinancialFilterPeriod period, const std::optional<QDateTime> &customFirst,
    const std::optional<QDateTime> &customLast, const QDateTime &now)
{
    const QDate day = now.toLocalTime().date();
    const QDateTime today = localMidnight(day);
    const QDateTime defaultEnd = today.addSecs(kDay);
    switch (period) {
    case FinancialFilterPeriod::today:
        return {today, defaultEnd};
    case FinancialFilterPeriod::week:
        // Whole 24-hour steps back to Monday, not calendar days.
        return {today.addSecs(-qint64(day.dayOfWeek() - 1) * kDay), defaultEnd};
    case FinancialFilterPeriod::month:
        return {localMidnight(QDate(day.year(), day.month(), 1)), defaultEnd};
    case FinancialFilterPeriod::custom: {
        const QDate first = customFirst ? customFirst->toLocalTime().date() : day;
        const QDate last = customLast ? customLast->toLocalTime().date() : first;
        return {localMidnight(first), localMidnight(last).addSecs(kDay)};
    }
    }
    return {today, defaultEnd};
}

FinancialSummary financialSummaryOf(
    const InvoiceSpanFigures &figures, const QList<Expense> &expenses, const DateSpan &span)
{
    FinancialSummary summary;
    summary.totalSales = figures.totalSales;
    summary.testsCount = figures.testsCount;
    summary.totalPending = figures.totalPending;
    summary.totalReceived = figures.totalReceived;
    // Shared, not copied: a long span lists its payments once.
    summary.transactions = figures.payments;
    summary.moreTransactions = figures.morePayments.has_value();

    for (const Expense &expense : expenses) {
        if (span.contains(expense.spentAt))
            summary.expenses.append(expense);
    }
    std::stable_sort(summary.expenses.begin(), summary.expenses.end(),
        [](const Expense &a, const Expense &b) { return a.spentAt > b.spentAt; });
    for (const Expense &expense : summary.expenses)
        summary.totalExpenses += expense.amount;
    summary.netRevenue = summary.totalReceived - summary.totalExpenses;
    return summary;
}

FinancialSummary computeFinancialSummary(
    const QList<Expense> &expenses, const QList<Invoice> &invoices, const DateSpan &span)
{
    return financialSummaryOf(invoiceSpanFigures(invoices, span.start, span.end), expenses, span);
}

} // namespace quorvel

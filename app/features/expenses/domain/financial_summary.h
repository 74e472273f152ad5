#pragma once

#include "features/billing/domain/invoice.h"
#include "features/expenses/domain/expense.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace quorvel {

enum class FinancialFilterPeriod { today, week, month, custom };

// "Today", "This Week", "This Month", "Custom".
QString financialFilterPeriodLabel(FinancialFilterPeriod period);

// The custom range as the date range picker gave it; only the local dates count.
struct FinancialCustomRange
{
    QDateTime first;
    QDateTime last;

    bool operator==(const FinancialCustomRange &) const = default;
};

// A half-open span of time: [start, end).
struct DateSpan
{
    QDateTime start;
    QDateTime end;

    bool contains(const QDateTime &time) const { return time >= start && time < end; }
    bool operator==(const DateSpan &) const = default;
};

// One received payment as the financial sheet lists it: the payment as the invoices' span figures
// give it (its invoice's display id, its patient's name, amount, method and time).
using FinancialTransaction = SpanPayment;

// The figures of one span. Sales, lines and pending follow the invoice's creation time, received
// money follows the payment time, expenses the spending time.
struct FinancialSummary
{
    double totalSales = 0;
    int testsCount = 0;
    double totalReceived = 0;
    double totalPending = 0;
    double totalExpenses = 0;
    double netRevenue = 0; // may be negative
    QList<FinancialTransaction> transactions; // newest first: those read so far
    bool moreTransactions = false; // the span has more payments than `transactions` holds yet
    QList<Expense> expenses; // newest first
};

// The span of `period` around `now` (a local time). A day's end is its midnight plus a fixed
// 24 hours, so across a change of clock it lands an hour before or after the next midnight; week
// and month spans end with the current day.
DateSpan resolveFinancialDateSpan(FinancialFilterPeriod period, const std::optional<QDateTime> &customFirst,
    const std::optional<QDateTime> &customLast, const QDateTime &now);

// The summary of `span` from what the invoices tell of it (a database's sums with the payments read
// so far, or those over a whole list) and the expenses, of which those spent outside the span are
// left out.
FinancialSummary financialSummaryOf(
    const InvoiceSpanFigures &figures, const QList<Expense> &expenses, const DateSpan &span);

// The summary of `span` over whole lists of expenses and invoices.
FinancialSummary computeFinancialSummary(
    const QList<Expense> &expenses, const QList<Invoice> &invoices, const DateSpan &span);

} // namespace quorvel

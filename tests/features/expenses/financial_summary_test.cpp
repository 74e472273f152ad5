// The financial summary: the spans of each period (midnight, week and month starts, custom
// bounds, a change of clock), and what each figure counts by (invoice creation, payment time,
// spending time), at the edges of the half-open span.

#include "features/expenses/domain/financial_summary.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <ctime>

namespace financial_summary_test {

using namespace quorvel;

namespace {

QDateTime local(int y, int m, int d, int h = 0, int min = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

// Runs the test in a zone with daylight saving, whatever the machine's own zone is.
class InBerlin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = qgetenv("TZ");
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    void TearDown() override
    {
        if (m_hadZone)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_hadZone = false;
};

using FinancialSpans = InBerlin;

struct SpanCase
{
    const char *name;
    FinancialFilterPeriod period;
    QDateTime now;
    std::optional<QDateTime> first;
    std::optional<QDateTime> last;
    QDateTime start;
    QDateTime end;
};

TEST_F(FinancialSpans, EachPeriodGivesItsHalfOpenSpan)
{
    using P = FinancialFilterPeriod;
    const QDateTime wednesday = local(2026, 3, 11, 14, 5);
    const SpanCase cases[] = {
        {"today", P::today, wednesday, {}, {}, local(2026, 3, 11), local(2026, 3, 12)},
        {"today at the last instant", P::today, local(2026, 3, 11, 23, 59, 59, 999), {}, {}, local(2026, 3, 11),
            local(2026, 3, 12)},
        {"today just after midnight", P::today, local(2026, 3, 12, 0, 0, 0, 1), {}, {}, local(2026, 3, 12),
            local(2026, 3, 13)},
        {"a week from Monday", P::week, wednesday, {}, {}, local(2026, 3, 9), local(2026, 3, 12)},
        {"a week on a Monday is the day alone", P::week, local(2026, 3, 9, 8), {}, {}, local(2026, 3, 9),
            local(2026, 3, 10)},
        {"a week on a Sunday is seven days", P::week, local(2026, 3, 15, 22), {}, {}, local(2026, 3, 9),
            local(2026, 3, 16)},
        {"a week reaching back over a month end", P::week, local(2026, 4, 2, 9), {}, {}, local(2026, 3, 30),
            local(2026, 4, 3)},
        {"a month from its first day", P::month, wednesday, {}, {}, local(2026, 3, 1), local(2026, 3, 12)},
        {"a month on its first day is that day", P::month, local(2026, 2, 1, 0, 0, 0, 1), {}, {}, local(2026, 2, 1),
            local(2026, 2, 2)},
        {"a month on its last day", P::month, local(2026, 1, 31, 23, 59), {}, {}, local(2026, 1, 1), local(2026, 2, 1)},
        {"a leap day ends its month", P::month, local(2028, 2, 29, 12), {}, {}, local(2028, 2, 1), local(2028, 3, 1)},
        {"custom without a range is today", P::custom, wednesday, {}, {}, local(2026, 3, 11), local(2026, 3, 12)},
        {"custom of one day, its times dropped", P::custom, wednesday, local(2026, 2, 3, 17, 45), local(2026, 2, 3, 9),
            local(2026, 2, 3), local(2026, 2, 4)},
        {"custom of several days", P::custom, wednesday, local(2025, 12, 30, 10), local(2026, 1, 2, 8),
            local(2025, 12, 30), local(2026, 1, 3)},
        {"custom with only a first day", P::custom, wednesday, local(2026, 3, 1, 12), {}, local(2026, 3, 1),
            local(2026, 3, 2)},
    };
    for (const SpanCase &c : cases) {
        SCOPED_TRACE(c.name);
        const DateSpan span = resolveFinancialDateSpan(c.period, c.first, c.last, c.now);
        EXPECT_EQ(span.start, c.start);
        EXPECT_EQ(span.end, c.end);
    }
}

TEST_F(FinancialSpans, ADayIsTwentyFourHoursAcrossAChangeOfClock)
{
    // 29 March 2026 has 23 hours in Berlin, 25 October 2026 has 25.
    const DateSpan spring = resolveFinancialDateSpan(FinancialFilterPeriod::today, {}, {}, local(2026, 3, 29, 12));
    EXPECT_EQ(spring.start, local(2026, 3, 29));
    EXPECT_EQ(spring.end, local(2026, 3, 30, 1)) << "an hour after the next midnight";
    const DateSpan autumn = resolveFinancialDateSpan(FinancialFilterPeriod::today, {}, {}, local(2026, 10, 25, 12));
    EXPECT_EQ(autumn.end, local(2026, 10, 25, 23)) << "an hour before the next midnight";
    EXPECT_EQ(autumn.start.secsTo(autumn.end), 86400);

    // The week steps back in whole 24-hour days from the day's midnight; the change falls on a
    // Sunday after its midnight, so the steps still land on Monday's midnight.
    const DateSpan week = resolveFinancialDateSpan(FinancialFilterPeriod::week, {}, {}, local(2026, 3, 29, 10));
    EXPECT_EQ(week.start, local(2026, 3, 23));
    EXPECT_EQ(week.end, local(2026, 3, 30, 1));
    // A month over the change starts at its calendar midnight.
    const DateSpan month = resolveFinancialDateSpan(FinancialFilterPeriod::month, {}, {}, local(2026, 3, 31, 10));
    EXPECT_EQ(month.start, local(2026, 3, 1));
    EXPECT_EQ(month.end, local(2026, 4, 1));
}

TEST_F(FinancialSpans, NowGivenInUtcCountsByTheLocalDay)
{
    // 23:30 UTC on 7 March is already 8 March in Berlin.
    const QDateTime now(QDate(2026, 3, 7), QTime(23, 30), Qt::UTC);
    const DateSpan span = resolveFinancialDateSpan(FinancialFilterPeriod::today, {}, {}, now);
    EXPECT_EQ(span.start, local(2026, 3, 8));
}

// ---- the summary ---------------------------------------------------------------------------------

Invoice invoice(const char *id, qint64 number, QDateTime created, QList<double> lines, QList<Payment> payments = {},
    double discount = 0)
{
    Invoice i;
    i.id = QString::fromLatin1(id);
    i.invoiceNumber = number;
    i.patientName = QStringLiteral("Patient ") + QString::fromLatin1(id);
    i.createdAt = std::move(created);
    i.discountAmount = discount;
    for (double amount : lines)
        i.invoiceItems.append(InvoiceItem {QStringLiteral("Test"), amount});
    i.payments = std::move(payments);
    return i;
}

Payment paid(double amount, QDateTime at, const char *method = "Cash")
{
    return Payment {amount, QString::fromLatin1(method), std::move(at), std::nullopt};
}

Expense expense(const char *id, double amount, QDateTime spent)
{
    return Expense {QString::fromLatin1(id), amount, QStringLiteral("Rent"), std::nullopt, std::move(spent)};
}

class FinancialSummaryTest : public InBerlin
{
protected:
    const DateSpan today {local(2026, 3, 11), local(2026, 3, 12)};
};

TEST_F(FinancialSummaryTest, SalesFollowCreationReceiptsFollowPaymentsExpensesFollowSpending)
{
    const QList<Invoice> invoices {
        // Last month's invoice paid today: received today, sold last month.
        invoice("old", 7, local(2026, 2, 20, 10), {1000}, {paid(400, local(2026, 3, 11, 23, 59, 59))}),
        // Made today with two lines and no payment.
        invoice("new", 8, local(2026, 3, 11, 9), {300, 200}),
        // Made today, paid in full tomorrow: nothing pending, nothing received today.
        invoice("later", 9, local(2026, 3, 11, 0), {150}, {paid(150, local(2026, 3, 12))}),
        // Made today with a discount above its lines: no sale.
        invoice("free", 10, local(2026, 3, 11, 11), {50}, {}, 80),
        // Made at the next midnight: outside.
        invoice("tomorrow", 11, local(2026, 3, 12), {999}, {paid(999, local(2026, 3, 12, 0, 0, 1))}),
    };
    const QList<Expense> expenses {
        expense("at-start", 100, local(2026, 3, 11)),
        expense("at-end", 5000, local(2026, 3, 12)),
        expense("noon", 250, local(2026, 3, 11, 12)),
    };
    const FinancialSummary summary = computeFinancialSummary(expenses, invoices, today);

    EXPECT_EQ(summary.totalSales, 650); // 500 + 150 + 0
    EXPECT_EQ(summary.testsCount, 4); // 2 + 1 + 1
    EXPECT_EQ(summary.totalPending, 500); // "later" is paid now
    EXPECT_EQ(summary.totalReceived, 400);
    ASSERT_EQ(summary.transactions.size(), 1);
    EXPECT_EQ(summary.transactions[0],
        (FinancialTransaction {QStringLiteral("INV-00007"), QStringLiteral("Patient old"), 400, QStringLiteral("Cash"),
            local(2026, 3, 11, 23, 59, 59)}));
    EXPECT_EQ(summary.totalExpenses, 350) << "00:00 of the day is in, 00:00 of the next is out";
    ASSERT_EQ(summary.expenses.size(), 2);
    EXPECT_EQ(summary.expenses[0].id, QStringLiteral("noon")) << "newest first";
    EXPECT_EQ(summary.netRevenue, 50);
}

TEST_F(FinancialSummaryTest, PaymentsOfAllInvoicesAreListedNewestFirstAndNetRevenueMayBeNegative)
{
    const QList<Invoice> invoices {
        invoice("a", 1, local(2026, 1, 1), {100}, {paid(30, local(2026, 3, 11, 8)), paid(20, local(2026, 3, 11, 18))}),
        invoice("b", 2, local(2026, 3, 11, 1), {100}, {paid(10, local(2026, 3, 11, 12), "Card")}),
    };
    const FinancialSummary summary
        = computeFinancialSummary({expense("big", 1000, local(2026, 3, 11, 9))}, invoices, today);
    QList<double> amounts;
    for (const FinancialTransaction &t : summary.transactions)
        amounts << t.amount;
    EXPECT_EQ(amounts, (QList<double> {20, 10, 30}));
    EXPECT_EQ(summary.totalReceived, 60);
    EXPECT_EQ(summary.netRevenue, -940);
}

TEST_F(FinancialSummaryTest, NothingInTheSpanGivesZeroesAndEmptyLists)
{
    const FinancialSummary summary = computeFinancialSummary({}, {}, today);
    EXPECT_EQ(summary.totalSales, 0);
    EXPECT_EQ(summary.testsCount, 0);
    EXPECT_EQ(summary.totalReceived, 0);
    EXPECT_EQ(summary.totalPending, 0);
    EXPECT_EQ(summary.totalExpenses, 0);
    EXPECT_EQ(summary.netRevenue, 0);
    EXPECT_TRUE(summary.transactions.isEmpty());
    EXPECT_TRUE(summary.expenses.isEmpty());
}

} // namespace

} // namespace financial_summary_test

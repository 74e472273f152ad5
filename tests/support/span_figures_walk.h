#pragma once

// The figures of a span with every payment of it: the first page as the sums come with it, then
// the pages after it, as the financial sheet reads them while it is scrolled to the end.

#include "features/billing/domain/invoice.h"
#include "support/page_walk.h"

#include <iomanip>
#include <ostream>

namespace quorvel {

inline void PrintTo(const SpanPayment &payment, std::ostream *out)
{
    *out << std::setprecision(17) << payment.invoiceDisplayId.toStdString() << " " << payment.amount << " at "
         << payment.paidAt.toString(Qt::ISODateWithMs).toStdString();
}

// Every digit of the sums, and the payments listed.
inline void PrintTo(const InvoiceSpanFigures &figures, std::ostream *out)
{
    *out << std::setprecision(17) << "sales " << figures.totalSales << ", lines " << figures.testsCount << ", pending "
         << figures.totalPending << ", received " << figures.totalReceived << ", " << figures.payments.size()
         << " payments" << (figures.morePayments ? " and more" : "") << ":";
    for (const SpanPayment &payment : figures.payments) {
        *out << "\n  ";
        PrintTo(payment, out);
    }
}

} // namespace quorvel

namespace quorvel::test {

inline InvoiceSpanFigures spanFiguresWalked(
    BillingRepository &billing, const QDateTime &from, const QDateTime &to, int limit)
{
    InvoiceSpanFigures figures = runTask(billing.getSpanFigures(from, to, limit));
    EXPECT_LE(figures.payments.size(), limit);
    if (figures.morePayments) {
        EXPECT_EQ(figures.payments.size(), limit) << "a first page that is not full ends the list";
        figures.payments += walkPages<SpanPayment>(
            [&](std::optional<SpanPaymentCursor> after, int pageLimit) {
                return billing.getSpanPaymentPage(from, to, *after, pageLimit);
            },
            limit, figures.morePayments);
        figures.morePayments.reset();
    }
    return figures;
}

} // namespace quorvel::test

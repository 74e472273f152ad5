/*
 * Checks the invoice's money rules, its display number and amount texts, and how it is read from a
 * database row. A helper builds invoices from item and payment amounts; table cases pin the total,
 * due and status, including clamping at zero and the half-cent threshold, and row tests check
 * fallbacks for missing joins and exceptions for missing columns or a bad payment time.
 */
#include "core/utils/numbers.h"
#include "features/billing/domain/invoice.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Each line amount becomes an item named "Test" and each paid amount a cash payment at the current
// time; number 7 gives the display id INV-00007.
Invoice invoice(QList<double> lines, QList<double> paid, double discount = 0)
{
    Invoice i;
    i.invoiceNumber = 7;
    i.discountAmount = discount;
    for (double amount : lines)
        i.invoiceItems.append(InvoiceItem {QStringLiteral("Test"), amount});
    for (double amount : paid)
        i.payments.append(Payment {amount, QStringLiteral("Cash"), QDateTime::currentDateTimeUtc(), std::nullopt});
    return i;
}

} // namespace

TEST(InvoiceAmounts, TotalsDuesAndStatus)
{
    const struct
    {
        const char *what;
        Invoice invoice;
        double total, due;
        InvoiceStatus status;
    } cases[] = {
        {"empty", invoice({}, {}), 0, 0, InvoiceStatus::unpaid},
        {"total 0 and nothing paid", invoice({0}, {}), 0, 0, InvoiceStatus::unpaid},
        {"unpaid", invoice({500, 250}, {}), 750, 750, InvoiceStatus::unpaid},
        {"partly paid", invoice({500, 250}, {200}), 750, 550, InvoiceStatus::partiallyPaid},
        {"discount above the subtotal", invoice({100}, {}, 150), 0, 0, InvoiceStatus::unpaid},
        {"overpaid", invoice({100}, {150}), 100, 0, InvoiceStatus::paid},
        {"0.004 left counts as nothing", invoice({100}, {99.996}), 100, 0, InvoiceStatus::paid},
        {"0.005 left is due", invoice({10.005}, {10}), 10.005, 10.005 - 10, InvoiceStatus::partiallyPaid},
    };
    // A discount of 150 on 100 gives total 0, not -50; paying 150 on 100 leaves 0 due and status
    // paid; 0.004 left counts as settled while 0.005 stays due; status is unpaid whenever nothing
    // was paid, even at total 0.
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(c.invoice.totalAmount(), c.total) << c.what;
        // Due is compared within 1e-9 because 10.005 - 10 is not exact in floating point.
        EXPECT_NEAR(c.invoice.dueAmount(), c.due, 1e-9) << c.what;
        EXPECT_EQ(c.invoice.status(), c.status) << c.what;
    }
}

TEST(InvoiceAmounts, NumbersAndAmountTexts)
{
    Invoice i = invoice({}, {});
    EXPECT_EQ(i.displayId(), QStringLiteral("INV-00007"));
    // Numbers wider than five digits print whole, without truncation.
    i.invoiceNumber = 123456;
    EXPECT_EQ(i.displayId(), QStringLiteral("INV-123456"));
    // Whole amounts print without decimals and others with two, so 2.999 rounds to "3.00" while
    // 1500.0 stays "1500".
    for (const auto &[amount, text] : {std::pair {1500.0, "1500"}, {12.5, "12.50"}, {2.999, "3.00"}, {0.0, "0"}, {-7.25, "-7.25"}})
        EXPECT_EQ(formatAmount(amount), QString::fromUtf8(text)) << amount;
    EXPECT_EQ(invoiceStatusText(InvoiceStatus::partiallyPaid), QStringLiteral("InvoiceStatus.partiallyPaid"));
}

TEST(InvoiceRows, MissingJoinsAreNoFailureButMissingColumnsAre)
{
    Json row = {{"id", "i1"}, {"invoice_number", 3}, {"patient_id", "p1"}, {"discount_amount", 0},
        {"notes", nullptr}, {"created_at", "2026-03-05T08:00:00Z"}};
    // The row has only the required columns; missing patient and item joins fall back to defaults
    // instead of throwing.
    const Invoice bare = invoiceFromRow(row);
    EXPECT_EQ(bare.patientName, QStringLiteral("Unknown patient"));
    EXPECT_EQ(bare.patientDisplayId, QStringLiteral("PT-00000"));
    EXPECT_TRUE(bare.invoiceItems.isEmpty());

    row["patient_name"] = "Asha Rao";
    row["patient_number"] = 42;
    row["invoice_items"] = Json::array({Json {{"id", "l1"}, {"test_name", "CBC"}, {"amount", 350}}});
    row["payments"] = Json::array({Json {{"id", "y1"}, {"amount", 100.5}, {"payment_method", "Card"}, {"note", nullptr},
        {"paid_at", "2026-03-05T09:00:00.000Z"}}});
    const Invoice full = invoiceFromRow(row);
    EXPECT_EQ(full.patientDisplayId, QStringLiteral("PT-00042"));
    EXPECT_EQ(full.invoiceItems, (QList<InvoiceItem> {{QStringLiteral("CBC"), 350}}));
    EXPECT_EQ(full.payments[0].paymentMethod, QStringLiteral("Card"));

    for (const char *required : {"id", "invoice_number", "patient_id", "discount_amount", "created_at"}) {
        // Each required column is removed from a copy of the full row, one at a time, and each
        // removal alone must throw.
        Json broken = row;
        broken.erase(required);
        EXPECT_THROW(invoiceFromRow(broken), std::runtime_error) << required;
    }
    Json badPayment = row;
    // A paid_at that cannot be read as a time fails the whole row.
    badPayment["payments"][0]["paid_at"] = "soon";
    EXPECT_THROW(invoiceFromRow(badPayment), std::runtime_error);
}

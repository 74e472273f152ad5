// What a receipt says, before it is drawn: the lab's lines, the items with their alternating
// fills, the totals with the discount and the due colour, the payments and the notes.

#include "core/utils/date_time.h"
#include "features/billing/domain/receipt.h"
#include "support/sample_receipt.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const QDateTime kCreated = test::kSampleInvoiceCreated;

Invoice sample()
{
    return test::sampleReceiptInvoice();
}

TEST(ReceiptContent, NamesTheLabTheInvoiceAndThePatient)
{
    // An empty address counts as absent, giving no address line.
    const ReceiptContent receipt = buildReceiptContent(
        sample(), receiptLabFrom(QStringLiteral("Sunrise Lab"), QString(), QStringLiteral("555")));
    // The document name is the invoice's display id followed by "_receipt.pdf".
    EXPECT_EQ(receipt.documentName, QStringLiteral("INV-00012_receipt.pdf"));
    EXPECT_EQ(receipt.labName, QStringLiteral("Sunrise Lab"));
    EXPECT_EQ(receipt.address, std::nullopt) << "an empty address has no line";
    EXPECT_EQ(receipt.phone, QStringLiteral("555"));
    EXPECT_EQ(receipt.invoiceId, QStringLiteral("INV-00012"));
    EXPECT_EQ(receipt.date, formatDisplayDate(kCreated));
    EXPECT_EQ(receipt.patientName, QStringLiteral("Amelia Hart"));
    EXPECT_EQ(receipt.patientId, QStringLiteral("PT-00012"));

    // Without a profile, or with an empty name: the product's name and no contact lines.
    EXPECT_EQ(receiptLabFrom(std::nullopt, std::nullopt, std::nullopt),
        (ReceiptLab {QStringLiteral("Quorvel"), std::nullopt, std::nullopt}));
    // An empty lab name falls back the same way as a missing one.
    EXPECT_EQ(receiptLabFrom(QString(), std::nullopt, std::nullopt).name, QStringLiteral("Quorvel"));
}

TEST(ReceiptContent, ItemsAlternateFillsStartingWhiteAndTotalsFollowTheInvoice)
{
    Invoice invoice = sample();
    invoice.discountAmount = 50;
    invoice.payments = {{1000, QStringLiteral("Card"), kCreated, QStringLiteral("front desk")},
        {200, QStringLiteral("Cash"), kCreated, std::nullopt}};
    invoice.notes = QStringLiteral("Collect on Monday");
    // The braces give empty optionals, so the lab has neither address nor phone.
    const ReceiptContent receipt = buildReceiptContent(invoice, receiptLabFrom(std::nullopt, {}, {}));

    ASSERT_EQ(receipt.items.size(), 3);
    // Row fills alternate starting from white: the first and third items are white, the second
    // takes the light shade.
    EXPECT_EQ(receipt.items[0], (ReceiptItemRow {QStringLiteral("CBC"), QStringLiteral("1500"), QColor(Qt::white)}));
    EXPECT_EQ(receipt.items[1].amount, QStringLiteral("12.50"));
    EXPECT_EQ(receipt.items[1].fill, QColor(0xFA, 0xFB, 0xFD));
    EXPECT_EQ(receipt.items[2].fill, QColor(Qt::white));

    // Subtotal 2312.50 less the discount of 50 gives the total 2262.50; payments of 1000 and 200
    // make Paid 1200, leaving 1062.50 due in the due colour; only Total and Due set the third
    // field.
    const QList<ReceiptTotalsLine> totals {
        {QStringLiteral("Subtotal"), QStringLiteral("2312.50")},
        {QStringLiteral("Discount"), QStringLiteral("-50")},
        {QStringLiteral("Total"), QStringLiteral("2262.50"), true},
        {QStringLiteral("Paid"), QStringLiteral("1200")},
        {QStringLiteral("Due"), QStringLiteral("1062.50"), true, QColor(0xD9, 0x2D, 0x20)},
    };
    EXPECT_EQ(receipt.totals, totals);

    const QString date = formatDisplayDate(kCreated);
    ASSERT_EQ(receipt.payments.size(), 2);
    // Each payment line is its date, a middle dot and the method, with the note in brackets when
    // there is one.
    EXPECT_EQ(receipt.payments[0].left, date + QStringLiteral(" \u00B7 Card (front desk)"));
    EXPECT_EQ(receipt.payments[0].amount, QStringLiteral("1000"));
    EXPECT_EQ(receipt.payments[1].left, date + QStringLiteral(" \u00B7 Cash")) << "no note, no brackets";
    EXPECT_EQ(receipt.notes, QStringLiteral("Collect on Monday"));
}

TEST(ReceiptContent, AnEmptyInvoiceHasOnlyZeroTotalsAGreenDueAndNoOptionalSections)
{
    Invoice invoice = sample();
    invoice.invoiceItems.clear();
    // An empty notes text leaves no notes section.
    invoice.notes = QString();
    const ReceiptContent receipt = buildReceiptContent(invoice, receiptLabFrom(std::nullopt, {}, {}));
    EXPECT_TRUE(receipt.items.isEmpty());
    EXPECT_TRUE(receipt.payments.isEmpty());
    EXPECT_EQ(receipt.notes, std::nullopt);
    // Without a discount the Discount line is left out, leaving Subtotal, Total, Paid and Due.
    ASSERT_EQ(receipt.totals.size(), 4) << "no discount line";
    // With nothing due, Due takes the colour the page test checks as green instead of the red used
    // when money is owed.
    EXPECT_EQ(receipt.totals.last(),
        (ReceiptTotalsLine {QStringLiteral("Due"), QStringLiteral("0"), true, QColor(0x12, 0xB7, 0x6A)}));
}

} // namespace

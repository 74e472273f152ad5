#include "features/billing/domain/receipt.h"

#include "core/utils/date_time.h"
#include "core/utils/lab_name.h"
#include "core/utils/numbers.h"

namespace quorvel {

namespace {

std::optional<QString> presentText(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

} // namespace

ReceiptLab receiptLabFrom(
    const std::optional<QString> &labName, const std::optional<QString> &address, const std::optional<QString> &phone)
{
    return {labDisplayName(labName), address, phone};
}

ReceiptContent buildReceiptContent(const Invoice &invoice, const ReceiptLab &lab)
{
    using namespace receipt_colors;
    ReceiptContent receipt;
    receipt.documentName = invoice.displayId() + QStringLiteral("_receipt.pdf");
    receipt.labName = lab.name;
    receipt.address = presentText(lab.address);
    receipt.phone = presentText(lab.phone);
    receipt.invoiceId = invoice.displayId();
    receipt.date = formatDisplayDate(invoice.createdAt);
    receipt.patientName = invoice.patientName;
    receipt.patientId = invoice.patientDisplayId;
    for (qsizetype i = 0; i < invoice.invoiceItems.size(); ++i) {
        const InvoiceItem &item = invoice.invoiceItems.at(i);
        receipt.items.append({item.testName, formatAmount(item.amount), i % 2 == 0 ? kWhite : kRowAlt});
    }
    receipt.totals.append({QStringLiteral("Subtotal"), formatAmount(invoice.subtotal())});
    if (invoice.discountAmount > 0)
        receipt.totals.append({QStringLiteral("Discount"), formatAmount(-invoice.discountAmount)});
    receipt.totals.append({QStringLiteral("Total"), formatAmount(invoice.totalAmount()), true});
    receipt.totals.append({QStringLiteral("Paid"), formatAmount(invoice.paidAmount())});
    const double due = invoice.dueAmount();
    receipt.totals.append({QStringLiteral("Due"), formatAmount(due), true, due > 0 ? kDueRed : kDueGreen});
    for (const Payment &payment : invoice.payments) {
        QString left = formatDisplayDate(payment.paidAt) + QStringLiteral(" \u00B7 ") + payment.paymentMethod;
        if (payment.note && !payment.note->isEmpty())
            left += QStringLiteral(" (") + *payment.note + QLatin1Char(')');
        receipt.payments.append({left, formatAmount(payment.amount)});
    }
    receipt.notes = presentText(invoice.notes);
    return receipt;
}

} // namespace quorvel

#pragma once

#include "core/pdf/pdf_document.h"
#include "features/billing/domain/receipt.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The receipt of one invoice: A4 with 32-point margins, set in Liberation Sans (Helvetica's
// metrics, embedded, with DejaVu Sans for characters outside it). It fits one page for any
// usual invoice; a longer one goes on on further pages, the items table repeating its header.
class InvoicePdfBuilder
{
public:
    static constexpr double kMargin = 32;
    static constexpr double kTotalsWidth = 220;

    // The finished PDF file; throws when the writer produces nothing.
    static QCoro::Task<QByteArray> build(ReceiptContent receipt);
    static pdf::Document document(const ReceiptContent &receipt);
    static pdf::PageFormat pageFormat();

    static pdf::BlockPtr header(const ReceiptContent &receipt);
    static pdf::BlockPtr billedTo(const ReceiptContent &receipt);
    static pdf::BlockPtr itemsTable(const ReceiptContent &receipt);
    static pdf::BlockPtr headerCell(const QString &text, bool alignRight = false);
    static pdf::BlockPtr totalsBlock(const ReceiptContent &receipt);
    static pdf::BlockPtr totalsRow(const ReceiptTotalsLine &line);
    static pdf::BlockPtr paymentHistory(const ReceiptContent &receipt);
    static pdf::BlockPtr notes(const QString &notes);
    // "BILLED TO", "PAYMENT HISTORY", "NOTES".
    static pdf::BlockPtr sectionLabel(const QString &text);

    // A text style of the receipt's face.
    static pdf::TextStyle style(double size, const QColor &color, bool bold = false, double letterSpacing = 0);
};

} // namespace quorvel

#include "features/billing/presentation/pdf/invoice_pdf_builder.h"

#include "core/pdf/pdf_table.h"
#include "core/widgets/lab_brand_row.h"

#include <stdexcept>

namespace quorvel {

using namespace pdf;
using namespace receipt_colors;

namespace {

// A block placed across the whole width it is given (a cell, the page's foot).
BlockPtr placed(BlockPtr block, Qt::Alignment alignment)
{
    BoxStyle style;
    style.fillWidth = true;
    style.alignment = alignment | Qt::AlignTop;
    return box(std::move(block), style);
}

} // namespace

TextStyle InvoicePdfBuilder::style(double size, const QColor &color, bool bold, double letterSpacing)
{
    return TextStyle {size, bold, color, letterSpacing, Typeface::liberationSans};
}

PageFormat InvoicePdfBuilder::pageFormat()
{
    return PageFormat {PageFormat::a4(), QMarginsF(kMargin, kMargin, kMargin, kMargin)};
}

BlockPtr InvoicePdfBuilder::sectionLabel(const QString &label)
{
    return text(label, style(8, kTextSecondary, true, 0.6));
}

BlockPtr InvoicePdfBuilder::header(const ReceiptContent &receipt)
{
    std::vector<BlockPtr> lab {text(receipt.labName, style(18, kTextPrimary, true))};
    if (receipt.address)
        lab.push_back(text(*receipt.address, style(9, kTextSecondary)));
    if (receipt.phone)
        lab.push_back(text(*receipt.phone, style(9, kTextSecondary)));
    BlockPtr invoice = column({text(QStringLiteral("INVOICE"), style(20, kPrimary, true), Qt::AlignRight),
                                  text(receipt.invoiceId, style(11, kTextSecondary), Qt::AlignRight), vgap(4),
                                  text(receipt.date, style(9, kTextSecondary), Qt::AlignRight)},
        CrossAlign::end);
    return row({RowItem::flex(column(std::move(lab))), RowItem::natural(std::move(invoice))}, CrossAlign::start);
}

BlockPtr InvoicePdfBuilder::billedTo(const ReceiptContent &receipt)
{
    return column({sectionLabel(QStringLiteral("BILLED TO")), vgap(4),
        text(receipt.patientName, style(12, kTextPrimary, true)), text(receipt.patientId, style(9, kTextSecondary))});
}

BlockPtr InvoicePdfBuilder::headerCell(const QString &label, bool alignRight)
{
    BlockPtr cell = text(label, style(8.5, kWhite, true, 0.4), alignRight ? Qt::AlignRight : Qt::AlignLeft);
    return alignRight ? placed(std::move(cell), Qt::AlignRight) : cell;
}

BlockPtr InvoicePdfBuilder::itemsTable(const ReceiptContent &receipt)
{
    TableStyle table;
    table.columnFactors = {4, 1.5};
    table.cellPadding = QMarginsF(8, 7, 8, 7);
    table.headerFill = kPrimary;
    table.borderColor = kBorder;
    table.borderWidth = 0.5;
    QList<QColor> fills;
    std::vector<Table::Cells> rows;
    const TextStyle cell = style(9.5, kTextPrimary);
    for (const ReceiptItemRow &item : receipt.items) {
        fills.append(item.fill);
        rows.push_back({text(item.name, cell), placed(text(item.amount, cell, Qt::AlignRight), Qt::AlignRight)});
    }
    table.rowFill = [fills](int index) -> std::optional<QColor> {
        if (index < 0 || index >= fills.size())
            return std::nullopt;
        return fills.at(index);
    };
    Table::Cells header {headerCell(QStringLiteral("TEST / ITEM")), headerCell(QStringLiteral("AMOUNT"), true)};
    return std::make_shared<Table>(std::move(table), std::move(header), std::move(rows));
}

BlockPtr InvoicePdfBuilder::totalsRow(const ReceiptTotalsLine &line)
{
    const TextStyle textStyle = line.bold ? style(10.5, line.color.value_or(kTextPrimary), true)
                                          : style(9.5, line.color.value_or(kTextPrimary));
    BoxStyle padding;
    padding.padding = QMarginsF(0, 2, 0, 2);
    return box(row({RowItem::flex(text(line.label, textStyle)), RowItem::gap(8),
                   RowItem::natural(text(line.amount, textStyle, Qt::AlignRight))}),
        padding);
}

BlockPtr InvoicePdfBuilder::totalsBlock(const ReceiptContent &receipt)
{
    std::vector<BlockPtr> lines;
    for (const ReceiptTotalsLine &line : receipt.totals) {
        if (line.label == QLatin1String("Total"))
            lines.insert(lines.end(), {vgap(4), std::make_shared<Rule>(0.75, kBorder, 0.75), vgap(4)});
        lines.push_back(totalsRow(line));
    }
    BoxStyle width;
    width.width = kTotalsWidth;
    return box(column(std::move(lines), CrossAlign::start, true), width);
}

BlockPtr InvoicePdfBuilder::paymentHistory(const ReceiptContent &receipt)
{
    std::vector<BlockPtr> lines {vgap(24), sectionLabel(QStringLiteral("PAYMENT HISTORY")), vgap(6)};
    for (const ReceiptPaymentLine &payment : receipt.payments) {
        lines.push_back(row({RowItem::flex(text(payment.left, style(9, kTextSecondary))), RowItem::gap(12),
            RowItem::natural(text(payment.amount, style(9, kTextPrimary), Qt::AlignRight))}));
        lines.push_back(vgap(3));
    }
    return column(std::move(lines));
}

BlockPtr InvoicePdfBuilder::notes(const QString &notesText)
{
    return column(
        {vgap(16), sectionLabel(QStringLiteral("NOTES")), vgap(4), text(notesText, style(9, kTextSecondary))});
}

Document InvoicePdfBuilder::document(const ReceiptContent &receipt)
{
    Document document(pageFormat());
    // Body blocks one by one, so that a receipt too long for its page goes on between them.
    document.addBody(header(receipt));
    document.addBody(vgap(16));
    document.addBody(std::make_shared<Rule>(1, kBorder, 1));
    document.addBody(vgap(16));
    document.addBody(billedTo(receipt));
    document.addBody(vgap(20));
    document.addBody(itemsTable(receipt));
    document.addBody(vgap(12));
    document.addBody(column({totalsBlock(receipt)}, CrossAlign::end, true));
    if (!receipt.payments.isEmpty())
        document.addBody(paymentHistory(receipt));
    if (receipt.notes)
        document.addBody(notes(*receipt.notes));
    // The credit line sits at the foot of the page; an empty one takes no room.
    if (!LabBrandRow::kCreditLine.isEmpty()) {
        document.setFooter([](const PageInfo &) {
            return placed(text(LabBrandRow::kCreditLine, style(8, kTextSecondary), Qt::AlignHCenter), Qt::AlignHCenter);
        });
    }
    return document;
}

QCoro::Task<QByteArray> InvoicePdfBuilder::build(ReceiptContent receipt)
{
    Document pages = document(receipt);
    QByteArray bytes = pages.toPdf();
    if (bytes.isEmpty())
        throw std::runtime_error("InvoicePdfBuilder.build: the PDF writer produced nothing");
    co_return bytes;
}

} // namespace quorvel

#include "features/reports/presentation/pdf/report_pdf_builder.h"

#include "core/utils/date_time.h"

namespace quorvel {

using namespace pdf;

namespace {

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

const QString &ReportPdfBuilder::defaultDisclaimer()
{
    static const QString text = QStringLiteral(
        "This report should be interpreted by a qualified physician in correlation with clinical findings. "
        "Reference ranges shown are those configured by the laboratory for this test.");
    return text;
}

BlockPtr ReportPdfBuilder::doctorAuthorizationBlock(const Ink &ink, const ReportDetail &report, const QImage &signature)
{
    std::vector<BlockPtr> parts;
    if (!signature.isNull()) {
        parts.push_back(std::make_shared<Picture>(signature, QSizeF(110, 28)));
        parts.push_back(std::make_shared<Rule>(0.75, ink.divider, 0, 110));
        parts.push_back(vgap(3));
    }
    parts.push_back(text(report.doctorName.value_or(QString()), TextStyle {8.5, true, ink.textPrimary}));
    const TextStyle small {7, false, ink.textSecondary};
    for (const std::optional<QString> &line : {report.doctorQualifications, report.doctorDesignation}) {
        if (hasText(line)) {
            parts.push_back(vgap(1));
            parts.push_back(text(*line, small));
        }
    }
    return column(std::move(parts));
}

BlockPtr ReportPdfBuilder::signatureBlock(
    const Ink &ink, const QImage &signature, const QString &name, const std::optional<QString> &phone)
{
    // An empty phone would print a blank caption: it counts as no phone.
    return column({std::make_shared<Picture>(signature, QSizeF(90, 28)),
        std::make_shared<Rule>(0.75, ink.divider, 0, 90), vgap(3), text(name, TextStyle {8, true, ink.textPrimary}),
        text(hasText(phone) ? *phone : QStringLiteral("Technician"), TextStyle {7, false, ink.textSecondary})});
}

BlockPtr ReportPdfBuilder::plainAuthorizationLine(
    const Ink &ink, const QString &name, const std::optional<QString> &phone)
{
    return column({text(QStringLiteral("Technician"), TextStyle {7, false, ink.textSecondary}),
        text(hasText(phone) ? name + QStringLiteral(" · ") + *phone : name, TextStyle {8.5, true, ink.textPrimary})});
}

BlockPtr ReportPdfBuilder::footer(const FooterInput &in)
{
    const Ink &ink = *in.ink;
    const ReportDetail &report = in.report;
    const TextStyle secondary8 {8, false, ink.textSecondary};
    const TextStyle secondary75 {7.5, false, ink.textSecondary};

    std::vector<RowItem> signers;
    if (in.showSignatureArea) {
        if (hasText(report.doctorName))
            signers.push_back(RowItem::natural(doctorAuthorizationBlock(ink, report, in.doctorSignature)));
        if (hasText(report.technicianName)) {
            if (!signers.empty())
                signers.push_back(RowItem::gap(20));
            signers.push_back(RowItem::natural(in.technicianSignature.isNull()
                    ? plainAuthorizationLine(ink, *report.technicianName, report.technicianPhone)
                    : signatureBlock(ink, in.technicianSignature, *report.technicianName, report.technicianPhone)));
        }
    }

    const QString pageText = QStringLiteral("Page %1 of %2").arg(in.page.pageNumber).arg(in.page.pageCount);
    std::vector<BlockPtr> right {
        row({RowItem::natural(text(QStringLiteral("Report Status: "), secondary8)),
            RowItem::natural(text(reportStatusText(report.status),
                TextStyle {8, true, report.resultEnteredAt ? ink.success : ink.textSecondary}))}),
        vgap(4)};
    if (hasText(in.footerText)) {
        right.push_back(text(*in.footerText, secondary8, Qt::AlignRight));
        right.push_back(vgap(2));
        right.push_back(text(pageText, secondary75, Qt::AlignRight));
    } else {
        right.push_back(text(pageText, secondary8, Qt::AlignRight));
    }

    std::vector<BlockPtr> parts {std::make_shared<Rule>(0.75, ink.divider, 16), vgap(8),
        row({RowItem::flex(row(std::move(signers)), 3), RowItem::gap(16),
            RowItem::flex(column(std::move(right), CrossAlign::end, true), 2)})};

    if (hasText(in.labPhone) || hasText(in.labAddress)) {
        std::vector<BlockPtr> items;
        auto item = [&](const QString &label, const QString &value) {
            items.push_back(text(label + QStringLiteral(": ") + value, secondary75));
        };
        if (hasText(in.labPhone)) {
            item(QStringLiteral("Phone"), *in.labPhone);
            item(QStringLiteral("WhatsApp"), *in.labPhone);
        }
        if (hasText(in.labAddress))
            item(QStringLiteral("Address"), *in.labAddress);
        parts.push_back(vgap(8));
        parts.push_back(std::make_shared<Rule>(0.75, ink.divider));
        parts.push_back(vgap(8));
        parts.push_back(std::make_shared<Wrap>(std::move(items), 18, 4));
    }

    parts.push_back(vgap(10));
    parts.push_back(
        row({RowItem::flex(
                 column({text(QStringLiteral("Printing Time: ") + formatDisplayDateTime(in.printedAt), secondary75),
                     vgap(2), text(QStringLiteral("Generated by: ") + in.labName, secondary75)})),
            RowItem::natural(column({text(QStringLiteral("Powered by: Quorvel"), secondary75), vgap(2),
                                        text(QStringLiteral("Original"), TextStyle {7.5, true, ink.textPrimary})},
                CrossAlign::end))}));
    parts.push_back(vgap(8));
    parts.push_back(text(hasText(in.disclaimerText) ? *in.disclaimerText : defaultDisclaimer(),
        TextStyle {6.5, false, ink.textSecondary}));
    parts.push_back(vgap(4));
    parts.push_back(column({text(QStringLiteral("Powered by Quorvel  ·  Created by Darvonic"),
                               TextStyle {7, true, ink.textSecondary, 0.2}, Qt::AlignHCenter)},
        CrossAlign::center, true));
    return column(std::move(parts), CrossAlign::start, true);
}

} // namespace quorvel

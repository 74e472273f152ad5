#include "features/reports/presentation/pdf/report_pdf_builder.h"

#include "core/pdf/pdf_table.h"
#include "features/reports/domain/reference_range_parser.h"

#include <QPainter>

#include <algorithm>

namespace quorvel {

using namespace pdf;

namespace {

constexpr double kInset = 32;
constexpr double kBarWidth = 90;
constexpr double kBarHeight = 10;
const QColor kTrack {0xF0, 0xF2, 0xF5};

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

BlockPtr inset(BlockPtr block)
{
    return box(std::move(block), {.padding = QMarginsF(kInset, 0, kInset, 0), .fillWidth = true});
}

} // namespace

BlockPtr ReportPdfBuilder::tableHeaderCell(const Ink &ink, const QString &text)
{
    return pdf::text(text, TextStyle {8.5, true, ink.onAccent, 0.4});
}

BlockPtr ReportPdfBuilder::resultsTable(const Ink &ink, const ReportDetail &report, const QColor &accent)
{
    if (report.reportResults.isEmpty())
        return inset(text(QStringLiteral("No results entered yet."), TextStyle {10, false, ink.textSecondary}));

    TableStyle style;
    style.columnFactors = {3, 1.6, 1.4, 2.6, 1.6};
    style.cellPadding = QMarginsF(8, 7, 8, 7);
    style.headerFill = ink.blackOnly ? QColor(Qt::white) : accent;
    const QColor rowAlt = ink.rowAlt;
    style.rowFill = [rowAlt](int index) { return std::optional<QColor>(index % 2 ? rowAlt : QColor(Qt::white)); };
    style.borderColor = ink.tableBorder;
    style.borderWidth = ink.tableBorderWidth;

    Table::Cells header;
    for (const char *title : {"PARAMETER", "RESULT", "UNIT", "REFERENCE RANGE", "STATUS"})
        header.push_back(tableHeaderCell(ink, QString::fromLatin1(title)));
    const TextStyle value {9, false, ink.textPrimary};
    std::vector<Table::Cells> rows;
    for (const ReportParameterResult &result : report.reportResults) {
        rows.push_back({text(result.parameterName, TextStyle {9, true, ink.textPrimary}),
            text(result.resultValue, value), text(hasText(result.unit) ? *result.unit : QStringLiteral("—"), value),
            referenceRangeCell(ink, result), statusCell(ink, result)});
    }
    return inset(std::make_shared<Table>(std::move(style), std::move(header), std::move(rows)));
}

BlockPtr ReportPdfBuilder::referenceRangeCell(const Ink &ink, const ReportParameterResult &result)
{
    std::vector<BlockPtr> parts {text(hasText(result.referenceRange) ? *result.referenceRange : QStringLiteral("—"),
        TextStyle {9, false, ink.textPrimary})};
    if (const std::optional<RangeVisualization> visualization = computeVisualization(result)) {
        parts.push_back(vgap(4));
        parts.push_back(rangeBar(ink, *visualization));
    }
    return column(std::move(parts));
}

std::optional<RangeVisualization> ReportPdfBuilder::computeVisualization(const ReportParameterResult &result)
{
    if (!result.referenceRange || result.referenceRange->trimmed().isEmpty())
        return std::nullopt;
    const std::optional<double> value = ReferenceRangeParser::parseValue(result.resultValue);
    if (!value)
        return std::nullopt;
    const std::optional<ParsedReferenceRange> range = ReferenceRangeParser::parseRange(*result.referenceRange);
    if (!range)
        return std::nullopt;
    return ReferenceRangeVisualizer::compute(*range, *value);
}

QRectF ReportPdfBuilder::rangeBarMarker(const RangeVisualization &visualization, bool blackOnly)
{
    // The clamps keep the whole marker inside the bar.
    const double diameter = blackOnly ? 8 : 6;
    const double x = std::clamp(visualization.marker * kBarWidth - diameter / 2, 0.0, kBarWidth - diameter);
    return QRectF(x, 0, diameter, diameter);
}

BlockPtr ReportPdfBuilder::rangeBar(const Ink &ink, const RangeVisualization &visualization)
{
    const bool blackOnly = ink.blackOnly;
    return std::make_shared<Canvas>(QSizeF(kBarWidth, kBarHeight), [visualization, blackOnly](QPainter &p, QSizeF) {
        const QRectF track(0, 3, kBarWidth, 4);
        const QRectF normal(
            visualization.start * kBarWidth, 3, (visualization.end - visualization.start) * kBarWidth, 4);
        p.setPen(blackOnly ? QPen(Qt::black, 0.6) : QPen(Qt::NoPen));
        p.setBrush(blackOnly ? QColor(Qt::white) : kTrack);
        p.drawRoundedRect(track, 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(blackOnly ? QColor(Qt::black) : ReportPdfBuilder::successLight);
        p.drawRoundedRect(normal, 2, 2);
        const QRectF marker = rangeBarMarker(visualization, blackOnly);
        if (blackOnly) {
            // A ringed marker stays visible on the black normal segment.
            p.setBrush(Qt::white);
            p.drawEllipse(marker);
            p.setBrush(Qt::black);
            p.drawEllipse(marker.adjusted(1, 1, -1, -1));
        } else {
            p.setBrush(Qt::black);
            p.drawEllipse(marker);
        }
    });
}

BlockPtr ReportPdfBuilder::statusCell(const Ink &ink, const ReportParameterResult &result)
{
    if (result.flag == ResultFlag::unknown)
        return text(QStringLiteral("—"), TextStyle {9, false, ink.textSecondary});
    QColor fill;
    QColor colour;
    switch (result.flag) {
    case ResultFlag::high:
        fill = ReportPdfBuilder::errorLight;
        colour = ReportPdfBuilder::error;
        break;
    case ResultFlag::low:
        fill = ReportPdfBuilder::warningLight;
        colour = ReportPdfBuilder::warning;
        break;
    default:
        fill = ReportPdfBuilder::successLight;
        colour = ReportPdfBuilder::success;
        break;
    }
    BoxStyle pill {.padding = QMarginsF(7, 3, 7, 3), .radius = 10};
    if (ink.blackOnly) {
        colour = Qt::black;
        pill.borderColor = QColor(Qt::black);
        pill.borderWidth = 0.9;
    } else {
        pill.fill = fill;
    }
    std::vector<BlockPtr> parts {box(text(resultFlagText(result.flag).toUpper(), TextStyle {7.5, true, colour}), pill)};
    if (ReferenceRangeParser::isCriticalResult(result.resultValue, result.referenceRange)) {
        parts.push_back(vgap(3));
        parts.push_back(text(QStringLiteral("⚠ CRITICAL"), TextStyle {6.5, true, ink.error}));
    }
    return column(std::move(parts));
}

} // namespace quorvel

/*
 * Lays out a grid of cell blocks in columns that share the given width by factor, paints fills,
 * cells and grid lines, and splits itself between rows so a page body can continue it. layout must
 * run before paint, visit or split, because it fills the column widths, header height and row
 * heights those methods read. Each split builds two new Tables with the same style and header row;
 * each gets its own firstRowIndex, so rowFill colours a row by its place in the whole table. A
 * first row too tall for any page is cut inside its cells by splitFirstRow.
 */
#include "core/pdf/pdf_table.h"

#include <QPainter>

#include <numeric>

namespace quorvel::pdf {

Table::Table(TableStyle style, Cells header, std::vector<Cells> rows, int firstRowIndex)
    : m_style(std::move(style))
    , m_header(std::move(header))
    , m_rows(std::move(rows))
    , m_firstRowIndex(firstRowIndex)
{ }

// Each cell is laid out at its column width minus horizontal padding, clamped at zero. The row's
// height is its tallest cell plus the vertical padding. Null cells and cells beyond the column
// count add nothing. Example: cells 20 and 34 high with padding 4 above and 4 below give 42.
double Table::layoutCells(const Cells &cells)
{
    const QMarginsF &pad = m_style.cellPadding;
    double height = 0;
    for (size_t c = 0; c < cells.size() && c < m_columnWidths.size(); ++c) {
        if (cells[c])
            height = std::max(
                height, cells[c]->layout(std::max(0.0, m_columnWidths[c] - pad.left() - pad.right())).height());
    }
    return height + pad.top() + pad.bottom();
}

QSizeF Table::layout(double maxWidth)
{
    // Example: factors {1, 3} over 400 points give columns of 100 and 300. Empty or all-zero
    // factors give zero widths.
    const double total = std::accumulate(m_style.columnFactors.begin(), m_style.columnFactors.end(), 0.0);
    m_columnWidths.clear();
    for (const double factor : m_style.columnFactors)
        m_columnWidths.push_back(total > 0 ? maxWidth * factor / total : 0);
    // An empty header takes no height, not even its padding.
    m_headerHeight = m_header.empty() ? 0 : layoutCells(m_header);
    m_rowHeights.clear();
    for (const Cells &cells : m_rows)
        m_rowHeights.push_back(layoutCells(cells));
    return m_size = QSizeF(maxWidth, m_headerHeight + std::accumulate(m_rowHeights.begin(), m_rowHeights.end(), 0.0));
}

void Table::paintCells(QPainter &painter, const Cells &cells, QPointF origin) const
{
    // x is the left edge of column c, the sum of the widths before it. Each cell is shifted in by
    // the padding.
    double x = 0;
    for (size_t c = 0; c < cells.size() && c < m_columnWidths.size(); ++c) {
        if (cells[c])
            cells[c]->paint(painter, origin + QPointF(x + m_style.cellPadding.left(), m_style.cellPadding.top()));
        x += m_columnWidths[c];
    }
}

void Table::paint(QPainter &painter, QPointF origin) const
{
    const double width = m_size.width();
    // Fills are painted before any cell, so cell content stays on top of them.
    if (m_style.headerFill && m_headerHeight > 0)
        painter.fillRect(QRectF(origin, QSizeF(width, m_headerHeight)), *m_style.headerFill);
    double y = m_headerHeight;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (m_style.rowFill) {
            // rowFill gets the row's index in the whole table, not in this part.
            if (const std::optional<QColor> fill = m_style.rowFill(m_firstRowIndex + int(r)))
                painter.fillRect(QRectF(origin + QPointF(0, y), QSizeF(width, m_rowHeights[r])), *fill);
        }
        y += m_rowHeights[r];
    }

    paintCells(painter, m_header, origin);
    y = m_headerHeight;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        paintCells(painter, m_rows[r], origin + QPointF(0, y));
        y += m_rowHeights[r];
    }

    if (m_style.borderWidth <= 0)
        return;
    // The grid is drawn last, centred on the cell edges, so fills never cover it.
    painter.save();
    painter.setPen(QPen(m_style.borderColor, m_style.borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF outer(origin, m_size);
    painter.drawRect(outer);
    double x = origin.x();
    // Only the lines between columns are drawn here; the outer rectangle already covers both side
    // edges.
    for (size_t c = 0; c + 1 < m_columnWidths.size(); ++c) {
        x += m_columnWidths[c];
        painter.drawLine(QPointF(x, outer.top()), QPointF(x, outer.bottom()));
    }
    y = origin.y() + m_headerHeight;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        // Without a header, the first row starts at the top edge, which the outer rectangle
        // already draws, so no line is added. The bottom of the last row is also covered by the
        // outer rectangle.
        if (y > outer.top())
            painter.drawLine(QPointF(outer.left(), y), QPointF(outer.right(), y));
        y += m_rowHeights[r];
    }
    painter.restore();
}

void Table::visitCells(const BlockVisitor &visitor, const Cells &cells, QPointF origin) const
{
    double x = 0;
    for (size_t c = 0; c < cells.size() && c < m_columnWidths.size(); ++c) {
        if (cells[c])
            cells[c]->visit(visitor, origin + QPointF(x + m_style.cellPadding.left(), m_style.cellPadding.top()));
        x += m_columnWidths[c];
    }
}

void Table::visit(const BlockVisitor &visitor, QPointF origin) const
{
    // Visits this block, then the header cells and the rows, at the same offsets paint uses.
    Block::visit(visitor, origin);
    visitCells(visitor, m_header, origin);
    double y = m_headerHeight;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        visitCells(visitor, m_rows[r], origin + QPointF(0, y));
        y += m_rowHeights[r];
    }
}

std::optional<std::pair<BlockPtr, BlockPtr>> Table::split(double maxHeight, bool force)
{
    size_t count = 0;
    double height = m_headerHeight;
    // Counts how many rows fit below the header. Example: header 20, rows of 30, 30, 30 and
    // maxHeight 85 give 50, then 80, then 110 > 85, so count is 2.
    while (count < m_rows.size() && height + m_rowHeights[count] <= maxHeight) {
        height += m_rowHeights[count];
        ++count;
    }
    // When no row fits and the split is not forced, nullopt lets the caller move the whole table
    // on. When forced, the first row is cut inside its cells if it can be; otherwise it goes alone
    // into the head, and the caller clips it.
    if (count == 0) {
        if (!force || m_rows.empty())
            return std::nullopt;
        if (auto parts = splitFirstRow(maxHeight))
            return parts;
        count = 1;
    }
    // When every row fits, or the table's only row was forced, there is nothing to split off.
    if (count >= m_rows.size())
        return std::nullopt;
    std::vector<Cells> head(m_rows.begin(), m_rows.begin() + qsizetype(count));
    std::vector<Cells> tail(m_rows.begin() + qsizetype(count), m_rows.end());
    // Both parts repeat the header row. The rest starts its index after the rows in the head.
    auto first = std::make_shared<Table>(m_style, m_header, std::move(head), m_firstRowIndex);
    auto rest = std::make_shared<Table>(m_style, m_header, std::move(tail), m_firstRowIndex + int(count));
    return std::make_pair(BlockPtr(first), BlockPtr(rest));
}

double Table::leadHeight(int rows) const
{
    // rows is clamped to the range from 0 to the row count, so a negative value gives the header
    // height alone.
    const size_t count = std::min(m_rowHeights.size(), size_t(std::max(0, rows)));
    return m_headerHeight + std::accumulate(m_rowHeights.begin(), m_rowHeights.begin() + qsizetype(count), 0.0);
}

std::optional<std::pair<BlockPtr, BlockPtr>> Table::splitFirstRow(double maxHeight)
{
    // The first row is higher than a whole page: its cells go on on the next page, each cut
    // where it can be (text between lines); a cell that cannot be cut stays whole on this page.
    const double room = maxHeight - m_headerHeight - m_style.cellPadding.top() - m_style.cellPadding.bottom();
    Cells head;
    Cells tail;
    bool cut = false;
    for (const BlockPtr &cell : m_rows.front()) {
        std::optional<std::pair<BlockPtr, BlockPtr>> parts;
        // Only cells taller than the room, by their size from the last layout, are force-split.
        // Other cells stay whole in the head, and their column is left empty (null) in the
        // continued row.
        if (cell && cell->size().height() > room)
            parts = cell->split(room, true);
        head.push_back(parts ? parts->first : cell);
        tail.push_back(parts ? parts->second : nullptr);
        cut = cut || parts.has_value();
    }
    // If no cell could be cut, split falls back to placing the first row whole.
    if (!cut)
        return std::nullopt;
    std::vector<Cells> rest {std::move(tail)};
    rest.insert(rest.end(), m_rows.begin() + 1, m_rows.end());
    // The continued row keeps its index, and so its fill.
    auto first = std::make_shared<Table>(m_style, m_header, std::vector<Cells> {std::move(head)}, m_firstRowIndex);
    auto second = std::make_shared<Table>(m_style, m_header, std::move(rest), m_firstRowIndex);
    return std::make_pair(BlockPtr(first), BlockPtr(second));
}

} // namespace quorvel::pdf

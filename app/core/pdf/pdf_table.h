#pragma once

#include "core/pdf/pdf_blocks.h"

namespace quorvel::pdf {

struct TableStyle
{
    std::vector<double> columnFactors; // the table's width shared in these proportions
    QMarginsF cellPadding;
    std::optional<QColor> headerFill;
    // Fill of the body row with this 0-based index in the whole table (not in the page's part).
    std::function<std::optional<QColor>(int rowIndex)> rowFill;
    QColor borderColor = Qt::black;
    double borderWidth = 0.5; // 0: no grid
};

// A table as wide as it is given, with a header row. In a page body it continues on the next
// page between rows, repeating its header row; a row higher than a whole page continues inside
// its cells (text between lines), and only what cannot be cut is drawn cut off at the page's end.
class Table : public Block
{
public:
    using Cells = std::vector<BlockPtr>;

    Table(TableStyle style, Cells header, std::vector<Cells> rows, int firstRowIndex = 0);

    QSizeF layout(double maxWidth) override;
    void paint(QPainter &painter, QPointF origin) const override;
    void visit(const BlockVisitor &visitor, QPointF origin) const override;
    std::optional<std::pair<BlockPtr, BlockPtr>> split(double maxHeight, bool force) override;
    // The header row and the first `rows` rows.
    double leadHeight(int rows) const override;

    int rowCount() const { return int(m_rows.size()); }
    int firstRowIndex() const { return m_firstRowIndex; }
    const Cells &header() const { return m_header; }
    const std::vector<Cells> &rows() const { return m_rows; }

private:
    // Lays out one row's cells; returns the row's height.
    double layoutCells(const Cells &cells);
    void paintCells(QPainter &painter, const Cells &cells, QPointF origin) const;
    void visitCells(const BlockVisitor &visitor, const Cells &cells, QPointF origin) const;
    std::optional<std::pair<BlockPtr, BlockPtr>> splitFirstRow(double maxHeight);

    TableStyle m_style;
    Cells m_header;
    std::vector<Cells> m_rows;
    int m_firstRowIndex;
    std::vector<double> m_columnWidths;
    double m_headerHeight = 0;
    std::vector<double> m_rowHeights;
};

} // namespace quorvel::pdf

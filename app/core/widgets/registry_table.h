#pragma once

#include "core/widgets/row_actions.h"

#include <QTableView>

#include <functional>

namespace quorvel {

// A column of a RegistryTable: `fixed` pixels wide, or else a `share` of the width the fixed
// columns leave.
struct RegistryColumn
{
    int fixed = 0;
    int share = 0;
};

// The header of a registry model: `titles` in order, left-aligned but for the last (the actions),
// which is right-aligned.
QVariant registryHeaderData(const QStringList &titles, int section, Qt::Orientation orientation, int role);

// The table of a registry screen on wide layouts: a header row on the light fill, then one row
// per item, rows separated by lines and the row under the pointer highlighted; icon actions end
// every row in the last column, and a press elsewhere on a row activates it. The columns share
// the width by relative stretches, or some keep a fixed width (never narrower than their
// heading); a shared column whose texts would be cut takes what the others hold beyond theirs. A cell with a tooltip
// (the model's ToolTipRole) shows it under the pointer. It is as tall as all its rows: the page around it scrolls, and
// it draws only the rows in view. Meant to lie in a panel with rounded corners of
// `cornerRadius` (its header and last row follow them).
class RegistryTable : public QTableView
{
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 48;
    static constexpr int kRowHeight = 56;
    static constexpr int kCellPadding = 16;

    RegistryTable(QList<int> stretches, QList<RowAction> actions, qreal cornerRadius, QWidget *parent = nullptr);
    RegistryTable(
        QList<RegistryColumn> columns, QList<RowAction> actions, qreal cornerRadius, QWidget *parent = nullptr);

    RowActions *rowActions() const { return m_actions; }
    // Where a cell's content goes: the cell less its padding at the sides.
    static QRect contentRect(const QRect &cell) { return cell.adjusted(kCellPadding, 0, -kCellPadding, 0); }
    // Cells without side padding: the row keeps `edge` pixels at both ends (the first and last
    // columns take them on top of their widths) and each cell keeps `gap` pixels to the next.
    void setCompactCells(int edge, int gap);
    // Where the content of a cell of `column` goes, by the table's padding.
    QRect cellContentRect(const QRect &cell, int column) const;
    qreal cornerRadius() const { return m_cornerRadius; }
    // Whether `column` keeps its own width rather than a share of the table's.
    bool hasFixedWidth(int column) const { return m_columns.value(column).fixed > 0; }

    // Scrolls the rows by `offset` pixels inside the table, for a table shown as a window over
    // the part of a page in view; `reveal` then brings a row into view by scrolling the page
    // (rows from `top` to `bottom` of the table's content, its header row included).
    void setContentOffset(int offset);
    void setRevealer(std::function<void(int top, int bottom)> reveal) { m_reveal = std::move(reveal); }

    void setModel(QAbstractItemModel *model) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void actionTriggered(int row, int action);
    void rowActivated(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The page around scrolls, not the table.
    void wheelEvent(QWheelEvent *event) override;

private:
    // A column's heading and its widest text (the heading or a cell's) as drawn.
    struct ContentWidth
    {
        int heading = 0;
        int widest = 0;
    };

    void applyColumnWidths();
    const QList<ContentWidth> &contentWidths();
    int cellSidePadding() const;

    std::function<void(int top, int bottom)> m_reveal;

    QList<RegistryColumn> m_columns;
    QList<ContentWidth> m_contentWidths; // measured again when the rows change
    int m_edge = -1; // compact cells when not negative
    int m_gap = 0;
    qreal m_cornerRadius;
    RowActions *m_actions;
};

} // namespace quorvel

#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

class QAbstractItemModel;
class QAbstractItemView;
class QPainter;

namespace quorvel {

// An icon action drawn at the end of every row of a list (edit, delete).
struct RowAction
{
    QString icon;
    QColor color;
    QString tooltip;
    // A tooltip that depends on the row, in place of `tooltip`.
    std::function<QString(int row)> tooltipOf = {};
};

// The pointer over a list whose rows are drawn, not built from widgets: it follows the row and
// the action under the pointer, triggers an action pressed and released on it, and activates a
// row pressed and released anywhere else on it. The actions are drawn as 40-pixel round icon
// buttons, tinted under the pointer, with their tooltips.
class RowActions : public QObject
{
    Q_OBJECT
public:
    static constexpr int kButtonSize = 40;
    static constexpr int kIconSize = 20;
    static constexpr int kSpacing = 4;

    // Where the actions of a row stand, in the view's viewport; they are right-aligned in it.
    using AreaOf = std::function<QRect(int row)>;

    // The row under a point of the viewport, or -1 (by default the row of the view's indexAt).
    using RowAt = std::function<int(const QPoint &point)>;

    // The tooltip of the cell under a point of the viewport and the cell's rectangle; an empty
    // text for none.
    using CellToolTip = std::function<std::pair<QString, QRect>(const QPoint &point)>;

    RowActions(QAbstractItemView *view, QList<RowAction> actions, AreaOf areaOf, RowAt rowAt = {});

    // Smaller buttons for a narrow actions column (the icons keep their size).
    void setButtonMetrics(int size, int spacing);
    int buttonSize() const { return m_buttonSize; }

    // The width the buttons take side by side.
    int width() const;
    // The buttons' rectangles in `area`: right-aligned and centred across.
    QList<QRect> buttonRects(const QRect &area) const;
    // The buttons' rectangles of `row`, in the viewport.
    QList<QRect> buttonRectsOf(int row) const { return buttonRects(m_areaOf(row)); }
    // Draws the buttons of `row`, tinting the one under the pointer.
    void paint(QPainter &painter, int row) const;

    int hoveredRow() const { return m_hoveredRow; }
    // Forgets the row under the pointer (the rows were replaced).
    void clearHover();
    // Follows the rows of `model`: when they change, forgets the pointer's row and says so.
    void followRows(QAbstractItemModel *model);
    int hoveredAction() const { return m_hoveredAction; }
    // The row and action (-1 for none) under a point of the viewport.
    std::pair<int, int> hitTest(const QPoint &point) const;
    // Tooltips of the cells, shown where the pointer is on no action.
    void setCellToolTip(CellToolTip cellToolTip) { m_cellToolTip = std::move(cellToolTip); }

Q_SIGNALS:
    void triggered(int row, int action);
    void activated(int row);
    void hoverChanged();
    void rowsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHover(int row, int action);
    void followCellToolTip(const QPoint &point);

    // The view's viewport, kept from the start: the view is asked nothing once it is being
    // destroyed, when its viewport still sends events here (a leave, its own destruction).
    QPointer<QWidget> m_viewport;
    QList<RowAction> m_actions;
    AreaOf m_areaOf;
    RowAt m_rowAt;
    CellToolTip m_cellToolTip;
    QRect m_cellToolTipArea;
    QMetaObject::Connection m_rowConnections[4];
    int m_buttonSize = kButtonSize;
    int m_spacing = kSpacing;
    int m_hoveredRow = -1;
    int m_hoveredAction = -1;
    int m_pressedRow = -1;
    int m_pressedAction = -1;
};

} // namespace quorvel

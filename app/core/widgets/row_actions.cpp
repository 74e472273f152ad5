#include "core/widgets/row_actions.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/tooltips.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>

namespace quorvel {

RowActions::RowActions(QAbstractItemView *view, QList<RowAction> actions, AreaOf areaOf, RowAt rowAt)
    : QObject(view)
    , m_viewport(view->viewport())
    , m_actions(std::move(actions))
    , m_areaOf(std::move(areaOf))
    , m_rowAt(std::move(rowAt))
{
    if (!m_rowAt)
        m_rowAt = [view](const QPoint &point) { return view->indexAt(point).row(); };
    m_viewport->setMouseTracking(true);
    m_viewport->installEventFilter(this);
}

void RowActions::setButtonMetrics(int size, int spacing)
{
    m_buttonSize = size;
    m_spacing = spacing;
    if (m_viewport)
        m_viewport->update();
}

int RowActions::width() const
{
    const int count = int(m_actions.size());
    return count == 0 ? 0 : count * m_buttonSize + (count - 1) * m_spacing;
}

QList<QRect> RowActions::buttonRects(const QRect &area) const
{
    QList<QRect> rects;
    int x = area.right() + 1 - width();
    const int y = area.top() + (area.height() - m_buttonSize) / 2;
    for (int i = 0; i < m_actions.size(); ++i) {
        rects.append(QRect(x, y, m_buttonSize, m_buttonSize));
        x += m_buttonSize + m_spacing;
    }
    return rects;
}

void RowActions::paint(QPainter &painter, int row) const
{
    const QList<QRect> rects = buttonRectsOf(row);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < rects.size(); ++i) {
        const RowAction &action = m_actions[i];
        if (row == m_hoveredRow && i == m_hoveredAction) {
            const bool down = row == m_pressedRow && i == m_pressedAction;
            painter.setPen(Qt::NoPen);
            painter.setBrush(AppTheme::withOpacity(action.color, down ? 0.12 : 0.08));
            painter.drawEllipse(QRectF(rects[i]));
        }
        const qreal inset = (m_buttonSize - kIconSize) / 2.0;
        MaterialIcons::paint(
            painter, QRectF(rects[i]).adjusted(inset, inset, -inset, -inset), action.icon, action.color);
    }
    painter.restore();
}

std::pair<int, int> RowActions::hitTest(const QPoint &point) const
{
    const int row = m_rowAt(point);
    if (row < 0)
        return {-1, -1};
    const QList<QRect> rects = buttonRectsOf(row);
    for (int i = 0; i < rects.size(); ++i) {
        // The round button, not its square corners.
        const QPointF d = QPointF(point) - QRectF(rects[i]).center();
        if (d.x() * d.x() + d.y() * d.y() <= m_buttonSize * m_buttonSize / 4.0)
            return {row, i};
    }
    return {row, -1};
}

void RowActions::setHover(int row, int action)
{
    if (row == m_hoveredRow && action == m_hoveredAction)
        return;
    m_hoveredRow = row;
    m_hoveredAction = action;
    QWidget *viewport = m_viewport;
    if (!viewport)
        return;
    if (Tooltips *tips = Tooltips::instance(); tips && tips->isShowing())
        tips->hideText();
    m_cellToolTipArea = QRect();
    if (row >= 0 && action >= 0) {
        const RowAction &hovered = m_actions[action];
        Tooltips::setToolTipArea(
            viewport, hovered.tooltipOf ? hovered.tooltipOf(row) : hovered.tooltip, buttonRectsOf(row).value(action));
    } else {
        Tooltips::setToolTipArea(viewport, QString(), QRect());
    }
    viewport->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport->update();
    Q_EMIT hoverChanged();
}

void RowActions::followCellToolTip(const QPoint &point)
{
    if (!m_cellToolTip || m_hoveredAction >= 0 || !m_viewport)
        return;
    const auto [text, area] = m_cellToolTip(point);
    const QRect shownArea = text.isEmpty() ? QRect() : area;
    if (shownArea == m_cellToolTipArea)
        return;
    m_cellToolTipArea = shownArea;
    if (Tooltips *tips = Tooltips::instance(); tips && tips->isShowing())
        tips->hideText();
    Tooltips::setToolTipArea(m_viewport, text, shownArea);
}

void RowActions::clearHover()
{
    m_pressedRow = -1;
    m_pressedAction = -1;
    setHover(-1, -1);
}

void RowActions::followRows(QAbstractItemModel *model)
{
    for (QMetaObject::Connection &connection : m_rowConnections)
        disconnect(connection);
    if (!model)
        return;
    auto changed = [this] {
        clearHover();
        Q_EMIT rowsChanged();
    };
    m_rowConnections[0] = connect(model, &QAbstractItemModel::modelReset, this, changed);
    m_rowConnections[1] = connect(model, &QAbstractItemModel::layoutChanged, this, changed);
    m_rowConnections[2] = connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    m_rowConnections[3] = connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    changed();
}

bool RowActions::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_viewport || watched != m_viewport)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint point = static_cast<QMouseEvent *>(event)->position().toPoint();
        const auto [row, action] = hitTest(point);
        setHover(row, action);
        followCellToolTip(point);
        return false;
    }
    case QEvent::Leave:
        setHover(-1, -1);
        return false;
    case QEvent::MouseButtonDblClick:
        // The first click of the pair already acted.
        return m_rowAt(static_cast<QMouseEvent *>(event)->position().toPoint()) >= 0;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const auto [row, action] = hitTest(mouse->position().toPoint());
        m_pressedRow = row;
        m_pressedAction = action;
        setHover(row, action);
        m_viewport->update();
        // The rows are not selectable: the view itself has nothing to do with a press.
        return row >= 0;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || m_pressedRow < 0)
            return false;
        const auto [row, action] = hitTest(mouse->position().toPoint());
        const int pressedRow = m_pressedRow;
        const int pressedAction = m_pressedAction;
        m_pressedRow = -1;
        m_pressedAction = -1;
        m_viewport->update();
        // Released where it was pressed, or it was a drag away: nothing happens.
        if (row != pressedRow || action != pressedAction)
            return true;
        if (action >= 0)
            Q_EMIT triggered(row, action);
        else
            Q_EMIT activated(row);
        return true;
    }
    default:
        return false;
    }
}

} // namespace quorvel

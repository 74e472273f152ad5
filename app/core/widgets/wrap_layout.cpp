#include "core/widgets/wrap_layout.h"

#include <QWidget>

namespace quorvel {

WrapLayout::WrapLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent)
    : QLayout(parent)
    , m_hSpacing(horizontalSpacing)
    , m_vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *WrapLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QSize WrapLayout::sizeHint() const
{
    // One row, as wide as everything side by side.
    int width = 0;
    int height = 0;
    int visible = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (visible++ > 0 ? m_hSpacing : 0);
        height = qMax(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize WrapLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrapLayout::rowsFor(int width) const
{
    int rows = 0;
    arrange(QRect(0, 0, width, 0), false, &rows);
    return rows;
}

int WrapLayout::arrange(const QRect &rect, bool apply, int *rows) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int lineWidth = qMax(0, area.width());
    struct Placed
    {
        QLayoutItem *item;
        int x;
        int width;
    };
    QList<Placed> line;
    int y = area.y();
    int lineHeight = 0;
    int rowCount = 0;
    auto finishLine = [&] {
        if (line.isEmpty())
            return;
        if (apply) {
            for (const Placed &p : line) {
                const int h
                    = p.item->hasHeightForWidth() ? p.item->heightForWidth(p.width) : p.item->sizeHint().height();
                // Centred on the row, so a chip sits level with a taller search box.
                p.item->setGeometry(QRect(p.x, y + (lineHeight - h) / 2, p.width, h));
            }
        }
        y += lineHeight + m_vSpacing;
        lineHeight = 0;
        ++rowCount;
        line.clear();
    };
    int x = area.x();
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const bool expands = item->expandingDirections() & Qt::Horizontal;
        const int wanted = expands ? item->maximumSize().width() : item->sizeHint().width();
        const int least = qMin(lineWidth, qMax(item->minimumSize().width(), expands ? 0 : wanted));
        int room = area.x() + lineWidth - x - (line.isEmpty() ? 0 : m_hSpacing);
        if (!line.isEmpty() && room < least) {
            finishLine();
            x = area.x();
            room = lineWidth;
        }
        const int start = line.isEmpty() ? x : x + m_hSpacing;
        const int width = qBound(0, qMin(wanted, room), lineWidth);
        line.append(Placed {item, start, width});
        const int h = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        lineHeight = qMax(lineHeight, h);
        x = start + width;
    }
    finishLine();
    if (rows)
        *rows = rowCount;
    const int used = rowCount == 0 ? 0 : y - m_vSpacing - area.y();
    return used + contentsMargins().top() + contentsMargins().bottom();
}

} // namespace quorvel

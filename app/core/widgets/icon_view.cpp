#include "core/widgets/icon_view.h"

#include "core/theme/material_icons.h"

#include <QPainter>

namespace quorvel {

IconView::IconView(const QString &name, int size, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void IconView::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void IconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MaterialIcons::paint(painter, rect(), m_name, m_color);
}

} // namespace quorvel

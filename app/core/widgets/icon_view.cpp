#include "core/widgets/icon_view.h"

#include "core/theme/material_icons.h"
#include "core/widgets/painting.h"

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

IconTile::IconTile(const QString &name, int iconSize, const QColor &color, const QColor &background, int tileSize,
    qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_iconSize(iconSize)
    , m_color(color)
    , m_background(background)
    , m_radius(radius)
{
    setFixedSize(tileSize, tileSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedBox(painter, rect(), m_radius, m_background);
    const qreal offset = (width() - m_iconSize) / 2.0;
    MaterialIcons::paint(painter, QRectF(offset, offset, m_iconSize, m_iconSize), m_name, m_color);
}

} // namespace quorvel

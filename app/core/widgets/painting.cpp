#include "core/widgets/painting.h"

#include "core/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvel {

QColor mixColors(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
        float(a.greenF() + (b.greenF() - a.greenF()) * t), float(a.blueF() + (b.blueF() - a.blueF()) * t),
        float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

void setBackgroundFill(QWidget *widget, const QColor &color)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

void paintRoundedBox(
    QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill, const QColor &border, qreal borderWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = border.isValid() ? borderWidth / 2 : 0;
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    if (fill.isValid())
        painter.fillPath(path, fill);
    if (border.isValid()) {
        painter.setPen(QPen(border, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

RoundedBox::RoundedBox(const QColor &fill, const QColor &border, qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_border(border)
    , m_radius(radius)
{ }

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedBox(painter, rect(), m_radius, m_fill, m_border);
}

BorderedPanel::BorderedPanel(QWidget *parent)
    : RoundedBox(AppTheme::white, AppTheme::border, 16, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

SheetDragHandle::SheetDragHandle(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(40, 4);
}

void SheetDragHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), height() / 2.0, AppTheme::withOpacity(AppTheme::muted, 0.4));
}

} // namespace quorvel

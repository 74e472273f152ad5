#include "core/widgets/app_logo.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

AppLogo::AppLogo(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    // The shadow falls outside the square, into the space around it, as a drop shadow does.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(AppTheme::withOpacity(AppTheme::brandBlue, 0.28));
    shadow->setOffset(0, 6);
    shadow->setBlurRadius(16);
    setGraphicsEffect(shadow);
}

void AppLogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = 0.28 * m_size;
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, m_size, m_size), radius, radius);
    painter.fillPath(path, AppTheme::brandBlue);
    const qreal icon = 0.55 * m_size;
    MaterialIcons::paint(painter, QRectF((m_size - icon) / 2, (m_size - icon) / 2, icon, icon),
        QStringLiteral("biotech_rounded"), AppTheme::white);
}

} // namespace quorvel

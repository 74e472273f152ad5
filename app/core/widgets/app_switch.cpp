#include "core/widgets/app_switch.h"

#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/painting.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvel {

AppSwitch::AppSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, &AppSwitch::follow);
}

void AppSwitch::checkStateSet()
{
    follow();
}

void AppSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    follow();
}

void AppSwitch::follow()
{
    animateMember(this, m_animation, m_position, isChecked() ? 1.0 : 0.0, kAnimationMs, Curves::easeInOut(),
        [this] { update(); });
}

void AppSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal t = m_position;
    const QRectF track = QRectF(0, 0, 52, 32).translated((width() - 52) / 2.0, (height() - 32) / 2.0);
    const QRectF inner = track.adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    const bool enabled = isEnabled();
    QColor on = enabled ? AppTheme::brandBlue : AppTheme::withOpacity(AppTheme::brandBlue, 0.38);
    QColor offOutline = enabled ? AppTheme::muted : AppTheme::faint;
    painter.fillPath(path, mixColors(AppTheme::lightFill, on, t));
    painter.setPen(QPen(mixColors(offOutline, on, t), 2.0));
    painter.drawPath(path);

    // The thumb grows from 16 to 24 pixels as it slides from left to right.
    const qreal diameter = 16 + 8 * t;
    const qreal left = track.left() + 16;
    const qreal right = track.right() - 16;
    const QPointF centre(left + (right - left) * t, track.center().y());
    painter.setPen(Qt::NoPen);
    if (underMouse() && enabled) {
        painter.setBrush(AppTheme::withOpacity(mixColors(AppTheme::muted, AppTheme::brandBlue, t), 0.08));
        painter.drawEllipse(centre, 20, 20);
    }
    painter.setBrush(mixColors(offOutline, AppTheme::white, t));
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

} // namespace quorvel

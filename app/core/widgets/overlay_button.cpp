#include "core/widgets/overlay_button.h"

#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"

#include <QEvent>

namespace quorvel {

void OverlayButton::refreshOverlay()
{
    animateMember(
        this, m_animation, m_overlay, overlayTarget(), AppTheme::buttonStateMs, Curves::linear(), [this] { update(); });
}

void OverlayButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    refreshOverlay();
    QAbstractButton::enterEvent(event);
}

void OverlayButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    refreshOverlay();
    QAbstractButton::leaveEvent(event);
}

void OverlayButton::mousePressEvent(QMouseEvent *event)
{
    QAbstractButton::mousePressEvent(event);
    refreshOverlay();
}

void OverlayButton::mouseReleaseEvent(QMouseEvent *event)
{
    QAbstractButton::mouseReleaseEvent(event);
    refreshOverlay();
}

void OverlayButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        refreshOverlay();
        update();
    }
}

} // namespace quorvel

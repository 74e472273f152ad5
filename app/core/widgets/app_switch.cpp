#include "core/widgets/app_switch.h"

#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {
constexpr qreal kTrackWidth = 52;
constexpr qreal kTrackHeight = 32;
constexpr qreal kOutline = 2;
constexpr qreal kThumbOff = 16;
constexpr qreal kThumbOn = 24;
constexpr qreal kDisabledOpacity = 0.38;
} // namespace

AppSwitch::AppSwitch(bool on, QWidget *parent)
    : QAbstractButton(parent)
{
    m_position = on ? 1 : 0;
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppSwitch::checkStateSet()
{
    QAbstractButton::checkStateSet();
    moveThumb();
}

// A click changes the state without checkStateSet().
void AppSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    moveThumb();
}

void AppSwitch::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void AppSwitch::moveThumb()
{
    animateMember(
        this, m_animation, m_position, isChecked() ? 1.0 : 0.0, kMoveMs, Curves::easeInOut(), [this] { update(); });
}

void AppSwitch::paintTrack(QPainter &painter, const QRectF &track, qreal t)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The track: its fill and outline move from the off look to the on look with the thumb.
    const QColor fill = AppTheme::blend(AppTheme::lightFill, AppTheme::brandBlue, t);
    const QColor outline = AppTheme::blend(AppTheme::muted, AppTheme::brandBlue, t);
    const QRectF inner = track.adjusted(kOutline / 2, kOutline / 2, -kOutline / 2, -kOutline / 2);
    QPainterPath path;
    path.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    painter.fillPath(path, fill);
    painter.setPen(QPen(outline, kOutline));
    painter.drawPath(path);

    // The thumb grows as it slides from the left end to the right end.
    const qreal diameter = kThumbOff + (kThumbOn - kThumbOff) * t;
    const qreal leftCentre = track.left() + kTrackHeight / 2;
    const qreal rightCentre = track.right() - kTrackHeight / 2;
    const QPointF centre(leftCentre + (rightCentre - leftCentre) * t, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::blend(AppTheme::muted, AppTheme::white, t));
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
    painter.restore();
}

void AppSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(kDisabledOpacity);
    const QRectF track((width() - kTrackWidth) / 2, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight);
    paintTrack(painter, track, m_position);

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(AppTheme::withOpacity(AppTheme::brandBlue, 0.35), 2));
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrackHeight / 2 + 2, kTrackHeight / 2 + 2);
    }
}

} // namespace quorvel

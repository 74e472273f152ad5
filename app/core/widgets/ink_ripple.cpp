#include "core/widgets/ink_ripple.h"

#include "core/widgets/animations.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorvel {

QColor InkRipple::defaultInk()
{
    return QColor(0xC8, 0xC8, 0xC8, 0x66);
}

InkRipple::InkRipple(QWidget *host, qreal cornerRadius, QColor ink)
    : QWidget(host)
    , m_host(host)
    , m_cornerRadius(cornerRadius)
    , m_ink(ink)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(host->rect());
    host->installEventFilter(this);
    hide();
}

bool InkRipple::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_host)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(m_host->rect());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A double click arrives as press, release, press, double click, release: the double
        // click is a press of its own only when no press is held.
        auto *mouse = static_cast<QMouseEvent *>(event);
        const bool newPress = event->type() == QEvent::MouseButtonPress || !m_pressed;
        if (newPress && mouse->button() == Qt::LeftButton && m_host->isEnabled() && isEnabled())
            start(mouse->position());
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            release();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        release();
        break;
    default:
        break;
    }
    return false;
}

void InkRipple::start(QPointF at)
{
    // A new press replaces the ink of the last one, whatever it was doing.
    if (m_spreadAnimation)
        m_spreadAnimation->stop();
    if (m_fadeAnimation)
        m_fadeAnimation->stop();
    m_centre = at;
    // Far enough to reach the farthest corner.
    const QRectF r = rect();
    const qreal dx = std::max(at.x() - r.left(), r.right() - at.x());
    const qreal dy = std::max(at.y() - r.top(), r.bottom() - at.y());
    m_targetRadius = std::hypot(dx, dy);
    m_opacity = 1;
    m_radius = 0;
    m_pressed = true;
    m_spread = false;
    // Below the host's children: the ink lies on the surface, under its icon and text.
    lower();
    show();
    const QEasingCurve curve = Curves::easeOut();
    m_spreadAnimation = animateValue(
        this, 0, 1, Animations::duration(kSpreadMs),
        [this, curve](qreal t) {
            m_radius = m_targetRadius * curve.valueForProgress(t);
            update();
        },
        [this] {
            m_spread = true;
            if (!m_pressed)
                fadeWhenSpread();
        });
}

void InkRipple::release()
{
    if (!m_pressed)
        return;
    m_pressed = false;
    if (m_spread)
        fadeWhenSpread();
}

void InkRipple::fadeWhenSpread()
{
    if (m_fadeAnimation)
        m_fadeAnimation->stop();
    m_fadeAnimation = animateValue(
        this, 1, 0, Animations::duration(kFadeMs),
        [this](qreal value) {
            m_opacity = value;
            update();
        },
        [this] {
            m_opacity = 0;
            m_radius = 0;
            hide();
        });
}

void InkRipple::paintEvent(QPaintEvent *)
{
    if (!isActive())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.setClipPath(shape);
    QColor ink = m_ink;
    ink.setAlphaF(ink.alphaF() * m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(m_centre, m_radius, m_radius);
}

} // namespace quorvel

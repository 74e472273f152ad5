#pragma once

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace quorvel {

// The touch feedback of tappable surfaces: a press starts a circle of ink at the pointer that
// spreads until it covers the host, clipped to the host's rounded shape; it fades once the
// press ends. It lies on the host's surface, under its children, and lets every mouse event
// through to the host.
// Disabling the ripple (setEnabled(false)) leaves presses without ink.
class InkRipple : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSpreadMs = 225;
    static constexpr int kFadeMs = 375;

    // The toolkit's splash colour for light surfaces: a light grey at 40 %.
    static QColor defaultInk();

    // Follows `host`'s presses and size; `cornerRadius` is that of the host's rounded shape.
    InkRipple(QWidget *host, qreal cornerRadius, QColor ink = defaultInk());

    // The circle now drawn (radius 0 when none) and its opacity.
    QPointF centre() const { return m_centre; }
    qreal radius() const { return m_radius; }
    qreal opacity() const { return m_opacity; }
    bool isActive() const { return m_opacity > 0 && m_radius > 0; }
    // The running spread and fade, if any (null once finished or while animations are instant).
    QVariantAnimation *spreadAnimation() const { return m_spreadAnimation; }
    QVariantAnimation *fadeAnimation() const { return m_fadeAnimation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void start(QPointF at);
    void release();
    void fadeWhenSpread();

    QWidget *m_host;
    qreal m_cornerRadius;
    QColor m_ink;
    QPointF m_centre;
    qreal m_radius = 0;
    qreal m_targetRadius = 0;
    qreal m_opacity = 0;
    bool m_pressed = false;
    bool m_spread = false;
    QPointer<QVariantAnimation> m_spreadAnimation;
    QPointer<QVariantAnimation> m_fadeAnimation;
};

} // namespace quorvel

#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

namespace quorvel {

// A button whose hover and press states lay a translucent overlay over it; the overlay follows
// the state over the theme's 120 ms. Subclasses say how strong it is in each state and paint it.
class OverlayButton : public QAbstractButton
{
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

    // Whether the pointer is over the button, as its hover overlay shows.
    bool isHovered() const { return m_hovered; }

protected:
    // The overlay's opacity for the current state; 0 for none.
    virtual qreal overlayTarget() const = 0;
    qreal overlay() const { return m_overlay; }
    // Moves the overlay towards the current state's.
    void refreshOverlay();

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_hovered = false;
    qreal m_overlay = 0;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace quorvel

#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

class QPainter;

namespace quorvel {

// The theme's on/off switch: a 52 by 32 track, brand blue with a large white thumb when on, the
// light fill with a muted outline and a small muted thumb when off. The thumb slides over 150 ms.
class AppSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kMoveMs = 150;

    explicit AppSwitch(bool on = false, QWidget *parent = nullptr);
    // Off, under `parent` (a pointer must never be taken for the starting state).
    explicit AppSwitch(QWidget *parent) : AppSwitch(false, parent) {}

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    // Where the thumb stands now: 0 off .. 1 on.
    qreal position() const { return m_position; }
    // Draws the track and thumb in `track` (52 by 32), `t` of the way from off (0) to on (1):
    // lists that paint their rows draw their switches with it.
    static void paintTrack(QPainter &painter, const QRectF &track, qreal t);

    QSize sizeHint() const override { return {52, 32}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    void changeEvent(QEvent *event) override;

private:
    void moveThumb();

    qreal m_position = 0;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace quorvel

#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

namespace quorvel {

// The theme's on/off switch: a 52 by 32 track, brand blue with a white thumb when on, the light
// fill with a muted outline and a smaller muted thumb when off. The thumb slides over 150 ms.
class AppSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 150;

    explicit AppSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {52, 32}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void follow();

    qreal m_position = 0; // 0 off .. 1 on, animated
    QPointer<QVariantAnimation> m_animation;
};

} // namespace quorvel

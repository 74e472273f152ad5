#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>

namespace quorvel {

// One switch for every animation of the UI kit: tests (and the screen renderer) turn it on so
// transitions, fades and size changes finish at once.
class Animations
{
public:
    static bool instant();
    static void setInstant(bool on);

    // `ms`, or zero while animations are instant.
    static int duration(int ms);
};

// The standard curves of the design language, as cubic Béziers.
namespace Curves {
QEasingCurve linear();
QEasingCurve easeIn();
QEasingCurve easeOut();
QEasingCurve easeInOut();
QEasingCurve easeOutCubic();
QEasingCurve fastOutSlowIn();
} // namespace Curves

// Runs `step` with a linear value from `from` to `to` over `ms` milliseconds (callers apply their
// curve), then `done`. The animation belongs to `owner` and dies with it, so neither callback
// runs for a destroyed owner. Instant animations, and a zero duration, run step(to) and done()
// before returning and return null.
QVariantAnimation *animateValue(
    QObject *owner, qreal from, qreal to, int ms, std::function<void(qreal)> step, std::function<void()> done = {});

// Moves `value` (a member of `owner`) from where it stands to `target` over `ms` along `curve`,
// replacing the animation held in `animation`; `changed` runs after each step.
void animateMember(QObject *owner, QPointer<QVariantAnimation> &animation, qreal &value, qreal target, int ms,
    const QEasingCurve &curve, std::function<void()> changed);

} // namespace quorvel

#include "core/widgets/animations.h"

#include <QPointF>

namespace quorvel {

namespace {
bool g_instant = false;

QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
} // namespace

bool Animations::instant()
{
    return g_instant;
}

void Animations::setInstant(bool on)
{
    g_instant = on;
}

int Animations::duration(int ms)
{
    return g_instant ? 0 : ms;
}

namespace Curves {
QEasingCurve linear()
{
    return QEasingCurve(QEasingCurve::Linear);
}
QEasingCurve easeIn()
{
    return bezier(0.42, 0.0, 1.0, 1.0);
}
QEasingCurve easeOut()
{
    return bezier(0.0, 0.0, 0.58, 1.0);
}
QEasingCurve easeInOut()
{
    return bezier(0.42, 0.0, 0.58, 1.0);
}
QEasingCurve easeOutCubic()
{
    return bezier(0.215, 0.61, 0.355, 1.0);
}
QEasingCurve fastOutSlowIn()
{
    return bezier(0.4, 0.0, 0.2, 1.0);
}
} // namespace Curves

QVariantAnimation *animateValue(
    QObject *owner, qreal from, qreal to, int ms, std::function<void(qreal)> step, std::function<void()> done)
{
    const int length = Animations::duration(ms);
    if (length <= 0 || from == to) {
        if (step)
            step(to);
        if (done)
            done();
        return nullptr;
    }
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(length);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation, [step](const QVariant &value) {
        if (step)
            step(value.toReal());
    });
    QObject::connect(animation, &QVariantAnimation::finished, animation, [step, done, to] {
        if (step)
            step(to);
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void animateMember(QObject *owner, QPointer<QVariantAnimation> &animation, qreal &value, qreal target, int ms,
    const QEasingCurve &curve, std::function<void()> changed)
{
    if (qFuzzyCompare(value + 1, target + 1))
        return;
    if (animation)
        animation->stop();
    const qreal from = value;
    qreal *slot = &value;
    animation = animateValue(owner, 0.0, 1.0, ms, [slot, from, target, curve, changed = std::move(changed)](qreal t) {
        *slot = from + (target - from) * curve.valueForProgress(t);
        if (changed)
            changed();
    });
}

} // namespace quorvel

#include "core/widgets/quorvel_scroll_behavior.h"

#include "core/widgets/hover_sync.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>

namespace quorvel {

namespace {
const char *kAppliedProperty = "quorvelScrollBehavior";
const char *kExcludedProperty = "quorvelScrollBehaviorExcluded";
} // namespace

QuorvelScrollBehavior::QuorvelScrollBehavior(QObject *parent)
    : QObject(parent)
{ }

QSet<PointerKind> QuorvelScrollBehavior::dragDevices()
{
    return {PointerKind::Touch, PointerKind::Trackpad, PointerKind::Stylus};
}

PointerKind QuorvelScrollBehavior::pointerKindOf(const QPointingDevice *device)
{
    if (!device)
        return PointerKind::Unknown;
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
        return PointerKind::Mouse;
    case QInputDevice::DeviceType::TouchScreen:
        return PointerKind::Touch;
    case QInputDevice::DeviceType::TouchPad:
        return PointerKind::Trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
        return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerKind::InvertedStylus
                                                                             : PointerKind::Stylus;
    default:
        return PointerKind::Unknown;
    }
}

void QuorvelScrollBehavior::install()
{
    qApp->installEventFilter(this);
}

void QuorvelScrollBehavior::apply(QAbstractScrollArea *area)
{
    QWidget *viewport = area->viewport();
    if (!viewport || viewport->property(kAppliedProperty).toBool() || area->property(kExcludedProperty).toBool())
        return;
    viewport->setProperty(kAppliedProperty, true);
    viewport->installEventFilter(this);

    // Bouncing physics: a drag may pull the content past its ends, and it springs back; a flick
    // slows down at the usual rate.
    QScroller *scroller = QScroller::scroller(viewport);
    QScrollerProperties properties = scroller->scrollerProperties();
    properties.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.135);
    properties.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.5);
    properties.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.25);
    properties.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.1);
    properties.setScrollMetric(QScrollerProperties::OvershootScrollTime, 0.4);
    properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
        QVariant::fromValue(QScrollerProperties::OvershootWhenScrollable));
    properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
        QVariant::fromValue(QScrollerProperties::OvershootWhenScrollable));
    scroller->setScrollerProperties(properties);

    // Content moving under a still pointer moves the hover with it.
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, viewport, [viewport] { syncHover(viewport); });
}

void QuorvelScrollBehavior::exclude(QAbstractScrollArea *area)
{
    area->setProperty(kExcludedProperty, true);
}

bool QuorvelScrollBehavior::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Polish) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(watched))
            apply(area);
        return false;
    }
    if (watched->isWidgetType() && watched->property(kAppliedProperty).toBool())
        return handleViewportEvent(static_cast<QWidget *>(watched), event);
    return false;
}

bool QuorvelScrollBehavior::handleViewportEvent(QWidget *viewport, QEvent *event)
{
    QScroller::Input input;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        input = QScroller::InputPress;
        break;
    case QEvent::MouseMove:
        input = QScroller::InputMove;
        break;
    case QEvent::MouseButtonRelease:
        input = QScroller::InputRelease;
        break;
    default:
        return false;
    }
    // Touch and stylus input reach widgets as mouse events that carry their device; only the
    // drag devices move the content, a real mouse keeps its usual meaning (selecting, clicking).
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (!dragDevices().contains(pointerKindOf(mouse->pointingDevice())))
        return false;
    if (input != QScroller::InputRelease && !(mouse->buttons() & Qt::LeftButton))
        return false;
    QScroller *scroller = QScroller::scroller(viewport);
    const QPointF position = viewport->mapFromGlobal(mouse->globalPosition());
    return scroller->handleInput(input, position, mouse->timestamp()) || input != QScroller::InputRelease;
}

} // namespace quorvel

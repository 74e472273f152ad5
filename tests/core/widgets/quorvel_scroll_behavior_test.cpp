#include "core/widgets/quorvel_scroll_behavior.h"

#include "support/pointer.h"
#include "support/test_support.h"
#include "ui_test_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTest>
#include <QWheelEvent>

namespace quorvel::test {
namespace {

class ScrollBehaviorTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        m_area = std::make_unique<QScrollArea>();
        auto *content = new QWidget;
        content->setFixedSize(300, 3000);
        m_area->setWidget(content);
        m_area->resize(320, 300);
        m_behavior.apply(m_area.get());
        m_area->show();
        QCoreApplication::processEvents();
    }

    int scrolled() const { return m_area->verticalScrollBar()->value(); }

    // Presses at one point, drags upwards in steps and lets go, with events from `device`.
    void drag(const QPointingDevice *device)
    {
        QWidget *target = m_area->widget();
        QPoint at(150, 250);
        qint64 time = 1000;
        const auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(
                type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier, device);
            event.setTimestamp(quint64(time));
            QApplication::sendEvent(target, &event);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        for (int i = 0; i < 10; ++i) {
            at.ry() -= 20;
            time += 16;
            send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        time += 16;
        send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    }

    QuorvelScrollBehavior m_behavior;
    std::unique_ptr<QScrollArea> m_area;
};

TEST_F(ScrollBehaviorTest, DragDevicesAreTouchTrackpadAndStylus)
{
    const QSet<PointerKind> expected {PointerKind::Touch, PointerKind::Trackpad, PointerKind::Stylus};
    EXPECT_EQ(QuorvelScrollBehavior::dragDevices(), expected);
}

TEST_F(ScrollBehaviorTest, DraggingWithTheMouseDoesNotScroll)
{
    QScroller *scroller = QScroller::scroller(m_area->viewport());
    QList<QScroller::State> states;
    QObject::connect(scroller, &QScroller::stateChanged, [&](QScroller::State state) { states.append(state); });
    drag(QPointingDevice::primaryPointingDevice());
    QCoreApplication::processEvents();
    // A drag the scroller took would have moved it out of Inactive while the events were sent.
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(scroller->state(), QScroller::Inactive);
    EXPECT_EQ(scrolled(), 0);
}

TEST_F(ScrollBehaviorTest, DraggingWithAFingerScrolls)
{
    QPointingDevice touch(QStringLiteral("test touchscreen"), 4242, QInputDevice::DeviceType::TouchScreen,
        QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    drag(&touch);
    EXPECT_TRUE(processEventsUntil([&] { return scrolled() > 0; }));
}

TEST_F(ScrollBehaviorTest, DraggingWithAStylusScrolls)
{
    QPointingDevice pen(QStringLiteral("test pen"), 4243, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 3);
    drag(&pen);
    EXPECT_TRUE(processEventsUntil([&] { return scrolled() > 0; }));
}

TEST_F(ScrollBehaviorTest, ATouchscreenDragScrollsThroughTheWholeEventPath)
{
    // Real touch events: no widget takes them, so they reach the viewport as mouse events that
    // carry the touchscreen.
    std::unique_ptr<QPointingDevice> owned(QTest::createTouchDevice());
    QPointingDevice *device = owned.get();
    QWidget *window = m_area.get();
    QPoint at(150, 250);
    QTest::touchEvent(window, device).press(0, at, window);
    for (int i = 0; i < 10; ++i) {
        at.ry() -= 20;
        QTest::touchEvent(window, device).move(0, at, window);
        QCoreApplication::processEvents();
    }
    QTest::touchEvent(window, device).release(0, at, window);
    EXPECT_TRUE(processEventsUntil([&] { return scrolled() > 0; }));
}

TEST_F(ScrollBehaviorTest, TheWheelStillScrolls)
{
    QWidget *viewport = m_area->viewport();
    QWheelEvent wheel(QPointF(150, 150), QPointF(viewport->mapToGlobal(QPoint(150, 150))), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_GT(scrolled(), 0);
}

// Qt moves hover only when the pointer moves: rows scrolled away under a still pointer kept their
// hover tint, and the row arriving under it got none.
TEST_F(ScrollBehaviorTest, HoverMovesWithContentScrolledUnderAStillPointer)
{
    ParkedPointer parked;
    constexpr int kRow = 50;
    QList<HoverProbe *> rows;
    for (int i = 0; i < 3000 / kRow; ++i) {
        auto *row = new HoverProbe(m_area->widget());
        row->setGeometry(0, i * kRow, 300, kRow);
        row->show();
        rows.append(row);
    }
    QCoreApplication::processEvents();
    struct Case
    {
        const char *name;
        std::function<void()> scroll;
    };
    QWidget *viewport = m_area->viewport();
    const QPoint pointer(150, kRow + kRow / 2);
    const Case cases[] = {
        {"the wheel",
            [&] {
                QWheelEvent wheel(QPointF(pointer), QPointF(viewport->mapToGlobal(pointer)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(viewport, &wheel);
            }},
        {"the scroll bar", [&] { m_area->verticalScrollBar()->setValue(scrolled() + 3 * kRow); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        movePointer(viewport, pointer);
        HoverProbe *before = rows[(scrolled() + pointer.y()) / kRow];
        ASSERT_TRUE(before->hovered);
        c.scroll();
        ASSERT_GT(scrolled(), 0);
        HoverProbe *now = rows[(scrolled() + pointer.y()) / kRow];
        ASSERT_NE(now, before);
        EXPECT_FALSE(before->hovered);
        EXPECT_FALSE(before->underMouse());
        EXPECT_TRUE(now->hovered);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](HoverProbe *r) { return r->hovered; }), 1);
    }
}

} // namespace
} // namespace quorvel::test

#include "core/widgets/ink_ripple.h"

#include "support/ui_test.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace quorvel::test {
namespace {

// A plain surface with a label on it, as tappable tiles are.
struct Surface
{
    Surface()
    {
        host.resize(200, 60);
        label = new QLabel(QStringLiteral("Add Patient"), &host);
        label->move(40, 20);
        ripple = new InkRipple(&host, 10, QColor(0, 0, 0, 255));
        host.show();
    }
    QColor pixel(QPoint at) { return host.grab().toImage().pixelColor(at); }

    QWidget host;
    QLabel *label;
    InkRipple *ripple;
};

class InkRippleTest : public UiTest
{
};

TEST_F(InkRippleTest, APressSpreadsInkFromThePointerToTheFarthestCornerAndTheReleaseFadesIt)
{
    Surface s;
    EXPECT_FALSE(s.ripple->isActive());
    QTest::mousePress(&s.host, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_TRUE(s.ripple->isActive());
    EXPECT_EQ(s.ripple->centre(), QPointF(30, 10));
    // The farthest corner is the bottom right one.
    EXPECT_NEAR(s.ripple->radius(), std::hypot(200 - 30, 60 - 10), 0.01);
    EXPECT_EQ(s.ripple->geometry(), s.host.rect());
    EXPECT_TRUE(s.ripple->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseRelease(&s.host, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_FALSE(s.ripple->isActive());
    EXPECT_FALSE(s.ripple->isVisible());
}

TEST_F(InkRippleTest, TheInkIsClippedToTheRoundedShapeAndLiesUnderTheChildren)
{
    Surface s;
    QTest::mousePress(&s.host, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_EQ(s.pixel(QPoint(100, 5)), QColor(Qt::black)) << "inside the shape: ink";
    EXPECT_NE(s.pixel(QPoint(0, 0)), QColor(Qt::black)) << "the rounded corner stays clear";
    // The ripple is the lowest of the host's children: the label paints over it.
    EXPECT_EQ(s.host.children().indexOf(s.ripple) < s.host.children().indexOf(s.label), true);
    QTest::mouseRelease(&s.host, Qt::LeftButton, {}, QPoint(100, 30));
}

TEST_F(InkRippleTest, NoInkWhenDisabledOrForOtherButtonsAndItFollowsTheHostsSize)
{
    Surface s;
    QTest::mousePress(&s.host, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_FALSE(s.ripple->isActive());
    QTest::mouseRelease(&s.host, Qt::RightButton, {}, QPoint(10, 10));

    s.ripple->setEnabled(false);
    QTest::mousePress(&s.host, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(s.ripple->isActive());
    QTest::mouseRelease(&s.host, Qt::LeftButton, {}, QPoint(10, 10));

    s.host.resize(300, 80);
    EXPECT_EQ(s.ripple->geometry(), QRect(0, 0, 300, 80));
}

// Animations driven by hand: their running time is set, nothing waits on the clock.
class InkRippleTimingTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Animations::setInstant(false);
    }
    static void sendMouse(QWidget *to, QEvent::Type type, QPoint at)
    {
        QMouseEvent event(type, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &event);
    }
    static int running(InkRipple *ripple)
    {
        int count = 0;
        for (const QVariantAnimation *a : ripple->findChildren<QVariantAnimation *>())
            count += a->state() == QAbstractAnimation::Running;
        return count;
    }
};

TEST_F(InkRippleTimingTest, AQuickTapSpreadsFullyBeforeItFades)
{
    Surface s;
    sendMouse(&s.host, QEvent::MouseButtonPress, QPoint(10, 10));
    sendMouse(&s.host, QEvent::MouseButtonRelease, QPoint(10, 10));
    ASSERT_TRUE(s.ripple->spreadAnimation());
    EXPECT_EQ(s.ripple->spreadAnimation()->duration(), InkRipple::kSpreadMs);
    const qreal full = std::hypot(200 - 10, 60 - 10);

    s.ripple->spreadAnimation()->setCurrentTime(InkRipple::kSpreadMs / 2);
    EXPECT_GT(s.ripple->radius(), 0.0);
    EXPECT_LT(s.ripple->radius(), full);
    EXPECT_EQ(s.ripple->opacity(), 1.0) << "not faded while it spreads, though released";
    EXPECT_FALSE(s.ripple->fadeAnimation());

    s.ripple->spreadAnimation()->setCurrentTime(InkRipple::kSpreadMs);
    EXPECT_NEAR(s.ripple->radius(), full, 0.01);
    ASSERT_TRUE(s.ripple->fadeAnimation()) << "spread and released: the fade begins";
    EXPECT_EQ(s.ripple->fadeAnimation()->duration(), InkRipple::kFadeMs);
    s.ripple->fadeAnimation()->setCurrentTime(InkRipple::kFadeMs / 2);
    EXPECT_NEAR(s.ripple->opacity(), 0.5, 0.01);
    s.ripple->fadeAnimation()->setCurrentTime(InkRipple::kFadeMs);
    EXPECT_EQ(s.ripple->opacity(), 0.0);
    EXPECT_FALSE(s.ripple->isVisible());
}

TEST_F(InkRippleTimingTest, AHeldPressKeepsTheInkUntilReleased)
{
    Surface s;
    sendMouse(&s.host, QEvent::MouseButtonPress, QPoint(10, 10));
    s.ripple->spreadAnimation()->setCurrentTime(InkRipple::kSpreadMs);
    EXPECT_FALSE(s.ripple->fadeAnimation()) << "still held";
    EXPECT_TRUE(s.ripple->isActive());
    sendMouse(&s.host, QEvent::MouseButtonRelease, QPoint(10, 10));
    ASSERT_TRUE(s.ripple->fadeAnimation());
}

// A double click arrives as press, release, press, double click, release: one ink at a time,
// the last press's, which spreads and then fades without flashing back.
TEST_F(InkRippleTimingTest, ADoubleClickLeavesOneInkThatFadesSteadily)
{
    Surface s;
    sendMouse(&s.host, QEvent::MouseButtonPress, QPoint(10, 10));
    sendMouse(&s.host, QEvent::MouseButtonRelease, QPoint(10, 10));
    s.ripple->spreadAnimation()->setCurrentTime(InkRipple::kSpreadMs); // the first ink starts to fade
    ASSERT_TRUE(s.ripple->fadeAnimation());
    s.ripple->fadeAnimation()->setCurrentTime(InkRipple::kFadeMs / 3);
    sendMouse(&s.host, QEvent::MouseButtonPress, QPoint(150, 40));
    sendMouse(&s.host, QEvent::MouseButtonDblClick, QPoint(150, 40));
    sendMouse(&s.host, QEvent::MouseButtonRelease, QPoint(150, 40));
    EXPECT_EQ(running(s.ripple), 1) << "only the last press's spread runs";
    EXPECT_EQ(s.ripple->centre(), QPointF(150, 40));
    EXPECT_EQ(s.ripple->opacity(), 1.0);

    s.ripple->spreadAnimation()->setCurrentTime(InkRipple::kSpreadMs);
    ASSERT_TRUE(s.ripple->fadeAnimation());
    qreal last = s.ripple->opacity();
    for (int t = 25; t <= InkRipple::kFadeMs; t += 25) {
        s.ripple->fadeAnimation()->setCurrentTime(t);
        EXPECT_LE(s.ripple->opacity(), last) << "at " << t << " ms";
        last = s.ripple->opacity();
        if (!s.ripple->fadeAnimation() || t == InkRipple::kFadeMs)
            break;
    }
    EXPECT_LE(running(s.ripple), 1);
}

} // namespace
} // namespace quorvel::test

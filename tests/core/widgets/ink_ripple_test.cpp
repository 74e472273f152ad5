#include "core/widgets/ink_ripple.h"

#include "ui_test_fixture.h"

#include <QLabel>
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

// With real timing the ink keeps spreading after a quick tap and fades only once it covers the
// surface.
TEST_F(InkRippleTest, AQuickTapStillSpreadsBeforeItFades)
{
    Animations::setInstant(false);
    Surface s;
    QTest::mousePress(&s.host, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&s.host, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(s.ripple->opacity(), 1.0) << "not faded while it spreads";
    const qreal full = std::hypot(200 - 10, 60 - 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.ripple->radius() >= full - 0.01; }, 2000)) << "it spreads to the full";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.ripple->isVisible(); }, 2000)) << "then it fades away";
    EXPECT_EQ(s.ripple->opacity(), 0.0);
}

} // namespace
} // namespace quorvel::test

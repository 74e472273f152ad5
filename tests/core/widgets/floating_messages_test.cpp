#include "core/widgets/floating_messages.h"

#include "support/test_support.h"
#include "support/ui_test.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

class FloatingMessagesTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        openWindow();
        messenger()->setClock(&m_clock);
    }
    FloatingMessenger *messenger() const { return window()->navigator()->messenger(); }
    Navigator *navigator() const { return window()->navigator(); }

    FakeClock m_clock;
};

TEST_F(FloatingMessagesTest, ShowsForFourSecondsInTheColourOfItsKind)
{
    showSuccessMessage(window()->home(), QStringLiteral("Test saved successfully."));
    ASSERT_TRUE(messenger()->isShowing());
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Test saved successfully."));
    EXPECT_EQ(FloatingMessenger::background(messenger()->currentKind()), AppTheme::successGreen);
    EXPECT_TRUE(messenger()->isVisible());
    EXPECT_GE(messenger()->y() + messenger()->height(), navigator()->height() - 20) << "at the bottom";

    m_clock.advance(3999ms);
    EXPECT_TRUE(messenger()->isShowing());
    m_clock.advance(1ms);
    EXPECT_FALSE(messenger()->isShowing());
    EXPECT_FALSE(messenger()->isVisible());
    EXPECT_EQ(FloatingMessenger::background(MessageKind::Failure), AppTheme::dangerRed);
}

TEST_F(FloatingMessagesTest, MessagesWaitTheirTurn)
{
    showFailureMessage(window()->home(), QStringLiteral("first"));
    showSuccessMessage(window()->home(), QStringLiteral("second"), 2s);
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("first"));
    EXPECT_EQ(messenger()->pendingCount(), 1);
    m_clock.advance(4s);
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("second"));
    EXPECT_EQ(messenger()->currentKind(), MessageKind::Success);
    m_clock.advance(2s);
    EXPECT_FALSE(messenger()->isShowing());
}

TEST_F(FloatingMessagesTest, AMessageWaitingForAScreenThatIsGoneIsNotShown)
{
    auto *screen = new QWidget;
    navigator()->push(screen);
    showSuccessMessage(window()->home(), QStringLiteral("from home"));
    showFailureMessage(screen, QStringLiteral("from the pushed screen"));
    navigator()->pop();
    m_clock.advance(4s);
    EXPECT_FALSE(messenger()->isShowing()) << "the pushed screen's message was dropped";
    EXPECT_EQ(messenger()->pendingCount(), 0);
}

TEST_F(FloatingMessagesTest, AMessageOnScreenLeavesWithItsScreen)
{
    auto *screen = new QWidget;
    navigator()->push(screen);
    showSuccessMessage(screen, QStringLiteral("Changes saved."));
    showSuccessMessage(window()->home(), QStringLiteral("from home"));
    navigator()->pop();
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("from home")) << "the next one follows at once";
}

TEST_F(FloatingMessagesTest, NothingFromAWidgetAlreadyGone)
{
    QPointer<QWidget> gone = new QWidget(window()->home());
    delete gone.data();
    showSuccessMessage(gone, QStringLiteral("late"));
    EXPECT_FALSE(messenger()->isShowing());

    auto *child = new QWidget(window()->home());
    showSuccessMessage(child, QStringLiteral("one"));
    showSuccessMessage(child, QStringLiteral("two"));
    delete child;
    m_clock.advance(4s);
    EXPECT_FALSE(messenger()->isShowing()) << "a destroyed origin drops its waiting messages";
}

// A flow whose screen went meanwhile (a logout under a dashboard that rebuilt itself) speaks
// through the navigator, which outlives every route: its message shows, and stays while screens
// come and go.
TEST_F(FloatingMessagesTest, AMessageFromTheNavigatorItselfOutlivesTheScreens)
{
    showFailureMessage(navigator(), QStringLiteral("The safety copy could not be saved."));
    ASSERT_TRUE(messenger()->isShowing());
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("The safety copy could not be saved."));
    navigator()->push(new QWidget);
    navigator()->pop();
    EXPECT_TRUE(messenger()->isShowing());
    m_clock.advance(4s);
    EXPECT_FALSE(messenger()->isShowing());
}

TEST_F(FloatingMessagesTest, StaysAboveScreensPushedLater)
{
    showSuccessMessage(window()->home(), QStringLiteral("Saved."));
    navigator()->push(new QWidget, RouteOptions {RouteKind::Dialog});
    const QList<QObject *> layers = navigator()->children();
    int messengerIndex = -1;
    int lastWidget = -1;
    for (int i = 0; i < layers.size(); ++i) {
        if (layers[i] == messenger())
            messengerIndex = i;
        if (layers[i]->isWidgetType() && static_cast<QWidget *>(layers[i])->isVisible())
            lastWidget = i;
    }
    EXPECT_EQ(messengerIndex, lastWidget) << "the message is drawn over the dialog";
}

} // namespace
} // namespace quorvel::test

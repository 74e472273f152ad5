#include "core/widgets/navigator.h"

#include "core/widgets/dialogs.h"
#include "support/pointer.h"
#include "support/test_support.h"
#include "ui_test_fixture.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

namespace quorvel::test {
namespace {

// Awaits a completion in the background and remembers what it gave.
struct Outcome
{
    bool done = false;
    RouteResult value;
};

std::shared_ptr<Outcome> watch(Completion<RouteResult> completion)
{
    auto outcome = std::make_shared<Outcome>();
    [](Completion<RouteResult> c, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
        o->value = co_await c;
        o->done = true;
    }(completion, outcome);
    return outcome;
}

class NavigatorTest : public UiTest
{
};

TEST_F(NavigatorTest, PushCompletesWithTheValueTheScreenPopsWith)
{
    NavigatorWindow host;
    auto *screen = new QWidget;
    auto outcome = watch(host.navigator()->push(screen));
    EXPECT_EQ(host.navigator()->depth(), 2);
    EXPECT_EQ(host.navigator()->topScreen(), screen);
    EXPECT_FALSE(outcome->done);

    EXPECT_TRUE(host.navigator()->pop(QVariant(QStringLiteral("saved"))));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_EQ(outcome->value->toString(), QStringLiteral("saved"));
    EXPECT_EQ(host.navigator()->depth(), 1);
    EXPECT_EQ(host.navigator()->topScreen(), host.home());
}

TEST_F(NavigatorTest, PoppedScreensAreDeletedAndTheScreenUnderThemShowsAgain)
{
    NavigatorWindow host;
    QPointer<QWidget> screen = new QWidget;
    host.navigator()->push(screen);
    EXPECT_FALSE(host.home()->isVisibleTo(host.window())) << "a page that has arrived hides the page under it";
    host.navigator()->pop();
    EXPECT_TRUE(host.home()->isVisibleTo(host.window()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screen.isNull());
}

TEST_F(NavigatorTest, PopWithoutValueAndTheLastRouteStays)
{
    NavigatorWindow host;
    auto outcome = watch(host.navigator()->push(new QWidget));
    host.navigator()->pop();
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->value.has_value());

    EXPECT_FALSE(host.navigator()->pop(QVariant(1)));
    EXPECT_EQ(host.navigator()->depth(), 1);
    EXPECT_EQ(host.navigator()->topScreen(), host.home());
}

TEST_F(NavigatorTest, PushAndRemoveAllLeavesOnlyTheNewScreen)
{
    NavigatorWindow host;
    auto first = watch(host.navigator()->push(new QWidget));
    auto dialog = watch(host.navigator()->push(new QWidget, RouteOptions {RouteKind::Dialog}));
    QPointer<QWidget> home = host.home();

    auto *login = new QWidget;
    host.navigator()->pushAndRemoveAll(login);
    EXPECT_EQ(host.navigator()->depth(), 1);
    EXPECT_EQ(host.navigator()->topScreen(), login);
    EXPECT_TRUE(first->done && !first->value.has_value());
    EXPECT_TRUE(dialog->done && !dialog->value.has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(home.isNull());
    EXPECT_FALSE(host.navigator()->pop()) << "the new screen is the last route";
}

TEST_F(NavigatorTest, ReplacementCompletesTheReplacedRouteWithItsResult)
{
    NavigatorWindow host;
    auto replaced = watch(host.navigator()->push(new QWidget));
    auto *next = new QWidget;
    host.navigator()->pushReplacement(next, Transition::fade(400), QVariant(7));
    EXPECT_EQ(host.navigator()->depth(), 2);
    EXPECT_EQ(host.navigator()->topScreen(), next);
    ASSERT_TRUE(replaced->done);
    EXPECT_EQ(replaced->value->toInt(), 7);
}

TEST_F(NavigatorTest, ADialogClosesItselfFromInsideAndLeavesTheScreenUnderItInView)
{
    NavigatorWindow host;
    auto *card = new QWidget;
    auto *inner = new QWidget(card);
    auto outcome = watch(host.navigator()->push(card, RouteOptions {RouteKind::Dialog}));
    EXPECT_TRUE(host.home()->isVisibleTo(host.window())) << "a dialog keeps the screen under it in view";
    EXPECT_EQ(host.navigator()->topKind(), RouteKind::Dialog);

    EXPECT_TRUE(host.navigator()->popRoute(inner, QVariant(true)));
    ASSERT_TRUE(outcome->done);
    EXPECT_TRUE(outcome->value->toBool());
    EXPECT_FALSE(host.navigator()->popRoute(inner)) << "already gone";
}

TEST_F(NavigatorTest, AScreenDeletedByItsOwnerLeavesTheStack)
{
    NavigatorWindow host;
    auto *screen = new QWidget;
    auto outcome = watch(host.navigator()->push(screen));
    delete screen;
    EXPECT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->value.has_value());
    EXPECT_EQ(host.navigator()->depth(), 1);
}

TEST_F(NavigatorTest, IsMountedFollowsTheRoute)
{
    NavigatorWindow host;
    auto *screen = new QWidget;
    auto *child = new QWidget(screen);
    host.navigator()->push(screen);
    EXPECT_TRUE(host.navigator()->isMounted(child));
    host.navigator()->pop();
    EXPECT_FALSE(host.navigator()->isMounted(child)) << "popped, even before it is deleted";
}

TEST_F(NavigatorTest, AwaitingCodeLearnsOfADestroyedNavigatorAfterwards)
{
    auto host = std::make_unique<NavigatorWindow>();
    auto outcome = watch(host->navigator()->push(new QWidget));
    host.reset();
    EXPECT_FALSE(outcome->done) << "not while the navigator is being destroyed";
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->value.has_value());
}

TEST_F(NavigatorTest, TabStaysInsideTheTopDialog)
{
    NavigatorWindow host;
    auto *behind = new QLineEdit(host.home());
    behind->setObjectName(QStringLiteral("behind"));
    auto *card = new QWidget;
    card->resize(300, 200);
    auto *layout = new QVBoxLayout(card);
    auto *a = new QLineEdit(card);
    auto *b = new QLineEdit(card);
    layout->addWidget(a);
    layout->addWidget(b);
    host.navigator()->push(card, RouteOptions {RouteKind::Dialog});
    a->setFocus();
    ASSERT_TRUE(a->hasFocus());
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus == a || focus == b)
            << "focus left the dialog for " << (focus ? focus->metaObject()->className() : "nothing") << " at step "
            << i;
    }
}

TEST_F(NavigatorTest, TheRootKeyReachesTheAttachedNavigatorOnly)
{
    rootNavigatorKey.attach(nullptr);
    EXPECT_EQ(Navigator::of(nullptr), nullptr);
    {
        NavigatorWindow host;
        rootNavigatorKey.attach(host.navigator());
        QWidget loose;
        EXPECT_EQ(Navigator::of(&loose), host.navigator()) << "widgets outside any stack use the root";
    }
    EXPECT_EQ(rootNavigatorKey.currentState(), nullptr) << "the key forgets a destroyed navigator";
}

// Qt moves hover only when the pointer moves, and a page that fades out over the one under it
// hides without telling the widgets it uncovers: hover stayed where it was before the page came.
TEST_F(NavigatorTest, HoverFollowsTheStillPointerOnceAPageHasGone)
{
    ParkedPointer parked;
    Animations::setInstant(false);
    NavigatorWindow host;
    const auto settle = [&] {
        return processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !host.navigator()->isTransitioning();
        });
    };
    auto *under = new HoverProbe(host.home());
    under->setGeometry(100, 300, 200, 40);
    auto *away = new HoverProbe(host.home());
    away->setGeometry(100, 400, 200, 40);
    under->show();
    away->show();
    movePointer(away);
    ASSERT_TRUE(away->hovered);

    auto *page = new QWidget;
    host.navigator()->push(page);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(away->hovered) << "covered by the page";
    movePointer(page, page->mapFromGlobal(under->mapToGlobal(under->rect().center())));

    host.navigator()->pop();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(under->hovered) << "the pointer rests over it now";
    EXPECT_TRUE(under->underMouse());
    EXPECT_FALSE(away->hovered);
}

// With real animations: transitions run their course and leave a settled stack.
TEST_F(NavigatorTest, RealTransitionsFinish)
{
    Animations::setInstant(false);
    NavigatorWindow host;
    QPointer<QWidget> screen = new QWidget;
    auto outcome = watch(host.navigator()->push(screen));
    EXPECT_TRUE(host.navigator()->isTransitioning());
    EXPECT_TRUE(host.home()->isVisibleTo(host.window())) << "still in view while the new page fades in";
    ASSERT_TRUE(processEventsUntil([&] { return !host.navigator()->isTransitioning(); }));
    EXPECT_FALSE(host.home()->isVisibleTo(host.window()));
    EXPECT_EQ(screen->parentWidget()->graphicsEffect(), nullptr) << "no opacity effect left behind";

    host.navigator()->pop(QVariant(3));
    EXPECT_TRUE(outcome->done) << "the result does not wait for the exit transition";
    EXPECT_TRUE(host.home()->isVisibleTo(host.window()));
    ASSERT_TRUE(processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return screen.isNull();
    }));
}

} // namespace
} // namespace quorvel::test

#include "app.h"

#include "core/widgets/animations.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/navigator.h"
#include "core/widgets/quorvel_scroll_behavior.h"
#include "core/widgets/tooltips.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QApplication>
#include <QLocale>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

class QuorvelAppTest : public UiTest
{
protected:
    QuorvelAppTest()
        : UiTest(UiTheme::leftToTheApp)
    { }
};

TEST_F(QuorvelAppTest, FixesTheApplicationWideSettings)
{
    QuorvelApp app;
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Quorvel"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Montserrat"));
    EXPECT_NE(Tooltips::instance(), nullptr);
    EXPECT_EQ(rootNavigatorKey.currentState(), app.navigator());
    ASSERT_EQ(app.navigator()->depth(), 1);
    EXPECT_EQ(app.navigator()->topScreen()->objectName(), QStringLiteral("placeholderHome"));
}

TEST_F(QuorvelAppTest, StartsOnTheHomeItIsGiven)
{
    auto *home = new QWidget;
    QuorvelApp app([home] { return home; });
    EXPECT_EQ(app.navigator()->topScreen(), home);
}

TEST_F(QuorvelAppTest, EveryScrollAreaGetsTheScrollBehaviour)
{
    QuorvelApp app;
    auto *screen = new QScrollArea;
    app.navigator()->push(screen);
    app.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->viewport()->property("quorvelScrollBehavior").toBool());
}

TEST_F(QuorvelAppTest, TheRootKeyShowsDialogsAboveTheOpenScreenAndReplacesTheWholeStack)
{
    QuorvelApp app;
    app.show();
    auto *screen = new QWidget;
    app.navigator()->push(screen);

    // A flow outside any screen (the offline logout) asks through the key.
    std::optional<bool> answer;
    bool answered = false;
    [](std::optional<bool> *out, bool *done) -> QCoro::Task<> {
        ConfirmDialogSpec spec;
        spec.title = QStringLiteral("Log out?");
        *out = co_await showConfirmDialog(nullptr, spec);
        *done = true;
    }(&answer, &answered);
    ASSERT_EQ(app.navigator()->topKind(), RouteKind::Dialog);
    EXPECT_TRUE(screen->isVisibleTo(&app)) << "the dialog stands over the open screen";

    auto *login = new QWidget;
    rootNavigatorKey.currentState()->pushAndRemoveAll(login);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer.has_value()) << "a dialog removed with the stack answers nothing";
    EXPECT_EQ(app.navigator()->depth(), 1);
    EXPECT_EQ(app.navigator()->topScreen(), login);
}

} // namespace
} // namespace quorvel::test

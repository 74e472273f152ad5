// The back action every pushed page has: the app bar's arrow and Escape.

#include "core/widgets/app_bar.h"

#include "core/widgets/dialogs.h"
#include "support/test_support.h"
#include "ui_test_fixture.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

namespace quorvel::test {
namespace {

class AppBarTest : public UiTest
{
};

// A page as the screens build one: the app bar over a field.
struct Page
{
    Page()
        : widget(new QWidget)
        , bar(new AppBar(QStringLiteral("Details"), widget))
        , field(new QLineEdit(widget))
    {
        auto *column = new QVBoxLayout(widget);
        column->addWidget(bar);
        column->addWidget(field);
    }
    QPointer<QWidget> widget;
    AppBar *bar;
    QLineEdit *field;
};

void pressEscape()
{
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Escape);
    QCoreApplication::processEvents();
}

TEST_F(AppBarTest, TheArrowShowsOnlyWithAScreenUnderThePageAndGoesBackToIt)
{
    NavigatorWindow host;
    Page first;
    host.navigator()->pushReplacement(first.widget, Transition::none());
    QCoreApplication::processEvents();
    EXPECT_EQ(first.bar->title(), QStringLiteral("Details"));
    ASSERT_NE(first.bar->backButton(), nullptr);
    EXPECT_FALSE(first.bar->backButton()->isVisible()) << "nothing to go back to";

    Page second;
    host.navigator()->push(second.widget);
    QCoreApplication::processEvents();
    ASSERT_TRUE(second.bar->backButton()->isVisible());
    QTest::mouseClick(second.bar->backButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(host.navigator()->depth(), 1);
    EXPECT_EQ(host.navigator()->topScreen(), first.widget);
}

TEST_F(AppBarTest, EscapeClosesADialogFirstThenGoesBackFromThePageButNeverFromTheFirst)
{
    NavigatorWindow host;
    Page page;
    host.navigator()->push(page.widget);
    page.field->setFocus();
    auto *card = new DialogCard(300);
    host.navigator()->push(card, RouteOptions {RouteKind::Dialog});
    QCoreApplication::processEvents();

    pressEscape();
    EXPECT_EQ(host.navigator()->depth(), 2) << "the dialog goes, the page stays";
    EXPECT_EQ(host.navigator()->topScreen(), page.widget);

    ASSERT_TRUE(page.field->hasFocus()) << "focus returns to the page's field";
    pressEscape();
    EXPECT_EQ(host.navigator()->depth(), 1) << "Escape in a field of the page still goes back";

    pressEscape();
    EXPECT_EQ(host.navigator()->depth(), 1);
    EXPECT_EQ(host.navigator()->topScreen(), host.home());
}

} // namespace
} // namespace quorvel::test

#include "dashboard_test_fixture.h"

#include "core/widgets/app_drawer.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/expenses/presentation/financial_sheet_screen.h"
#include "support/test_support.h"

#include <QTest>

namespace quorvel::test {
namespace dashboard_screen_test {
namespace {

void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
}

using DashboardScreenTest = DashboardTest;

TEST_F(DashboardScreenTest, NarrowBelow600WideFrom600WithTheirInsets)
{
    struct Case
    {
        int width;
        bool narrow;
        QMargins homeInsets;
        QMargins otherInsets;
    };
    const Case cases[] = {
        {599, true, QMargins(20, 20, 20, 20), QMargins(20, 6, 20, 20)},
        {600, false, QMargins(40, 40, 40, 40), QMargins(40, 8, 40, 40)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        DashboardWindow window(container, QSize(c.width, 700));
        DashboardScreen *dashboard = window.dashboard;
        ASSERT_EQ(dashboard->width(), c.width);
        EXPECT_EQ(dashboard->isNarrow(), c.narrow);
        EXPECT_EQ(dashboard->appBar() != nullptr, c.narrow);
        EXPECT_EQ(dashboard->drawer() != nullptr, c.narrow);
        ASSERT_NE(dashboard->sidebar(), nullptr);
        // Wide, the sidebar stands beside the content; narrow, it waits in the closed drawer.
        EXPECT_EQ(dashboard->sidebar()->isVisible(), !c.narrow);
        EXPECT_EQ(dashboard->contentInsets(), c.homeInsets);
        dashboard->selectSection(DashboardSection::reports);
        EXPECT_EQ(dashboard->contentInsets(), c.otherInsets);
        ASSERT_NE(dashboard->content(), nullptr);
        EXPECT_EQ(dashboard->content()->section(), DashboardSection::reports);
    }
}

TEST_F(DashboardScreenTest, ResizingAcross600SwitchesLayoutAndKeepsTheSection)
{
    DashboardWindow window(container, QSize(900, 700));
    window.dashboard->selectSection(DashboardSection::billing);
    window.host.window()->resize(500, 700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.dashboard->isNarrow());
    EXPECT_EQ(window.dashboard->selectedSection(), DashboardSection::billing);
    EXPECT_EQ(window.dashboard->content()->section(), DashboardSection::billing);
}

TEST_F(DashboardScreenTest, TheBillingAndFinancialSheetSectionsShowTheirScreens)
{
    DashboardWindow window(container, QSize(1000, 700));
    window.dashboard->selectSection(DashboardSection::billing);
    EXPECT_NE(window.dashboard->content()->findChild<BillingScreen *>(), nullptr);
    window.dashboard->selectSection(DashboardSection::financialSheet);
    EXPECT_NE(window.dashboard->content()->findChild<FinancialSheetScreen *>(), nullptr);
}

TEST_F(DashboardScreenTest, ChoosingASectionInTheDrawerSelectsItAndClosesTheDrawer)
{
    DashboardWindow window(container, QSize(599, 700));
    AppDrawer *drawer = window.dashboard->drawer();
    ASSERT_NE(drawer, nullptr);
    drawer->open();
    QCoreApplication::processEvents();
    ASSERT_TRUE(drawer->isOpen());

    click(window.dashboard->sidebar()->tileFor(DashboardSection::patients));
    EXPECT_EQ(window.dashboard->selectedSection(), DashboardSection::patients);
    EXPECT_EQ(window.dashboard->content()->section(), DashboardSection::patients);
    EXPECT_FALSE(drawer->isOpen());

    drawer->open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.dashboard->sidebar()->tileFor(DashboardSection::patients)->isSelected());
    EXPECT_FALSE(window.dashboard->sidebar()->tileFor(DashboardSection::dashboard)->isSelected());
}

TEST_F(DashboardScreenTest, ChoosingTheShownSectionKeepsItsContent)
{
    DashboardWindow window(container);
    window.dashboard->selectSection(DashboardSection::tests);
    QPointer<DashboardContent> shown = window.dashboard->content();
    window.dashboard->selectSection(DashboardSection::tests);
    EXPECT_EQ(window.dashboard->content(), shown.data());
    ASSERT_FALSE(shown.isNull());
}

TEST_F(DashboardScreenTest, TheOperatorConsoleReplacesTheDashboardOnlyForATrueAnswer)
{
    struct Case
    {
        const char *name;
        std::optional<bool> answer; // none: the question fails
        bool console;
    };
    const Case cases[] = {
        {"true", true, true},
        {"false", false, false},
        {"failed", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        admin->pending = Completion<bool>();
        DashboardWindow window(container);
        // While the answer is on its way the lab dashboard is shown.
        EXPECT_FALSE(window.dashboard->isShowingAdminConsole());
        EXPECT_NE(window.dashboard->sidebar(), nullptr);
        if (c.answer)
            admin->pending.setValue(*c.answer);
        else
            admin->pending.setError(std::make_exception_ptr(std::runtime_error("rpc failed")));
        QCoreApplication::processEvents();
        EXPECT_EQ(window.dashboard->isShowingAdminConsole(), c.console);
        EXPECT_EQ(window.dashboard->sidebar() == nullptr, c.console);
    }
}

TEST_F(DashboardScreenTest, OfflineTheOperatorFlagIsFalseAtOnceAndNothingIsAsked)
{
    goOffline();
    DashboardWindow window(container);
    EXPECT_FALSE(window.dashboard->isShowingAdminConsole());
    EXPECT_EQ(admin->asked, 0);
}

} // namespace
} // namespace dashboard_screen_test
} // namespace quorvel::test

// The sidebar's "Report Templates" entry opens the templates page over the dashboard, and its back
// arrow or Escape returns to the dashboard as it was.

#include "features/dashboard/dashboard_test_fixture.h"

#include "core/widgets/app_bar.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/report_templates/presentation/report_templates_screen.h"

#include <QAbstractButton>
#include <QTest>

namespace quorvel::test {
namespace {

// This repository answers every call at once, with an empty list or an empty template, so the page
// opens without waiting for data.
class NoTemplates : public ReportTemplateRepository
{
public:
    QCoro::Task<QList<ReportTemplate>> getTemplates() override { co_return QList<ReportTemplate> {}; }
    QCoro::Task<ReportTemplate> createTemplate(ReportTemplateFormData) override { co_return ReportTemplate {}; }
    QCoro::Task<ReportTemplate> updateTemplate(QString, ReportTemplateFormData) override
    {
        co_return ReportTemplate {};
    }
    QCoro::Task<> deleteTemplate(QString) override { co_return; }
    QCoro::Task<ReportTemplate> setDefaultTemplate(QString) override { co_return ReportTemplate {}; }
};

using ReportTemplatesRouteTest = DashboardTest;

// Both ways back run against the same dashboard, so the second pass starts from the state the
// first one returned to.
TEST_F(ReportTemplatesRouteTest, TheSidebarEntryPushesThePageAndItsWayBackReturnsToTheDashboard)
{
    container.overrideWithValue<ReportTemplateRepository>(
        reportTemplateRepositoryProvider, std::make_shared<NoTemplates>());
    NavigatorWindow host(QSize(1100, 700));
    auto *dashboard = new DashboardScreen(container);
    // The dashboard becomes the only screen here, so a depth of 2 after the click means the page
    // sits directly on top of it.
    host.navigator()->pushAndRemoveAll(dashboard, Transition::none());
    QCoreApplication::processEvents();
    // A non-default section is chosen before leaving, so the test can see that the dashboard's
    // selection survives the visit.
    dashboard->selectSection(DashboardSection::stock);

    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "arrow");
        auto *tile = dashboard->sidebar()->findChild<HoverableTile *>(QStringLiteral("Report Templates"));
        ASSERT_NE(tile, nullptr);
        QTest::mouseClick(tile, Qt::LeftButton);
        ReportTemplatesScreen *page = nullptr;
        // The cast is assigned inside the predicate, which captures the page as soon as it becomes
        // the top screen.
        ASSERT_TRUE(processEventsUntil(
            [&] { return (page = qobject_cast<ReportTemplatesScreen *>(host.navigator()->topScreen())) != nullptr; }));
        EXPECT_EQ(host.navigator()->depth(), 2);
        EXPECT_EQ(page->appBar()->title(), QStringLiteral("Report Templates"));
        QAbstractButton *back = page->appBar()->backButton();
        ASSERT_TRUE(back && back->isVisible());

        // Escape goes to whichever widget has focus, so the page must react to it without any
        // focus being set first.
        if (byEscape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(back, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return host.navigator()->topScreen() == dashboard; }));
        EXPECT_EQ(dashboard->sidebar()->selectedSection(), DashboardSection::stock);
    }
}

} // namespace
} // namespace quorvel::test

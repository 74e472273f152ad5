// The sidebar's "Report Templates" entry opens the templates page over the dashboard, and its back
// arrow returns to the dashboard as it was.

#include "features/dashboard/dashboard_test_fixture.h"

#include "core/widgets/app_button.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/report_templates/presentation/report_templates_screen.h"

#include <QTest>

namespace quorvel::test {
namespace {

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

TEST_F(ReportTemplatesRouteTest, TheSidebarEntryPushesThePageAndBackReturnsToTheDashboard)
{
    container.overrideWithValue<ReportTemplateRepository>(
        reportTemplateRepositoryProvider, std::make_shared<NoTemplates>());
    NavigatorWindow host(QSize(1100, 700));
    auto *dashboard = new DashboardScreen(container);
    host.navigator()->pushAndRemoveAll(dashboard, Transition::none());
    QCoreApplication::processEvents();
    dashboard->selectSection(DashboardSection::stock);

    auto *tile = dashboard->sidebar()->findChild<HoverableTile *>(QStringLiteral("Report Templates"));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    ReportTemplatesScreen *page = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (page = qobject_cast<ReportTemplatesScreen *>(host.navigator()->topScreen())) != nullptr; }));
    EXPECT_EQ(host.navigator()->depth(), 2);

    page->backButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return host.navigator()->topScreen() == dashboard; }));
    EXPECT_EQ(dashboard->sidebar()->selectedSection(), DashboardSection::stock);
}

} // namespace
} // namespace quorvel::test

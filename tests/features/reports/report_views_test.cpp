// The report view, the combined view and the patient history over a fake report store: what each
// shows, the single or combined view the table opens, and the history's combined list.

#include "core/widgets/app_button.h"
#include "core/widgets/navigator.h"
#include "features/reports/presentation/multi_test_report_view_screen.h"
#include "features/reports/presentation/patient_history_screen.h"
#include "features/reports/presentation/report_screens.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/result_badges.h"
#include "support/fake_report_repository.h"
#include "support/pdf_inspection.h"
#include "support/qt_printers.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QBuffer>
#include <QLabel>

namespace quorvel::test {
namespace {

ReportDetail detail(const QString &id, const QString &testName, ReportStatus status)
{
    ReportDetail d;
    d.id = id;
    d.fullName = QStringLiteral("Asha Verma");
    d.patientDisplayId = QStringLiteral("PT-00042");
    d.age = 34;
    d.gender = QStringLiteral("Female");
    d.testName = testName;
    d.status = status;
    d.createdAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5));
    return d;
}

LabReport listed(const ReportDetail &d, const QString &patientId, QDateTime createdAt)
{
    LabReport r;
    r.id = d.id;
    r.patientId = patientId;
    r.patientNumber = 42;
    r.fullName = d.fullName;
    r.doctorName = d.doctorName;
    r.testName = d.testName;
    r.status = d.status;
    r.createdAt = createdAt;
    return r;
}

class ReportViewsTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        container.overrideWithValue<ReportRepository>(reportRepositoryProvider, reports);
    }
    void TearDown() override
    {
        closeWindow();
        UiTest::TearDown();
    }
    template<typename Screen>
    Screen *show(Screen *screen, int width = 900)
    {
        NavigatorWindow &w = openWindow(QSize(width, 900));
        w.navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([&] { return screen->content() != Screen::Content::loading; }));
        return screen;
    }

    AppContainer container;
    std::shared_ptr<FakeReportRepository> reports = std::make_shared<FakeReportRepository>();
};

TEST_F(ReportViewsTest, ReportViewShowsPendingWithoutResultsAndPricesByTheProfile)
{
    ReportDetail d = detail(QStringLiteral("r1"), QStringLiteral("CBC"), ReportStatus::inProgress);
    d.testPrice = 99.5;
    reports->details.insert(d.id, d);
    auto *screen = show(new ReportViewScreen(container, d.id));
    ASSERT_EQ(screen->content(), ReportViewScreen::Content::report);
    const QStringList texts = screen->texts();
    for (const char *expected : {"No results entered yet.", "Pending", "99.50", "In Progress", "Not specified",
             "34 Yr(s) / Female", "PT-00042", "\u2014", "Powered by Quorvel  \u00B7  Created by Darvonic"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    ASSERT_NE(screen->buttons(), nullptr);
}

TEST_F(ReportViewsTest, ReportViewLoadFailureShowsTheFailureAndNoButtons)
{
    reports->detailFailures.insert(QStringLiteral("gone"), std::make_exception_ptr(std::runtime_error("socket")));
    auto *screen = show(new ReportViewScreen(container, QStringLiteral("gone")));
    EXPECT_EQ(screen->content(), ReportViewScreen::Content::error);
    EXPECT_EQ(screen->errorText(), QStringLiteral("Unable to load this report right now."));
    EXPECT_EQ(screen->buttons(), nullptr);
}

TEST_F(ReportViewsTest, HeaderIsARowFrom560PixelsAndAColumnBelow)
{
    ReportDetail d = detail(QStringLiteral("r1"), QStringLiteral("CBC"), ReportStatus::completed);
    reports->details.insert(d.id, d);
    auto *screen = show(new ReportViewScreen(container, d.id));
    ReportViewHeader *header = screen->header();
    ASSERT_NE(header, nullptr);
    header->resize(560, header->height());
    EXPECT_TRUE(header->isRow());
    header->resize(559, header->height());
    EXPECT_FALSE(header->isRow());
}

TEST_F(ReportViewsTest, MultiTestViewKeepsTheIdsOrderAndCombinesTheStatus)
{
    const QList<ReportDetail> three {detail(QStringLiteral("a"), QStringLiteral("LFT"), ReportStatus::completed),
        detail(QStringLiteral("b"), QStringLiteral("CBC"), ReportStatus::pending),
        detail(QStringLiteral("c"), QStringLiteral("TSH"), ReportStatus::pending)};
    for (const ReportDetail &d : three)
        reports->details.insert(d.id, d);
    auto *screen = show(
        new MultiTestReportViewScreen(container, {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(screen->content(), MultiTestReportViewScreen::Content::reports);
    QStringList order;
    for (const ReportDetail &d : screen->reports())
        order << d.testName;
    EXPECT_EQ(order, QStringList({"TSH", "LFT", "CBC"}));
    EXPECT_TRUE(screen->texts().contains(QStringLiteral("3 Tests Included")));
    EXPECT_EQ(MultiTestReportViewScreen::combinedStatus(three), ReportStatus::inProgress);
    EXPECT_EQ(MultiTestReportViewScreen::combinedStatus({three[1], three[2]}), ReportStatus::pending);
    EXPECT_EQ(MultiTestReportViewScreen::combinedStatus({three[0]}), ReportStatus::completed);
}

TEST_F(ReportViewsTest, MultiTestViewFailsWholeWhenOneReportIsGone)
{
    reports->details.insert(
        QStringLiteral("a"), detail(QStringLiteral("a"), QStringLiteral("LFT"), ReportStatus::completed));
    auto *screen = show(new MultiTestReportViewScreen(container, {QStringLiteral("a"), QStringLiteral("missing")}));
    EXPECT_EQ(screen->content(), MultiTestReportViewScreen::Content::error);
    EXPECT_EQ(screen->errorText(), QStringLiteral("Unable to load this report right now. Please try again."));
}

TEST_F(ReportViewsTest, TableViewOpensTheSingleOrTheCombinedView)
{
    NavigatorWindow &w = openWindow(QSize(1200, 700));
    auto *host = new QWidget;
    w.navigator()->push(host, RouteOptions {RouteKind::Page, Transition::none()});
    const ReportGroupActions actions = reportsTableActions(host, container);
    PatientReportGroup one;
    one.patientNumber = 42;
    one.reports = {listed(
        detail(QStringLiteral("r1"), QStringLiteral("CBC"), ReportStatus::completed), QStringLiteral("p42"), {})};
    actions.view(one);
    EXPECT_NE(qobject_cast<ReportViewScreen *>(w.navigator()->topScreen()), nullptr);
    PatientReportGroup many = one;
    many.reports.append(listed(
        detail(QStringLiteral("r2"), QStringLiteral("LFT"), ReportStatus::completed), QStringLiteral("p42"), {}));
    actions.view(many);
    EXPECT_NE(qobject_cast<MultiTestReportViewScreen *>(w.navigator()->topScreen()), nullptr);
}

class PatientHistoryTest : public ReportViewsTest
{
protected:
    Patient patient(QStringList selected)
    {
        Patient p;
        p.id = QStringLiteral("p42");
        p.patientNumber = 42;
        p.fullName = QStringLiteral("Asha Verma");
        p.selectedTests = std::move(selected);
        return p;
    }
};

TEST_F(PatientHistoryTest, CountsEveryReportButCombinesOnlySelectedTestsInTheirOrder)
{
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5), Qt::UTC);
    ReportDetail lft = detail(QStringLiteral("r1"), QStringLiteral("LFT"), ReportStatus::completed);
    lft.doctorName = QStringLiteral("Kavita Sen");
    reports->reports = {listed(lft, QStringLiteral("p42"), at),
        listed(detail(QStringLiteral("r2"), QStringLiteral("CBC"), ReportStatus::pending), QStringLiteral("p42"), at),
        listed(detail(QStringLiteral("r3"), QStringLiteral("TSH"), ReportStatus::pending), QStringLiteral("p42"),
            at.addDays(-3)),
        listed(detail(QStringLiteral("r9"), QStringLiteral("CBC"), ReportStatus::pending), QStringLiteral("p7"), at)};
    auto *screen = show(new PatientHistoryScreen(container, patient({"CBC", "LFT"})));
    ASSERT_EQ(screen->content(), PatientHistoryScreen::Content::history);
    EXPECT_EQ(screen->summaryText(), QStringLiteral("PT-00042 \u00B7 3 reports on file"));
    ASSERT_NE(screen->combinedButton(), nullptr);
    EXPECT_EQ(screen->combinedButton()->text(), QStringLiteral("Generate Combined Report (2 Tests)"));
    QStringList combined;
    for (const LabReport &r : screen->combinedList())
        combined << r.testName;
    EXPECT_EQ(combined, QStringList({"CBC", "LFT"}));
    EXPECT_EQ(screen->cards().size(), 3);
    QStringList dr;
    for (QLabel *label : screen->cards().first()->findChildren<QLabel *>())
        dr << label->text();
    EXPECT_TRUE(dr.contains(QStringLiteral("Dr. Kavita Sen")));

    Q_EMIT screen->cards().at(1)->tapped();
    EXPECT_NE(qobject_cast<ReportViewScreen *>(window()->navigator()->topScreen()), nullptr);
}

TEST_F(PatientHistoryTest, OneReportOrNoneShowsNoCombinedButton)
{
    reports->reports = {listed(
        detail(QStringLiteral("r1"), QStringLiteral("LFT"), ReportStatus::completed), QStringLiteral("p42"), {})};
    auto *screen = show(new PatientHistoryScreen(container, patient({"LFT"})));
    EXPECT_EQ(screen->summaryText(), QStringLiteral("PT-00042 \u00B7 1 report on file"));
    EXPECT_EQ(screen->combinedButton(), nullptr);
    EXPECT_FALSE(screen->showsEmptyPanel());
    closeWindow();

    reports->reports.clear();
    container.invalidate(reportsProvider);
    auto *empty = show(new PatientHistoryScreen(container, patient({"LFT"})));
    EXPECT_EQ(empty->summaryText(), QStringLiteral("PT-00042 \u00B7 0 reports on file"));
    EXPECT_TRUE(empty->showsEmptyPanel());
    EXPECT_EQ(empty->combinedButton(), nullptr);
}

TEST_F(PatientHistoryTest, AFailingListShowsItsMessage)
{
    reports->loadFailure = std::make_exception_ptr(std::runtime_error("offline"));
    auto *screen = show(new PatientHistoryScreen(container, patient({})));
    EXPECT_EQ(screen->content(), PatientHistoryScreen::Content::error);
    EXPECT_EQ(screen->errorText(), QStringLiteral("Unable to load this patient's history right now."));
}

} // namespace
} // namespace quorvel::test

namespace quorvel::test {
namespace {

// The views' QR tile: no room without a link; with one, a code that a phone reads back as the link.
TEST(VerificationQrTileTest, TakesNoRoomWithoutALinkAndScansToItsLink)
{
    VerificationQrTile tile;
    EXPECT_EQ(tile.size(), QSize(0, 0));
    const QString link = QStringLiteral("https://verify.example/r/8f3c2a7e-1b4d-4c55-9d0e-2f6a7b8c9d01");
    tile.setLink(link);
    EXPECT_EQ(tile.size(), QSize(88, 104));
    if (!hasProgram(QStringLiteral("zbarimg")))
        GTEST_SKIP() << "zbarimg is not installed";
    // Scaled up with square pixels so the reader sees clean modules.
    const QImage picture = tile.grab().toImage().scaled(tile.width() * 4, tile.height() * 4);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const std::optional<QStringList> codes = decodeQrCodes(png);
    ASSERT_TRUE(codes);
    EXPECT_EQ(*codes, QStringList {link});

    tile.setLink(std::nullopt);
    EXPECT_EQ(tile.size(), QSize(0, 0));
}

} // namespace
} // namespace quorvel::test

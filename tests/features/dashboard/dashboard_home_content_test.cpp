#include "dashboard_test_fixture.h"

#include "core/di/clock_provider.h"
#include "core/widgets/summary_card.h"
#include "features/dashboard/presentation/dashboard_home_content.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/reports/presentation/reports_providers.h"
#include "support/fake_patient_repositories.h"
#include "support/fake_report_repository.h"

#include <QLabel>

namespace quorvel::test {
namespace {

QDateTime local(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute, second), Qt::LocalTime);
}

TEST(DashboardHeaderGreeting, FollowsTheLocalHour)
{
    struct Case
    {
        QTime time;
        const char *greeting;
    };
    const Case cases[] = {
        {QTime(0, 0), "Good morning"},
        {QTime(11, 59, 59), "Good morning"},
        {QTime(12, 0), "Good afternoon"},
        {QTime(16, 59, 59), "Good afternoon"},
        {QTime(17, 0), "Good evening"},
        {QTime(23, 59), "Good evening"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DashboardHeader::greeting(c.time), QString::fromLatin1(c.greeting))
            << c.time.toString().toStdString();
    EXPECT_EQ(DashboardHeader::greetingLine(QStringLiteral("Good morning"), QStringLiteral("Asha")),
        QStringLiteral("Good morning, Asha \U0001F44B"));
    EXPECT_EQ(DashboardHeader::greetingLine(QStringLiteral("Good evening"), QString()),
        QStringLiteral("Good evening, there \U0001F44B"));
}

Patient registered(const char *id, const QDateTime &at, const QStringList &tests)
{
    Patient patient;
    patient.id = QString::fromUtf8(id);
    patient.createdAt = at;
    patient.selectedTests = tests;
    return patient;
}

class DashboardHomeTest : public DashboardTest
{
protected:
    // Loads the profile again and answers with `profile` or fails with `error`.
    void setProfile(std::optional<LabProfile> profile, std::exception_ptr error = nullptr)
    {
        profiles->next = Completion<LabProfile>();
        container.invalidate(labProfileProvider);
        if (profile)
            profiles->next.setValue(*profile);
        else
            profiles->next.setError(error);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The home counts over these, through the repositories' own counting.
    void countOver(QList<Patient> list, QList<LabReport> reportList = {})
    {
        patients->stored = std::move(list);
        reports->reports = std::move(reportList);
        container.overrideWithValue<PatientRepository>(patientRepositoryProvider, patients);
        container.overrideWithValue<ReportRepository>(reportRepositoryProvider, reports);
    }
    // Turns of the event loop until the home's counts are in.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::shared_ptr<FakePatients> patients = std::make_shared<FakePatients>();
    std::shared_ptr<FakeReportRepository> reports = std::make_shared<FakeReportRepository>();

    static LabProfile profile(QString labName)
    {
        LabProfile p;
        p.labName = std::move(labName);
        p.ownerName = QStringLiteral("Asha");
        return p;
    }
};

TEST_F(DashboardHomeTest, FollowsTheProfileState)
{
    DashboardHomeContent home(container, {});
    EXPECT_EQ(home.body(), nullptr) << "a spinner while loading";

    setProfile(std::nullopt, std::make_exception_ptr(LabProfileFailure(lab_profile::kNoSession)));
    ASSERT_NE(home.findChild<ErrorBlock *>(), nullptr);
    EXPECT_EQ(home.findChild<ErrorBlock *>()->message(), lab_profile::kNoSession);

    setProfile(std::nullopt, std::make_exception_ptr(std::runtime_error("socket closed")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(home.findChild<ErrorBlock *>()->message(), QStringLiteral("Unable to load your lab profile right now."));

    setProfile(profile(QString()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(home.findChild<ErrorBlock *>()->message(), DashboardHomeContent::kMissingLabName);

    setProfile(profile(QStringLiteral("City Lab")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(home.body(), nullptr);
    EXPECT_EQ(home.findChild<ErrorBlock *>(), nullptr);
}

TEST_F(DashboardHomeTest, TheGreetingEndsWithTheWavingHandInColour)
{
    DashboardHeader header(QStringLiteral("Asha"), QStringLiteral("City Lab"), QDateTime::currentDateTime());
    header.resize(900, header.sizeHint().height());
    auto *greeting = header.findChild<QLabel *>(QStringLiteral("greeting"));
    ASSERT_NE(greeting, nullptr);
    EXPECT_TRUE(greeting->text().endsWith(QStringLiteral(" \U0001F44B")));
    const QImage image = greeting->grab().toImage();
    int warm = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            warm += c.red() > 200 && c.green() > 140 && c.blue() < 110;
        }
    EXPECT_GT(warm, 40) << "the emoji is drawn, not a box";
}

TEST_F(DashboardHomeTest, FiguresCountTodayByTheLocalDate)
{
    auto clock = std::make_shared<test::FakeClock>(local(10, 9, 30));
    container.overrideWithValue<Clock>(clockProvider, clock);
    const auto report = [](const char *id, ReportStatus status, std::optional<QDateTime> entered) {
        LabReport r;
        r.id = QString::fromUtf8(id);
        r.status = status;
        r.resultEnteredAt = std::move(entered);
        return r;
    };
    countOver({registered("p1", local(9, 23, 59, 59).toUTC(), {QStringLiteral("CBC")}),
                  registered("p2", local(10, 0, 0, 1).toUTC(),
                      {QStringLiteral("CBC"), QStringLiteral("LFT"), QStringLiteral("CBC")}),
                  registered("p3", local(10, 23, 59), {}), registered("p4", local(11, 0, 0), {QStringLiteral("KFT")})},
        {report("r1", ReportStatus::completed, local(10, 8, 0)), report("r2", ReportStatus::completed, local(9, 23, 0)),
            report("r3", ReportStatus::completed, std::nullopt), report("r4", ReportStatus::pending, local(10, 8, 0))});
    setProfile(profile(QStringLiteral("City Lab")));
    DashboardHomeContent home(container, {});
    settle();
    ASSERT_NE(home.body(), nullptr);
    const HomeFigures figures = home.body()->figures();
    EXPECT_EQ(figures.totalPatients, 4);
    EXPECT_EQ(figures.todaysPatients, 2);
    EXPECT_EQ(figures.todaysTests, 3) << "every chosen name counts, repeated ones too";
    EXPECT_EQ(figures.todaysReports, 1);
}

TEST_F(DashboardHomeTest, FiguresShowZeroWhileCountingAndFollowTheLists)
{
    // Just before local midnight: patients stamped "now" still count as today's.
    auto clock = std::make_shared<test::FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(23, 59, 59, 900)));
    container.overrideWithValue<Clock>(clockProvider, clock);
    countOver({});
    patients->loadGate = Completion<void>();
    setProfile(profile(QStringLiteral("City Lab")));
    // The patients screen holds the list already; the home follows its changes.
    container.read(patientsControllerProvider);
    DashboardHomeContent home(container, {});
    settle();
    ASSERT_NE(home.body(), nullptr);
    const QList<SummaryCard *> cards = home.body()->cardsRow()->cards();
    ASSERT_EQ(cards.size(), 4);
    QStringList labels;
    for (SummaryCard *card : cards) {
        EXPECT_EQ(card->value(), QStringLiteral("0"));
        labels << card->label();
    }
    EXPECT_EQ(labels,
        (QStringList {QStringLiteral("Total Patients"), QStringLiteral("Today's Patients"),
            QStringLiteral("Today's Tests"), QStringLiteral("Today's Reports")}));

    for (int i = 0; i < 1234; ++i)
        patients->stored.append(
            registered(qPrintable(QString::number(i)), clock->now().toUTC(), {QStringLiteral("CBC")}));
    patients->loadGate->setValue();
    patients->loadGate.reset();
    settle();
    // A change of the list the app holds is counted again.
    container.read(patientsControllerProvider)->setState(AsyncValue<QList<Patient>>::data(patients->stored));
    settle();
    EXPECT_EQ(cards[0]->value(), QStringLiteral("1234")) << "plain digits, no separators";
    EXPECT_EQ(cards[2]->value(), QStringLiteral("1234"));
}

TEST_F(DashboardHomeTest, EachVisitCountsAfreshAndFollowsTheListsHeldByThen)
{
    const QDateTime earlier(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC);
    countOver({registered("p1", earlier, {})});
    setProfile(profile(QStringLiteral("City Lab")));
    auto first = std::make_unique<DashboardHomeContent>(container, SectionCallback {});
    settle();
    ASSERT_NE(first->body(), nullptr);
    EXPECT_EQ(first->body()->figures().totalPatients, 1);

    // A patient registered elsewhere, in no list the home follows; the patients screen opens.
    patients->stored.append(registered("p2", earlier, {}));
    container.read(patientsControllerProvider);
    settle();
    // The next visit comes in while the leaving one still holds the figures.
    DashboardHomeContent second(container, {});
    first.reset();
    settle();
    ASSERT_NE(second.body(), nullptr);
    EXPECT_EQ(second.body()->figures().totalPatients, 2);

    // The patients list held by now is followed: its change is counted again.
    patients->stored.append(registered("p3", earlier, {}));
    container.read(patientsControllerProvider)->setState(AsyncValue<QList<Patient>>::data(patients->stored));
    settle();
    EXPECT_EQ(second.body()->figures().totalPatients, 3);
}

TEST_F(DashboardHomeTest, QuickActionsOnlySwitchTheSection)
{
    setProfile(profile(QStringLiteral("City Lab")));
    QList<DashboardSection> chosen;
    DashboardHomeContent home(container, [&](DashboardSection s) { chosen.append(s); });
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    home.resize(900, 700);
    home.show();
    for (const char *name : {"Add Patient", "New Test", "Create Report"}) {
        auto *button = home.findChild<QuickActionButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    EXPECT_EQ(chosen,
        (QList<DashboardSection> {DashboardSection::patients, DashboardSection::tests, DashboardSection::reports}));
}

TEST(DashboardSummaryRow, ColumnsAndCardWidthsAtTheBoundaries)
{
    struct Case
    {
        int width;
        int columns;
    };
    const Case cases[] = {{900, 4}, {899, 2}, {480, 2}, {479, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        QList<SummaryCard *> cards;
        for (int i = 0; i < 4; ++i)
            cards.append(new SummaryCard(QStringLiteral("today_rounded"), AppTheme::brandBlue, AppTheme::blueTint,
                QStringLiteral("0"), QStringLiteral("Figure")));
        SummaryCardsRow row(cards);
        row.resize(c.width, row.heightForWidth(c.width));
        row.show();
        EXPECT_EQ(SummaryCardsRow::columnsFor(c.width), c.columns);
        const int expected = (c.width - (c.columns - 1) * 16) / c.columns;
        for (SummaryCard *card : cards)
            EXPECT_NEAR(card->width(), expected, 1);
        // Cards flow left to right and wrap with 16 between rows.
        EXPECT_EQ(cards[c.columns % 4]->y() > cards[0]->y(), c.columns < 4);
    }
}

TEST_F(DashboardHomeTest, TheHomeCountsWithoutLoadingTheLists)
{
    countOver({registered("p1", QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC), {})});
    setProfile(profile(QStringLiteral("City Lab")));
    {
        DashboardHomeContent home(container, {});
        settle();
        EXPECT_TRUE(container.isBuilt(homeFiguresProvider)) << "its figures, counted for it";
        EXPECT_FALSE(container.isBuilt(patientsControllerProvider)) << "no list is read to be counted";
        EXPECT_FALSE(container.isBuilt(reportsProvider));
        EXPECT_EQ(reports->reportLoads, 1) << "the fake counts over its list, once";
    }
    settle();
    EXPECT_FALSE(container.isBuilt(homeFiguresProvider)) << "and let go with the home";
}

} // namespace
} // namespace quorvel::test

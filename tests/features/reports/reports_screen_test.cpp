// The reports screen: the filters over patient groups, what the screen shows for each state of the
// list, the table and the cards, and the date picker's range.

#include "core/di/clock_provider.h"
#include "core/widgets/app_button.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/tooltips.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_screen.h"
#include "features/reports/presentation/reports_table.h"
#include "support/fake_report_repository.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QTest>

namespace quorvel::test {
namespace reports_screen_test {
namespace {

// Builds one report for the patient with the given number, whose patientId is "p" plus that number
// (42 gives "p42"). Reports built with the same number share a patient. Each one is created on
// March 7, 2024 at 09:05. The status defaults to pending and the doctor to none.
LabReport report(const QString &id, qint64 number, const QString &name, const QString &testName,
    ReportStatus status = ReportStatus::pending, std::optional<QString> doctor = std::nullopt)
{
    LabReport r;
    r.id = id;
    r.patientId = QStringLiteral("p%1").arg(number);
    r.patientNumber = number;
    r.fullName = name;
    r.testName = testName;
    r.status = status;
    r.doctorName = std::move(doctor);
    // The QDateTime is built without a time spec, so it is local time and its date stays March 7
    // in any time zone.
    r.createdAt = QDateTime(QDate(2024, 3, 7), QTime(9, 5));
    return r;
}

// Six reports for five patients. Patient 42 has two reports, a completed CBC and a pending Lipid
// Profile, so the group mixes statuses. Patients 49 and 50 sit forty minutes apart, on either side
// of local midnight.
QList<LabReport> sampleReports()
{
    LabReport late = report(QStringLiteral("r5"), 49, QStringLiteral("Late Evening"), QStringLiteral("TSH"));
    // 23:30 local on March 7, whatever the universal day.
    late.createdAt = QDateTime(QDate(2024, 3, 7), QTime(23, 30));
    // Only ten minutes into March 8, so a filter on March 7 must leave it out and a filter on
    // March 8 must keep it alone.
    LabReport nextDay = report(QStringLiteral("r6"), 50, QStringLiteral("Next Morning"), QStringLiteral("ESR"));
    nextDay.createdAt = QDateTime(QDate(2024, 3, 8), QTime(0, 10));
    return {
        report(QStringLiteral("r1"), 42, QStringLiteral("Asha Verma"), QStringLiteral("CBC"), ReportStatus::completed,
            QStringLiteral("Dr. Kavita Sen")),
        report(QStringLiteral("r2"), 42, QStringLiteral("Asha Verma"), QStringLiteral("Lipid Profile"),
            ReportStatus::pending, QStringLiteral("Dr. Kavita Sen")),
        report(
            QStringLiteral("r3"), 40, QStringLiteral("Ravi Kumar"), QStringLiteral("HbA1c"), ReportStatus::completed),
        report(QStringLiteral("r4"), 142, QStringLiteral("Meena Iyer"), QStringLiteral("Thyroid Profile"),
            ReportStatus::pending, QStringLiteral("Dr. Arjun Pillai")),
        late,
        nextDay,
    };
}

// Keeps the order of the groups, so each comparison that uses it checks order as well as
// membership. The number is padded to five digits, so 42 reads "PT-00042".
QStringList idsOf(const QList<PatientReportGroup> &groups)
{
    QStringList ids;
    for (const PatientReportGroup &g : groups)
        ids << g.patientDisplayId();
    return ids;
}

// Each case is checked two ways: whether the filters count as active, and which groups survive
// apply().
TEST(ReportsFilters, EveryActiveFilterMustPassAndBlanksFilterNothing)
{
    const QList<PatientReportGroup> groups = groupReportsByPatient(sampleReports());
    // Groups follow the order in which each patient first appears in the reports, not the patient
    // number: 42 comes before 40.
    ASSERT_EQ(idsOf(groups), QStringList({"PT-00042", "PT-00040", "PT-00142", "PT-00049", "PT-00050"}));
    // From the cases below, the filter fields run in this order: name, id, doctor, test, date,
    // status.
    struct Case
    {
        const char *name;
        ReportsFilters filters;
        bool active;
        QStringList expected;
    };
    // Spaces, a tab and a null string are all inactive and remove nothing. Matching ignores case,
    // so "pt-0004" keeps PT-00042, PT-00040 and PT-00049 but not PT-00142 or PT-00050. Group 42
    // holds one completed and one pending report, so it alone matches inProgress, and the single
    // completed report of 40 alone matches completed. In the last case "ravi" keeps only 40, which
    // has no doctor, so "sen" removes it.
    const std::vector<Case> cases {
        {"no filter", {}, false, idsOf(groups)},
        {"blanks only", {QStringLiteral("  "), QStringLiteral(" "), QStringLiteral("\t"), QString()}, false,
            idsOf(groups)},
        {"name, any case", {QStringLiteral(" VERMA ")}, true, {"PT-00042"}},
        {"id digits", {{}, QStringLiteral("00042")}, true, {"PT-00042"}},
        {"id prefix", {{}, QStringLiteral("pt-0004")}, true, {"PT-00042", "PT-00040", "PT-00049"}},
        {"doctor drops patients without one", {{}, {}, QStringLiteral("dr.")}, true, {"PT-00042", "PT-00142"}},
        {"test of any report of the group", {{}, {}, {}, QStringLiteral("lipid")}, true, {"PT-00042"}},
        {"local day of registration", {{}, {}, {}, {}, QDate(2024, 3, 7)}, true,
            {"PT-00042", "PT-00040", "PT-00142", "PT-00049"}},
        {"the next day", {{}, {}, {}, {}, QDate(2024, 3, 8)}, true, {"PT-00050"}},
        {"status of the whole group", {{}, {}, {}, {}, std::nullopt, ReportStatus::inProgress}, true, {"PT-00042"}},
        {"completed", {{}, {}, {}, {}, std::nullopt, ReportStatus::completed}, true, {"PT-00040"}},
        {"all together",
            {QStringLiteral("a"), QStringLiteral("pt"), QStringLiteral("sen"), QStringLiteral("cbc"), QDate(2024, 3, 7),
                ReportStatus::inProgress},
            true, {"PT-00042"}},
        {"a combination that leaves nothing", {QStringLiteral("ravi"), {}, QStringLiteral("sen")}, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Checked apart from apply() because blank fields must leave the filters inactive, not
        // just match everything.
        EXPECT_EQ(c.filters.hasActiveFilters(), c.active);
        EXPECT_EQ(idsOf(c.filters.apply(groups)), c.expected);
    }
    // The text the date chip shows for a chosen day.
    EXPECT_EQ(reportFilterDateText(QDate(2024, 3, 7)), QStringLiteral("Mar 7, 2024"));
}

// Each test gets a fresh container with a fake report repository holding the sample reports and a
// clock fixed in time. show() replaces any screen an earlier call built.
class ReportsScreenTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Set in SetUp so both overrides are in place before any test builds a screen from the
        // container.
        container.overrideWithValue<ReportRepository>(reportRepositoryProvider, reports);
        // The fixed time is June 15, 2026, 10:00 UTC. The date picker's range and its preselected
        // day follow from it.
        container.overrideWithValue<Clock>(clockProvider, clock);
    }
    void TearDown() override
    {
        // The window and the screen it holds go first, before UiTest::TearDown runs.
        host.reset();
        UiTest::TearDown();
    }

    // Tests change fake->reports and loadFailure directly to control what the next read returns or
    // throws.
    static std::shared_ptr<FakeReportRepository> makeReports()
    {
        auto fake = std::make_shared<FakeReportRepository>();
        fake->reports = sampleReports();
        return fake;
    }

    // Destroys the previous window first and processes events so its pending deletions run. It
    // then pushes a new screen with no transition and waits until the content is no longer
    // loading. The default width of 1300 is above the 1000 at which the table replaces the cards.
    ReportsScreen *show(int width = 1300)
    {
        if (host) {
            host.reset();
            QCoreApplication::processEvents();
        }
        host = std::make_unique<NavigatorWindow>(QSize(width, 900));
        screen = new ReportsScreen(container);
        host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a
        // timeout still fails the test.
        EXPECT_TRUE(processEventsUntil([this] { return screen->content() != ReportsScreen::Content::loading; }));
        return screen;
    }
    // The groups the table holds right now, that is, after the filters are applied.
    QStringList shown() const { return idsOf(screen->table()->groups()); }

    AppContainer container;
    std::shared_ptr<FakeReportRepository> reports = makeReports();
    std::shared_ptr<FakeClock> clock
        = std::make_shared<FakeClock>(QDateTime(QDate(2026, 6, 15), QTime(10, 0), Qt::UTC));
    std::unique_ptr<NavigatorWindow> host;
    // QPointer becomes null once the screen is deleted.
    QPointer<ReportsScreen> screen;
};

TEST_F(ReportsScreenTest, FiltersNarrowTheTableAndSurviveAReload)
{
    show();
    EXPECT_EQ(screen->header()->title(), QStringLiteral("Reports"));
    EXPECT_EQ(screen->header()->subtitle(), QStringLiteral("View and manage patient laboratory reports."));
    EXPECT_TRUE(screen->filterBar()->isVisible());
    EXPECT_EQ(shown().size(), 5);

    // Real keystrokes into the id field's line edit. The table narrows with no event processing in
    // between.
    QTest::keyClicks(screen->filterBar()->idField()->findChild<QLineEdit *>(), QStringLiteral("pt-0004"));
    EXPECT_EQ(shown(), QStringList({"PT-00042", "PT-00040", "PT-00049"}));
    // No shown group has a doctor matching "nobody".
    screen->filterBar()->doctorField()->setText(QStringLiteral("nobody"));
    // Nothing shown matches at once; the lab's list is searched after the pause.
    EXPECT_EQ(screen->content(), ReportsScreen::Content::searching);
    EXPECT_TRUE(screen->filterBar()->isVisible()) << "the filters stay while the search reads";
    ASSERT_TRUE(processEventsUntil([this] { return screen->content() == ReportsScreen::Content::noResults; }));
    EXPECT_EQ(screen->noResults()->text(), QStringLiteral("No reports match these filters"));
    EXPECT_TRUE(screen->filterBar()->isVisible());

    // A reload keeps the filters and applies them to the new list.
    screen->filterBar()->doctorField()->setText(QString());
    // Patient 41 is new. The id filter "pt-0004" is still set, so after the reload four groups
    // show, with PT-00041 last.
    reports->reports.append(report(QStringLiteral("r9"), 41, QStringLiteral("New Patient"), QStringLiteral("CBC")));
    // Tells the container the reports changed, which makes the screen read the list again.
    reportsChanged(container);
    ASSERT_TRUE(processEventsUntil([this] { return shown().size() == 4; }));
    EXPECT_EQ(shown(), QStringList({"PT-00042", "PT-00040", "PT-00049", "PT-00041"}));

    screen->filterBar()->statusDropdown()->setStatus(ReportStatus::completed);
    EXPECT_EQ(shown(), QStringList({"PT-00040"}));
    // With both the status and the id cleared, all six groups show: the five sample patients plus
    // 41.
    screen->filterBar()->statusDropdown()->setStatus(std::nullopt);
    screen->filterBar()->idField()->setText(QString());
    EXPECT_EQ(shown().size(), 6);
}

// With no reports at all, the empty panel replaces the list and the filter bar is hidden, since
// there is nothing to filter.
TEST_F(ReportsScreenTest, ALabWithoutReportsShowsOnlyTheEmptyPanel)
{
    reports->reports.clear();
    show();
    EXPECT_EQ(screen->content(), ReportsScreen::Content::empty);
    EXPECT_TRUE(screen->emptyState()->isVisible());
    EXPECT_FALSE(screen->filterBar()->isVisible());
}

// A ReportFailure shows its own message word for word. Any other exception shows the generic text.
TEST_F(ReportsScreenTest, ALoadFailureShowsItsMessageAndTryAgainLoadsAgain)
{
    const std::tuple<const char *, std::exception_ptr, QString> cases[] = {
        {"report failure", std::make_exception_ptr(ReportFailure(QStringLiteral("Reports are resting."))),
            QStringLiteral("Reports are resting.")},
        {"any other error", std::make_exception_ptr(std::runtime_error("disk I/O error")),
            QStringLiteral("Unable to load reports right now.")},
    };
    for (const auto &[name, failure, message] : cases) {
        SCOPED_TRACE(name);
        // While loadFailure is set, every read of the fake throws it. reportLoads counts the
        // reads.
        reports->loadFailure = failure;
        reports->reportLoads = 0;
        // The list is held between visits: each case starts a new one, whose reads fail (the
        // screen of the case before follows it, and this visit reads it again).
        container.invalidate(reportGroupsProvider);
        show();
        ASSERT_EQ(screen->content(), ReportsScreen::Content::error);
        EXPECT_EQ(screen->errorState()->message(), message);
        // Recorded after the failed visit, because that visit may read more than once. Try Again
        // must add exactly one read on top.
        const int failedReads = reports->reportLoads;
        reports->loadFailure = nullptr;
        screen->errorState()->retryButton()->click();
        ASSERT_TRUE(processEventsUntil([this] { return screen->content() == ReportsScreen::Content::list; }));
        EXPECT_EQ(reports->reportLoads, failedReads + 1) << "try again reads once";
    }
}

// The clock stands at June 15, 2026 UTC, so the picker runs from January 1 five years earlier
// (2021) to January 1 of the next year (2027).
TEST_F(ReportsScreenTest, TheDatePickerOffersFiveYearsBackToNextNewYearAndTheCrossClears)
{
    show();
    DateFilterChip *chip = screen->filterBar()->dateChip();
    // Pressing the chip pushes a DatePickerCard as the top screen.
    QTest::mouseClick(chip, Qt::LeftButton);
    auto *picker = dynamic_cast<DatePickerCard *>(host->navigator()->topScreen());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->firstDate(), QDate(2021, 1, 1));
    EXPECT_EQ(picker->lastDate(), QDate(2027, 1, 1));
    // With no day chosen yet, the picker opens on today's local date.
    EXPECT_EQ(picker->selectedDate(), clock->now().toLocalTime().date());
    // Picking March 8 and pressing OK filters the list down to the patient registered ten minutes
    // after midnight.
    picker->calendar()->setSelectedDate(QDate(2024, 3, 8));
    QTest::mouseClick(picker->findChild<AppButton *>(QStringLiteral("ok")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([this] { return shown() == QStringList({"PT-00050"}); }));
    EXPECT_EQ(chip->date(), QDate(2024, 3, 8));

    // Cancelling keeps the day.
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(10, chip->height() / 2));
    picker = dynamic_cast<DatePickerCard *>(host->navigator()->topScreen());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->selectedDate(), QDate(2024, 3, 8));
    QTest::mouseClick(picker->findChild<AppButton *>(QStringLiteral("cancel")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([this] { return host->navigator()->topScreen() == screen; }));
    EXPECT_EQ(chip->date(), QDate(2024, 3, 8));

    // A press on the clear area drops the day at once and opens no picker, so all five groups
    // return.
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->clearArea().center());
    EXPECT_FALSE(chip->date());
    EXPECT_EQ(shown().size(), 5);
    EXPECT_EQ(host->navigator()->topScreen(), screen);
}

// At 1000 pixels wide or more the table shows; at 999 the cards show instead. The actions are
// empty because no row is pressed.
TEST_F(ReportsScreenTest, TableFromAThousandPixelsAndCardsBelow)
{
    for (const auto &[width, table] : {std::pair {1000, true}, std::pair {999, false}}) {
        SCOPED_TRACE(width);
        ReportsTable views(ReportGroupActions {});
        views.setGroups(groupReportsByPatient(sampleReports()));
        views.resize(width, 600);
        views.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(views.isShowingTable(), table);
    }
}

// Checks the model's text directly, with no widget shown. Row 0 is PT-00042 and row 1 is PT-00040.
TEST(ReportsTableText, CellsTooltipsAndActionsFollowTheGroup)
{
    QList<LabReport> list = sampleReports();
    // Gives only the first report a technician and a result time, so row 0 fills those columns and
    // row 1 does not.
    list[0].technicianName = QStringLiteral("Nisha Rao");
    list[0].resultEnteredAt = QDateTime(QDate(2024, 3, 8), QTime(13, 5));
    ReportGroupsModel model;
    model.setGroups(groupReportsByPatient(list));
    auto cell = [&](int row, int column, int role = Qt::DisplayRole) { return model.index(row, column).data(role); };
    EXPECT_EQ(cell(0, ReportGroupsModel::idColumn).toString(), QStringLiteral("PT-00042"));
    // The test names of every report in the group, joined with " + " in report order.
    EXPECT_EQ(cell(0, ReportGroupsModel::testColumn).toString(), QStringLiteral("CBC + Lipid Profile"));
    EXPECT_EQ(cell(0, ReportGroupsModel::registeredColumn).toString(), QStringLiteral("Mar 7, 9:05 AM"));
    EXPECT_EQ(cell(0, ReportGroupsModel::resultColumn).toString(), QStringLiteral("Mar 8, 1:05 PM"));
    EXPECT_EQ(cell(0, ReportGroupsModel::technicianColumn).toString(), QStringLiteral("Nisha Rao"));
    EXPECT_EQ(cell(0, ReportGroupsModel::nameColumn, Qt::ToolTipRole).toString(), QStringLiteral("Asha Verma"));
    // The id column has no tooltip, while the name column's tooltip repeats the full name.
    EXPECT_FALSE(cell(0, ReportGroupsModel::idColumn, Qt::ToolTipRole).isValid());
    // No result time and no technician read "—", and "—" has no tooltip.
    EXPECT_EQ(cell(1, ReportGroupsModel::resultColumn).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(1, ReportGroupsModel::technicianColumn).toString(), QStringLiteral("\u2014"));
    EXPECT_FALSE(cell(1, ReportGroupsModel::technicianColumn, Qt::ToolTipRole).isValid());
    // PT-00040's only report has no doctor, so the doctor cell gets no tooltip either.
    EXPECT_FALSE(cell(1, ReportGroupsModel::doctorColumn, Qt::ToolTipRole).isValid());
    // Midnight reads as 12:00 AM on the 12-hour clock.
    EXPECT_EQ(reportShortDateTime(QDateTime(QDate(2024, 3, 7), QTime(0, 0))), QStringLiteral("Mar 7, 12:00 AM"));
    // On a card the fourth detail is the result time, and it shows the same dash as the table.
    EXPECT_EQ(ReportCard::details(model.group(1)).at(3), std::pair(QStringLiteral("Result"), QStringLiteral("\u2014")));

    // A group with more than one report offers a combined PDF; a group with one report offers a
    // plain PDF.
    EXPECT_EQ(ReportsTable::pdfActionText(model.group(0)), QStringLiteral("Generate Combined PDF"));
    EXPECT_EQ(ReportsTable::pdfActionText(model.group(1)), QStringLiteral("Generate PDF"));
}

TEST_F(ReportsScreenTest, ActionsActOnTheWholeGroupAndAPressOnTheRowViewsIt)
{
    QStringList calls;
    // Each callback records the action, the group's display id and all of its report ids joined by
    // commas, so the log shows that an action receives the whole group.
    auto record = [&calls](const char *what) {
        return [&calls, what](const PatientReportGroup &group) {
            calls << QStringLiteral("%1 %2 %3")
                         .arg(QLatin1String(what), group.patientDisplayId(), group.reportIds().join(QLatin1Char(',')));
        };
    };
    NavigatorWindow window(QSize(1300, 800));
    auto *views
        = new ReportsTable(ReportGroupActions {record("view"), record("pdf"), record("print"), record("whatsapp")});
    views->setGroups(groupReportsByPatient(sampleReports()));
    window.navigator()->push(views, RouteOptions {RouteKind::Page, Transition::none()});
    // The window is 1300 wide, so the table shows and its row action buttons can be pressed.
    ASSERT_TRUE(processEventsUntil([views] { return views->isVisible() && views->isShowingTable(); }));
    RegistryTable *table = views->dataTable()->table();
    // Presses each of the four action buttons of row 0, PT-00042, in turn.
    for (int action :
        {ReportsTable::viewAction, ReportsTable::pdfAction, ReportsTable::printAction, ReportsTable::whatsAppAction}) {
        QTest::mouseClick(
            table->viewport(), Qt::LeftButton, {}, table->rowActions()->buttonRectsOf(0).value(action).center());
    }
    // A press anywhere on row 1, here its name cell, counts as view for PT-00040.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
        table->visualRect(table->model()->index(1, ReportGroupsModel::nameColumn)).center());
    EXPECT_EQ(calls,
        QStringList({"view PT-00042 r1,r2", "pdf PT-00042 r1,r2", "print PT-00042 r1,r2", "whatsapp PT-00042 r1,r2",
            "view PT-00040 r3"}));
}

} // namespace
} // namespace reports_screen_test
} // namespace quorvel::test

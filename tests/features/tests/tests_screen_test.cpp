// The Tests section: what its catalogue area shows in each state, the search, the table and the
// cards, and adding, editing and deleting through its dialogs.

#include "features/tests/presentation/tests_screen.h"

#include "catalogue_test_support.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/search_field.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/tests/presentation/tests_table.h"
#include "tests_ui_fixture.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>

namespace quorvel::test {
namespace {

// Fixture that seeds the fake repository with three tests before each case. Test "a" has the
// lowercase short name "cbc", test "b" has no short name, and test "c" has "TFT"; the search cases
// depend on these values.
class TestsScreenTest : public TestsUiTest
{
protected:
    void SetUp() override
    {
        TestsUiTest::SetUp();
        // The screen is expected to show this order on load: the first case compares what is shown
        // with namesOf(tests->stored).
        tests->stored = {labTest(QStringLiteral("a"), QStringLiteral("Complete Blood Count"), QStringLiteral("cbc")),
            labTest(QStringLiteral("b"), QStringLiteral("Lipid Profile")),
            labTest(QStringLiteral("c"), QStringLiteral("Thyroid Profile"), QStringLiteral("TFT"))};
    }

    // The screen as the only page of the window, its list loaded.
    TestsScreen *show()
    {
        screen = new TestsScreen(container);
        RouteOptions options;
        // Pushed with no transition, so no animation runs between the push and the first checks or
        // clicks.
        options.transition = Transition::none();
        navigator()->push(screen, options);
        // When loadGate is set, the test holds the load open and releases it itself, so waiting
        // here for the loading area to end would only time out.
        if (!tests->loadGate)
            processEventsUntil([this] { return screen->area() != TestsScreen::Area::loading; });
        return screen;
    }

    // Reads the screen's model row by row, so the result is what the filter keeps, not what the
    // repository holds.
    QStringList shownNames() const
    {
        QStringList names;
        for (int row = 0; row < screen->model()->rowCount(); ++row)
            names << screen->model()->testAt(row).name;
        return names;
    }

    // Sets the query on the field directly, with no key events; the cases read the area right
    // after, so they rely on the filter following at once.
    void type(const QString &query) { screen->searchField()->setQuery(query); }

    // Clicks inside the shown view: on row `row`'s action, or on its body.
    void click(int row, TestRowAction action)
    {
        TestsItemView *view = screen->table()->currentView();
        const QRect item = view->itemRect(row);
        // For the row body, the click lands 40 pixels in from the item's left edge at its vertical
        // centre, away from the action icons. For an action, it lands at the centre of the rect
        // the delegate gives for it. For example, an item at left 0 with centre y 24 is clicked at
        // (40, 24).
        const QPoint at = action == TestRowAction::none ? QPoint(item.left() + 40, item.center().y())
                                                        : view->itemDelegate()->actionRect(item, action).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        // Processes events so that whatever the click starts, such as a dialog, has been reached
        // before the caller checks.
        QCoreApplication::processEvents();
    }

    // Set by show(); null until then.
    TestsScreen *screen = nullptr;
};

TEST_F(TestsScreenTest, LoadsWithASpinnerThenShowsTheCatalogueInItsOrder)
{
    // Setting the gate before show() keeps the load unanswered until setValue() is called, so the
    // loading area can be observed.
    tests->loadGate = Completion<void>();
    show();
    EXPECT_EQ(screen->area(), TestsScreen::Area::loading);
    tests->loadGate->setValue();
    // ASSERT, so the name and header checks don't run against a screen that never reached the
    // table.
    ASSERT_TRUE(processEventsUntil([this] { return screen->area() == TestsScreen::Area::table; }));
    EXPECT_EQ(shownNames(), namesOf(tests->stored));
    EXPECT_EQ(screen->header()->title(), QStringLiteral("Tests"));
    EXPECT_EQ(screen->header()->subtitle(), QStringLiteral("Manage laboratory tests and their parameters"));
    EXPECT_EQ(screen->addButton()->text(), QStringLiteral("Add Test"));
}

TEST_F(TestsScreenTest, SearchKeepsMatchingTestsAndQuotesAQueryThatFindsNothing)
{
    show();
    // Upper case and surrounding spaces still find the test whose short name is "cbc", because its
    // name "Complete Blood Count" does not contain the query. So the match is trimmed, ignores
    // case and looks at the short name.
    type(QStringLiteral(" CBC "));
    EXPECT_EQ(screen->area(), TestsScreen::Area::table);
    EXPECT_EQ(shownNames(), QStringList {QStringLiteral("Complete Blood Count")});
    EXPECT_TRUE(screen->searchField()->showsClearButton());

    // Found only by its name: it has no short name.
    type(QStringLiteral("lipid"));
    EXPECT_EQ(shownNames(), QStringList {QStringLiteral("Lipid Profile")});

    // The no-results sentence quotes the query as typed, spaces included, even though matching
    // trims them.
    type(QStringLiteral(" zzz "));
    EXPECT_EQ(screen->area(), TestsScreen::Area::noResults);
    EXPECT_EQ(screen->noSearchResults()->text(), QStringLiteral("No matches for \" zzz \""));

    // Clearing the field brings back all three tests and the table.
    screen->searchField()->clear();
    EXPECT_EQ(screen->area(), TestsScreen::Area::table);
    EXPECT_EQ(shownNames().size(), 3);
}

TEST_F(TestsScreenTest, AnEmptyCatalogueShowsNoTestsYetWhateverTheQuery)
{
    tests->stored.clear();
    show();
    // With nothing stored, the empty area wins over no-results: even the query "cbc" below still
    // shows empty.
    EXPECT_EQ(screen->area(), TestsScreen::Area::empty);
    type(QStringLiteral("cbc"));
    EXPECT_EQ(screen->area(), TestsScreen::Area::empty);

    // The list empties under a query typed earlier.
    tests->stored = {labTest(QStringLiteral("a"), QStringLiteral("Complete Blood Count"), QStringLiteral("CBC"))};
    // Invalidating the controller provider makes the screen load again from the repository. The
    // earlier query "cbc" still applies and matches the new short name "CBC", so the table comes
    // back.
    container.invalidate(testsControllerProvider);
    ASSERT_TRUE(processEventsUntil([this] { return screen->area() == TestsScreen::Area::table; }));
    std::shared_ptr<TestsController> controller = container.read(testsControllerProvider);
    // Deleting the only test leaves the area empty rather than no-results, though "cbc" is still
    // the query.
    runTask(controller->deleteTest(QStringLiteral("a")));
    EXPECT_EQ(screen->area(), TestsScreen::Area::empty);
}

TEST_F(TestsScreenTest, ALoadFailureShowsItsSentenceAndTryAgainLoadsAfresh)
{
    // Two kinds of load failure. The fake's own failure shows its message unchanged; the other
    // kind (failLoadOddly) shows a fixed fallback sentence.
    const struct
    {
        bool testFailure;
        QString message;
    } cases[] = {
        {true, test_failure::kLoad},
        {false, QStringLiteral("Unable to load tests right now.")},
    };
    for (const auto &c : cases) {
        tests->failLoad = c.testFailure;
        tests->failLoadOddly = !c.testFailure;
        show();
        ASSERT_EQ(screen->area(), TestsScreen::Area::error);
        EXPECT_EQ(screen->errorState()->message(), c.message);

        // Both flags are cleared so the retry can succeed. The load count then shows the retry
        // reached the repository again.
        tests->failLoad = tests->failLoadOddly = false;
        const int loads = tests->loads;
        QTest::mouseClick(screen->errorState()->retryButton(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([this] { return screen->area() == TestsScreen::Area::table; }));
        EXPECT_EQ(tests->loads, loads + 1);
        EXPECT_EQ(shownNames().size(), 3);
        // Pop and settle, so the next case's show() builds a new screen instead of reusing this
        // one's state.
        navigator()->pop();
        settle();
    }
}

TEST_F(TestsScreenTest, TheTableFromSixHundredPixelsAndCardsBelow)
{
    // The table is tested alone with its own model. At exactly 600 pixels wide it shows the table;
    // at 599 it shows the card list; widening again brings the table back.
    TestsListModel model;
    model.setTests(tests->stored);
    TestsTable table(&model);
    table.show();
    table.resize(600, 400);
    EXPECT_TRUE(table.showsTable());
    table.resize(599, 400);
    EXPECT_FALSE(table.showsTable());
    EXPECT_EQ(table.currentView(), table.cardList());
    table.resize(600, 400);
    EXPECT_TRUE(table.showsTable());
    EXPECT_EQ(TestsDataTable::columnTitles(),
        (QStringList {QStringLiteral("Test Name"), QStringLiteral("Short Name"), QStringLiteral("Sample Type"),
            QStringLiteral("Price"), QStringLiteral("Parameters"), QStringLiteral("Status"),
            QStringLiteral("Actions")}));
}

TEST_F(TestsScreenTest, DeletingAsksFirstAndOnlyYesDeletes)
{
    show();
    // Two answers that are not yes: an explicit false and an empty result, as when the dialog is
    // dismissed. Each one asks once and deletes nothing.
    for (RouteResult answer : {RouteResult(QVariant(false)), RouteResult()}) {
        PreAnsweredDialogs dialogs({answer});
        click(1, TestRowAction::remove);
        EXPECT_EQ(dialogs.answered(), QStringList {QStringLiteral("Delete test?")});
    }
    EXPECT_TRUE(tests->deleted.isEmpty());
    // A refused deletion leaves no floating message.
    EXPECT_EQ(floating(), QString());

    PreAnsweredDialogs yes({QVariant(true)});
    click(1, TestRowAction::remove);
    // The deletion finishes asynchronously, so the checks wait for its message to appear.
    ASSERT_TRUE(processEventsUntil([this] { return !floating().isEmpty(); }));
    // Row 1 is "b" (Lipid Profile), following the stored order.
    EXPECT_EQ(tests->deleted, QStringList {QStringLiteral("b")});
    EXPECT_EQ(floating(), QStringLiteral("Test deleted."));
    EXPECT_EQ(messenger()->currentKind(), MessageKind::Success);
    EXPECT_EQ(shownNames(), (QStringList {QStringLiteral("Complete Blood Count"), QStringLiteral("Thyroid Profile")}));
}

TEST_F(TestsScreenTest, AFailedDeletionSaysWhyAndKeepsTheRow)
{
    show();
    const struct
    {
        bool testFailure;
        QString message;
    } cases[] = {
        {true, test_failure::kDelete},
        {false, QStringLiteral("Unable to delete this test.")},
    };
    for (const auto &c : cases) {
        // The same two failure kinds as the load case; each shows its own sentence as a failure
        // message.
        tests->fail = c.testFailure;
        tests->failOddly = !c.testFailure;
        PreAnsweredDialogs yes({QVariant(true)});
        // Calls the handler directly instead of clicking, with the confirmation already answered
        // yes.
        runTask(screen->handleDeleteTest(tests->stored.first()));
        EXPECT_EQ(floating(), c.message);
        EXPECT_EQ(messenger()->currentKind(), MessageKind::Failure);
        EXPECT_EQ(shownNames().size(), 3);
        // The message is hidden so the next case's floating() starts out empty.
        messenger()->hideCurrent();
    }
}

TEST_F(TestsScreenTest, SavedFormsAreConfirmedAndOthersPassSilently)
{
    show();
    const struct
    {
        bool editing;
        RouteResult answer;
        QString message;
    } cases[] = {
        {false, QVariant(true), QStringLiteral("Test saved successfully.")},
        {false, QVariant(false), QString()},
        {false, RouteResult(), QString()},
        {true, QVariant(true), QStringLiteral("Changes saved.")},
        {true, RouteResult(), QString()},
    };
    for (const auto &c : cases) {
        PreAnsweredDialogs form({c.answer});
        runTask(c.editing ? screen->handleEditTest(tests->stored.first()) : screen->handleAddTest());
        EXPECT_EQ(form.answered(), QStringList {QStringLiteral("testForm")});
        // The editing flag is printed beside a failure to tell the cases apart.
        EXPECT_EQ(floating(), c.message) << c.editing;
        if (!c.message.isEmpty()) {
            EXPECT_EQ(messenger()->currentKind(), MessageKind::Success);
        }
        messenger()->hideCurrent();
    }
}

TEST_F(TestsScreenTest, RowsAndCardsEditWhenTappedAndCarryTheirOwnActions)
{
    show();
    // 800 and 480 pixels fall on either side of the 600-pixel breakpoint, so both the table and
    // the cards are tried.
    for (const int width : {800, 480}) {
        window->window()->resize(width, 860);
        QCoreApplication::processEvents();
        ASSERT_EQ(screen->table()->showsTable(), width >= 600);
        // Tapping the body and the edit action both open the form; the remove action opens the
        // confirmation.
        for (const auto &[action, dialog] : {std::pair {TestRowAction::none, QStringLiteral("testForm")},
                 std::pair {TestRowAction::edit, QStringLiteral("testForm")},
                 std::pair {TestRowAction::remove, QStringLiteral("Delete test?")}}) {
            // Every dialog is answered false, so nothing is saved or deleted and each click finds
            // the same rows.
            PreAnsweredDialogs dialogs({QVariant(false)});
            click(2, action);
            EXPECT_EQ(dialogs.answered(), QStringList {dialog}) << width;
        }
    }
}

TEST_F(TestsScreenTest, HoveringAnActionNamesIt)
{
    show();
    TestsItemView *view = screen->table()->currentView();
    const QRect item = view->itemRect(0);
    // Hovering the centre of the remove action sets the hovered row and action and shows its
    // tooltip. Moving over the row body clears the tooltip.
    QTest::mouseMove(view->viewport(), view->itemDelegate()->actionRect(item, TestRowAction::remove).center());
    EXPECT_EQ(view->hoveredRow(), 0);
    EXPECT_EQ(view->hoveredAction(), TestRowAction::remove);
    EXPECT_EQ(view->viewport()->toolTip(), QStringLiteral("Delete"));
    QTest::mouseMove(view->viewport(), view->itemDelegate()->actionRect(item, TestRowAction::edit).center());
    EXPECT_EQ(view->viewport()->toolTip(), QStringLiteral("Edit"));
    QTest::mouseMove(view->viewport(), QPoint(item.left() + 40, item.center().y()));
    EXPECT_EQ(view->viewport()->toolTip(), QString());
}

TEST_F(TestsScreenTest, TheFullBodyTabHidesTheAddButtonAndSearchButKeepsTheQuery)
{
    show();
    type(QStringLiteral("profile"));
    QPointer<AppButton> add = screen->addButton();
    // The tabs' position is taken before switching, to compare with after.
    const int tabsAt = screen->tabs()->mapTo(screen, QPoint()).y();
    QTest::mouseClick(screen->tabs()->chip(TestsCategory::fullBody), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->category(), TestsCategory::fullBody);
    EXPECT_EQ(screen->header()->trailing(), nullptr);
    // A QPointer, so the check passes whether the add button was deleted or only hidden.
    EXPECT_TRUE(!add || !add->isVisible());
    // The header only loses its button: the tabs move up by no more than its row.
    EXPECT_LE(screen->tabs()->mapTo(screen, QPoint()).y(), tabsAt);
    EXPECT_FALSE(screen->searchField()->isVisible());
    EXPECT_TRUE(screen->fullBodySection()->isVisible());

    // Back on the tests tab, the header has an add button again and the query "profile" still
    // filters to the two profiles.
    QTest::mouseClick(screen->tabs()->chip(TestsCategory::tests), Qt::LeftButton);
    ASSERT_NE(screen->addButton(), nullptr);
    EXPECT_EQ(screen->header()->trailing(), screen->addButton());
    EXPECT_EQ(screen->query(), QStringLiteral("profile"));
    EXPECT_EQ(shownNames(), (QStringList {QStringLiteral("Lipid Profile"), QStringLiteral("Thyroid Profile")}));
}

TEST_F(TestsScreenTest, ChangesMadeElsewhereRedrawTheCatalogue)
{
    show();
    // Read from the same container the screen uses. Adding through the controller redraws the
    // screen with no reload, and the new test appears first.
    std::shared_ptr<TestsController> controller = container.read(testsControllerProvider);
    TestFormData data;
    data.name = QStringLiteral("Amylase");
    runTask(controller->addTest(data));
    EXPECT_EQ(shownNames().first(), QStringLiteral("Amylase"));
    EXPECT_EQ(shownNames().size(), 4);
}

TEST_F(TestsScreenTest, AChangeOfSessionShowsTheNewLabsCatalogue)
{
    show();
    type(QStringLiteral("profile"));
    // The catalogue is replaced, then the data mode is switched, and the screen loads again. The
    // kept query "profile" still matches "Renal Profile", and a total count of 1 shows the old
    // tests were not kept alongside it.
    tests->stored = {labTest(QStringLiteral("x"), QStringLiteral("Renal Profile"))};
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    ASSERT_TRUE(processEventsUntil([this] { return shownNames() == QStringList {QStringLiteral("Renal Profile")}; }));
    EXPECT_EQ(screen->area(), TestsScreen::Area::table);
    EXPECT_EQ(screen->model()->totalCount(), 1);
}

TEST_F(TestsScreenTest, TheDashboardShowsItAsItsTestsSection)
{
    // The unique_ptr owns the section that is made; the cast checks that it is the tests screen.
    std::unique_ptr<QWidget> section(DashboardContent::createScreen(container, DashboardSection::tests, {}));
    EXPECT_NE(dynamic_cast<TestsScreen *>(section.get()), nullptr);
}

} // namespace
} // namespace quorvel::test

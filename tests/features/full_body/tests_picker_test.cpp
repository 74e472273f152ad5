// The tests chooser: what a search lists (catalogue rows and library suggestions), the selection
// with its packages, adding a library entry to the catalogue, and the sheet's failure states.

#include "core/widgets/app_chip.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/primary_button.h"
#include "features/full_body/presentation/full_body_providers.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/tests/tests_ui_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace quorvel::test {
namespace tests_picker_test {
namespace {

// Builds a catalogue LabTest whose id is "id-" followed by its name, so two tests given the same
// name also share an id. Without arguments the test has no short name and is active; passing false
// for active gives a test the picker must not list but must still know.
LabTest catalogueTest(const QString &name, std::optional<QString> shortName = std::nullopt, bool active = true)
{
    LabTest test;
    test.id = QStringLiteral("id-") + name;
    test.name = name;
    test.shortName = std::move(shortName);
    test.isActive = active;
    return test;
}

// Builds a library TestTemplate with sample type "Blood" and no parameters. The braces fill
// TestTemplate's fields in declaration order (name, short name, sample type, category,
// parameters), so they must follow that order.
TestTemplate entry(const QString &name, std::optional<QString> shortName = std::nullopt,
    const QString &category = QStringLiteral("Biochemistry"))
{
    return TestTemplate {name, std::move(shortName), QStringLiteral("Blood"), category, {}};
}

// Reduces the filter's rows to their names in order, so that each EXPECT_EQ below also checks the
// order.
QStringList namesOf(const QList<LabTest> &tests)
{
    QStringList names;
    for (const LabTest &test : tests)
        names.append(test.name);
    return names;
}

QStringList namesOf(const QList<TestTemplate> &entries)
{
    QStringList names;
    for (const TestTemplate &e : entries)
        names.append(e.name);
    return names;
}

// ---- the filter, without a sheet -----------------------------------------------------------------

TEST(FilterPickerTests, MatchesNameOrShortNameAndOffersOnlyWhatTheCatalogueLacks)
{
    // Two active tests with short names, one inactive test, and one active test whose short name
    // is present but empty. An empty search lists the three active ones in this order.
    const QList<LabTest> catalogue {catalogueTest(QStringLiteral("Lipid Profile"), QStringLiteral("LIPID")),
        catalogueTest(QStringLiteral("Complete Blood Count"), QStringLiteral("CBC")),
        catalogueTest(QStringLiteral("old sugar panel"), std::nullopt, false),
        catalogueTest(QStringLiteral("Blood Sugar Fasting"), QString())};
    // Three entries repeat catalogue names, one of them with different letter case. "Old Sugar
    // Panel" matches the inactive "old sugar panel" and "Complete blood count" matches "Complete
    // Blood Count". None of the three is ever offered: the catalogue side is compared without case
    // and includes inactive tests.
    const QList<TestTemplate> library {entry(QStringLiteral("Blood Sugar Fasting"), QStringLiteral("FBS")),
        entry(QStringLiteral("Old Sugar Panel")), entry(QStringLiteral("Blood Sugar Random"), QStringLiteral("RBS")),
        entry(QStringLiteral("HbA1c"), QStringLiteral("A1C")), entry(QStringLiteral("Complete blood count"))};

    // One search and what it must produce: the catalogue rows in catalogue order and the
    // suggestions in library order.
    struct Case
    {
        const char *search;
        QStringList rows;
        QStringList suggestions;
    };
    // The search is trimmed and compared without case. "" and "   " list every active test and
    // suggest nothing. " cbc " finds the catalogue row by its short name only. "SUGAR" lists
    // "Blood Sugar Fasting" and offers only "Blood Sugar Random", because the other two sugar
    // entries are already in the catalogue. "rbs" reaches a library entry through its short name
    // alone.
    const Case cases[] {
        {"", {"Lipid Profile", "Complete Blood Count", "Blood Sugar Fasting"}, {}},
        {"   ", {"Lipid Profile", "Complete Blood Count", "Blood Sugar Fasting"}, {}},
        // Short names count on both sides; an inactive test is not listed but still known.
        {" cbc ", {"Complete Blood Count"}, {}},
        {"SUGAR", {"Blood Sugar Fasting"}, {"Blood Sugar Random"}},
        {"rbs", {}, {"Blood Sugar Random"}},
        {"a1c", {}, {"HbA1c"}},
        {"blood", {"Complete Blood Count", "Blood Sugar Fasting"}, {"Blood Sugar Random"}},
        {"zzz", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search);
        // The library is passed in explicitly, so the expected suggestions depend only on the five
        // entries above.
        const FilteredTests filtered = filterPickerTests(catalogue, QString::fromLatin1(c.search), library);
        EXPECT_EQ(namesOf(filtered.catalogueRows), c.rows);
        EXPECT_EQ(namesOf(filtered.suggestions), c.suggestions);
    }
}

// Thirty entries, all matching "panel". "PANEL 2" (active) and "panel 3" (inactive) are both
// skipped, whatever their case. The twenty places therefore go to Panel 1 and then Panel 4 through
// Panel 22: 1 + 19 = 20 entries.
TEST(FilterPickerTests, OffersAtMostTwentyLibraryEntriesInLibraryOrder)
{
    QList<TestTemplate> library;
    for (int i = 1; i <= 30; ++i)
        library.append(entry(QStringLiteral("Panel %1").arg(i)));
    // Catalogue names skip entries without using up places.
    const QList<LabTest> catalogue {
        catalogueTest(QStringLiteral("PANEL 2")), catalogueTest(QStringLiteral("panel 3"), std::nullopt, false)};
    const FilteredTests filtered = filterPickerTests(catalogue, QStringLiteral("panel"), library);
    ASSERT_EQ(filtered.suggestions.size(), FilteredTests::kMaxLibrarySuggestions);
    EXPECT_EQ(filtered.suggestions.first().name, QStringLiteral("Panel 1"));
    EXPECT_EQ(filtered.suggestions.at(1).name, QStringLiteral("Panel 4"));
    EXPECT_EQ(filtered.suggestions.last().name, QStringLiteral("Panel 22"));

    // The built-in library itself, against an empty catalogue.
    const FilteredTests builtIn = filterPickerTests({}, QStringLiteral("e"));
    EXPECT_EQ(builtIn.suggestions.size(), FilteredTests::kMaxLibrarySuggestions);
    EXPECT_EQ(builtIn.suggestions.first(), standardTestTemplates().first());
}

// A library entry becomes form data as follows. The name, short name and parameters are copied.
// The sample type is wrapped in an optional. The test is active. It has no price and no stock
// link, so the stored test carries only what the library knows.
TEST(LibraryPick, StoresTheEntryAsAnActiveTestAndWordsItsFailure)
{
    const TestTemplate &cbc = standardTestTemplates().first();
    const TestFormData data = testFormDataFromTemplate(cbc);
    EXPECT_EQ(data.name, cbc.name);
    EXPECT_EQ(data.shortName, cbc.shortName);
    EXPECT_EQ(data.sampleType, std::optional<QString>(cbc.sampleType));
    EXPECT_EQ(data.parameters, cbc.parameters);
    EXPECT_TRUE(data.isActive);
    EXPECT_EQ(data.price, std::nullopt);
    EXPECT_EQ(data.stockItemId, std::nullopt);
    EXPECT_EQ(libraryAddFailedMessage(QStringLiteral("Lipid Profile")),
        QStringLiteral("Unable to add \"Lipid Profile\" right now."));
}

// ---- the sheet -----------------------------------------------------------------------------------

class TestsPickerTest : public TestsUiTest
{
protected:
    // The fake repository is filled before the watch creates the controller, so the controller's
    // first load reads `stored`. The wait ends on either a value or an error, so the failure cases
    // below also return. An ASSERT here ends only this helper, not the calling test.
    void loadCatalogue(QList<LabTest> stored)
    {
        tests->stored = std::move(stored);
        catalogue = std::make_unique<ProviderWatch<TestsController>>(container, testsControllerProvider);
        ASSERT_TRUE(processEventsUntil([this] {
            const auto &state = catalogue->get()->state();
            return state.hasValue() || state.hasError();
        }));
    }

    // The sheet on the route stack, as the field opens it; `answer` gets what it returns.
    TestsPickerSheet *open(const QStringList &selected)
    {
        // `answer` is set when the sheet closes, either by Done or by popping the route. Until
        // then it stays not done. Returns nullptr after recording a failure, so every caller
        // checks with ASSERT_NE before using the sheet.
        answer = detail::startTask(showTestsPicker(container, home(), selected));
        auto *sheet = navigator()->topScreen()->findChild<TestsPickerSheet *>();
        if (!sheet)
            ADD_FAILURE() << "no sheet on the route stack";
        else
            settle();
        return sheet;
    }

    // Types the search and lets the sheet lay out its new list, as the next frame would.
    static void search(TestsPickerSheet *sheet, const QString &text)
    {
        // setText alone starts the sheet's filtering. settle() runs the queued events so the rows
        // and suggestions reflect the new text before the caller reads them.
        sheet->searchEditor()->setText(text);
        settle();
    }

    static QStringList rowNames(TestsPickerSheet *sheet)
    {
        QStringList names;
        // Each catalogue row is a checkbox whose text is the test's name, so these names can be
        // compared directly with catalogue names.
        for (QCheckBox *row : sheet->rows())
            names.append(row->text());
        return names;
    }

    static QStringList suggestionNames(TestsPickerSheet *sheet)
    {
        QStringList names;
        for (PickerSuggestionRow *row : sheet->list()->suggestions())
            names.append(row->entry().name);
        return names;
    }

    // Returns nullptr when the name is not offered, including while a search hides it.
    static PickerSuggestionRow *suggestion(TestsPickerSheet *sheet, const QString &name)
    {
        for (PickerSuggestionRow *row : sheet->list()->suggestions()) {
            if (row->entry().name == name)
                return row;
        }
        return nullptr;
    }

    // Keeps the tests controller watched for the whole test. Resetting it, as the later tests do,
    // lets a fresh loadCatalogue start from new repository flags.
    std::unique_ptr<ProviderWatch<TestsController>> catalogue;
    std::shared_ptr<detail::TaskOutcome<std::optional<QStringList>>> answer;
};

// The selection holds a duplicate and names without a row. "Old Panel" is inactive and "Removed
// Test" is not in the catalogue. The duplicate collapses, leaving three names even though only
// "LFT" has a row. Ticking CBC appends it after the names kept in their first-seen order.
TEST_F(TestsPickerTest, DoneReturnsEachNameOnceKeepingNamesThatHaveNoRow)
{
    loadCatalogue({catalogueTest(QStringLiteral("CBC")), catalogueTest(QStringLiteral("LFT")),
        catalogueTest(QStringLiteral("Old Panel"), std::nullopt, false)});
    TestsPickerSheet *sheet = open({"Old Panel", "LFT", "Old Panel", "Removed Test"});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(rowNames(sheet), (QStringList {"CBC", "LFT"}));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("3 selected"));
    EXPECT_EQ(sheet->doneButton()->label(), QStringLiteral("Done (3)"));

    sheet->rows()[0]->click();
    sheet->doneButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return answer->done; }));
    EXPECT_EQ(answer->take(), (QStringList {"Old Panel", "LFT", "Removed Test", "CBC"}));
}

// Unticking the only name leaves an empty selection. Done still answers, with an engaged optional
// holding an empty list. This is unlike a dismissal, which yields nullopt.
TEST_F(TestsPickerTest, DoneWithNothingSelectedReturnsAnEmptyList)
{
    loadCatalogue({catalogueTest(QStringLiteral("CBC"))});
    TestsPickerSheet *sheet = open({"CBC"});
    ASSERT_NE(sheet, nullptr);
    sheet->rows()[0]->click();
    EXPECT_EQ(sheet->doneButton()->label(), QStringLiteral("Done"));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("0 selected"));
    sheet->doneButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return answer->done; }));
    EXPECT_EQ(answer->take(), std::optional<QStringList>(QStringList()));
}

// Chips show each package's name and test count. Pressing "Basic Checkup" appends only the names
// not yet selected, "lft" and "ESR", in the package's order. Names are compared as exact text, so
// "lft" does not tick the "LFT" row.
TEST_F(TestsPickerTest, PackageChipsOnlyAddTheMissingNamesInThePackagesOrder)
{
    bundles->stored = {FullBodyTemplate {"b1", "Basic Checkup", {"lft", "CBC", "ESR", "HbA1c"}},
        FullBodyTemplate {"b2", "Fever Panel", {"Widal"}}};
    loadCatalogue({catalogueTest(QStringLiteral("CBC")), catalogueTest(QStringLiteral("LFT"))});
    TestsPickerSheet *sheet = open({"HbA1c", "CBC"});
    ASSERT_NE(sheet, nullptr);
    // The chips arrive only after the templates controller has loaded, so the test waits for them
    // instead of reading them at once.
    ASSERT_TRUE(processEventsUntil([sheet] { return sheet->packageRow()->chips().size() == 2; }));
    EXPECT_TRUE(sheet->packageRow()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->packageRow()->chips()[0]->text(), QStringLiteral("Basic Checkup (4)"));
    EXPECT_EQ(sheet->packageRow()->chips()[1]->text(), QStringLiteral("Fever Panel (1)"));

    // Pressed twice: the second press changes nothing, it never takes names away.
    for (int press = 0; press < 2; ++press) {
        sheet->packageRow()->chips()[0]->click();
        EXPECT_EQ(sheet->selected(), (QStringList {"HbA1c", "CBC", "lft", "ESR"}));
    }
    // "lft" is the package's spelling, not the catalogue's "LFT": that row stays unticked.
    EXPECT_TRUE(sheet->rows()[0]->isChecked());
    EXPECT_FALSE(sheet->rows()[1]->isChecked());
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("4 selected"));
}

// Runs twice: once with no stored packages and once with a failing load. Each time the sheet is
// built directly, without a route. Deleting it and invalidating the templates provider gives the
// next run a fresh controller under the new failLoad flag.
TEST_F(TestsPickerTest, ThePackageRowKeepsOutOfTheWayWithoutPackages)
{
    loadCatalogue({catalogueTest(QStringLiteral("CBC"))});
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "none");
        bundles->failLoad = fail;
        ProviderWatch<FullBodyTemplatesController> packages(container, fullBodyTemplatesControllerProvider);
        auto *sheet = new TestsPickerSheet(container, {}, home());
        // The row is already hidden before the packages finish loading, and it stays hidden
        // afterwards.
        EXPECT_TRUE(sheet->packageRow()->isHidden());
        ASSERT_TRUE(processEventsUntil([&] {
            const auto &state = packages.get()->state();
            return state.hasValue() || state.hasError();
        }));
        EXPECT_TRUE(sheet->packageRow()->chips().isEmpty());
        EXPECT_TRUE(sheet->packageRow()->isHidden());
        EXPECT_FALSE(sheet->rows().isEmpty()) << "the catalogue still shows";
        delete sheet;
        container.invalidate(fullBodyTemplatesControllerProvider);
    }
}

// "complete blood count" is inactive, so it is not listed, but it still keeps the library's entry
// of that name out. "Thyroid Profile" is found both by name and by its short name "TFT".
TEST_F(TestsPickerTest, SearchingListsMatchesThenLibraryEntriesTheCatalogueLacks)
{
    loadCatalogue({catalogueTest(QStringLiteral("Lipid Profile"), QStringLiteral("LIPID")),
        catalogueTest(QStringLiteral("complete blood count"), std::nullopt, false),
        catalogueTest(QStringLiteral("Thyroid Profile"), QStringLiteral("TFT"))});
    TestsPickerSheet *sheet = open({});
    ASSERT_NE(sheet, nullptr);
    // Before anything is typed, only catalogue rows appear: no library caption and no suggestions.
    EXPECT_FALSE(sheet->list()->showsLibraryCaption()) << "no library without a search";
    EXPECT_TRUE(sheet->list()->suggestions().isEmpty());

    search(sheet, QStringLiteral("  PROFILE "));
    EXPECT_EQ(rowNames(sheet), (QStringList {"Lipid Profile", "Thyroid Profile"}));
    EXPECT_TRUE(sheet->list()->showsLibraryCaption());
    const QStringList offered = suggestionNames(sheet);
    EXPECT_FALSE(offered.isEmpty());
    // The built-in library offers something for "profile", never more than the cap, and never a
    // name the catalogue already lists.
    EXPECT_LE(offered.size(), FilteredTests::kMaxLibrarySuggestions);
    EXPECT_FALSE(offered.contains(QStringLiteral("Lipid Profile")));
    EXPECT_FALSE(offered.contains(QStringLiteral("Thyroid Profile")));

    // The inactive catalogue test keeps the library's "Complete Blood Count" out.
    search(sheet, QStringLiteral("blood count"));
    EXPECT_TRUE(sheet->rows().isEmpty());
    EXPECT_FALSE(suggestionNames(sheet).contains(QStringLiteral("Complete Blood Count")));

    search(sheet, QStringLiteral("tft"));
    EXPECT_EQ(rowNames(sheet), QStringList {"Thyroid Profile"});

    search(sheet, QStringLiteral("no such test anywhere"));
    EXPECT_EQ(sheet->list()->emptyTitle(), QStringLiteral("No matching tests"));
    EXPECT_EQ(
        sheet->list()->emptyLine(), QStringLiteral("No test in your catalog or the test library matches your search."));

    // Clearing the search clears the empty-state title and brings back every active row.
    search(sheet, QString());
    EXPECT_EQ(sheet->list()->emptyTitle(), QString());
    EXPECT_EQ(rowNames(sheet), (QStringList {"Lipid Profile", "Thyroid Profile"}));
}

// With no active test and no search, the sheet shows this empty state instead of the one for an
// unmatched search, and still no library caption.
TEST_F(TestsPickerTest, AnEmptyCatalogueWithoutSearchSaysThereAreNoActiveTests)
{
    loadCatalogue({catalogueTest(QStringLiteral("Retired"), std::nullopt, false)});
    TestsPickerSheet *sheet = open({});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->list()->emptyTitle(), QStringLiteral("No active tests yet"));
    EXPECT_EQ(sheet->list()->emptyLine(), QStringLiteral("Add tests from the Tests page in the sidebar first."));
    EXPECT_FALSE(sheet->list()->showsLibraryCaption());
}

// The caption joins the category and the short name with a middle dot. An entry without a short
// name ends with the dot and a space.
TEST_F(TestsPickerTest, PickingALibraryEntryAddsItToTheCatalogueAndSelectsIt)
{
    loadCatalogue({catalogueTest(QStringLiteral("Lipid Profile"))});
    TestsPickerSheet *sheet = open({"Lipid Profile"});
    ASSERT_NE(sheet, nullptr);
    const TestTemplate &cbc = standardTestTemplates().first();
    search(sheet, cbc.name);
    PickerSuggestionRow *row = suggestion(sheet, cbc.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->caption(), cbc.category + QStringLiteral(" \u00B7 ") + cbc.shortName.value_or(QString()));

    // An engaged saveGate makes the fake repository hold the save until setValue(), which leaves
    // the row caught mid-add.
    tests->saveGate = Completion<void>();
    // A mouse click only reaches a row that is actually shown, so the row must be visible on
    // screen first.
    ASSERT_FALSE(row->visibleRegion().isEmpty());
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(tests->added.size(), 1);
    EXPECT_EQ(tests->added[0], testFormDataFromTemplate(cbc));
    // While it is stored the row spins and ignores taps.
    EXPECT_TRUE(sheet->isAdding(cbc.name));
    EXPECT_TRUE(row->isBusy());
    // A second tap during the save must not start a second add, so `added` stays at one entry.
    row->tap();
    EXPECT_EQ(tests->added.size(), 1);
    EXPECT_EQ(sheet->selected(), QStringList {"Lipid Profile"}) << "selected only once stored";

    // Releasing the gate finishes the save. Only then is the name appended to the selection. The
    // search still names the entry, so the only row left is the new, ticked catalogue test, and
    // the suggestion disappears.
    tests->saveGate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return !sheet->isAdding(cbc.name); }));
    EXPECT_EQ(sheet->selected(), (QStringList {"Lipid Profile", cbc.name}));
    EXPECT_EQ(rowNames(sheet), QStringList {cbc.name}) << "now a ticked catalogue row";
    EXPECT_TRUE(sheet->rows()[0]->isChecked());
    EXPECT_FALSE(suggestionNames(sheet).contains(cbc.name));
    // The controller's list gains the new test in first place. The audit entry is written
    // asynchronously, so the test waits for it.
    EXPECT_EQ(namesOf(catalogue->get()->state().value()).first(), cbc.name);
    ASSERT_TRUE(processEventsUntil([this] { return !audit->actions.isEmpty(); }));
    EXPECT_EQ(audit->actions.last().action, QStringLiteral("test.created"));
}

// The catalogue already holds the entry's name in other letter case, and inactive.
// selectFromTemplate then selects the catalogue's spelling and stores nothing, so no duplicate
// test is created.
TEST_F(TestsPickerTest, ALibraryEntryTheCatalogueHasInAnyCaseSelectsTheCatalogueSpelling)
{
    loadCatalogue({catalogueTest(QStringLiteral("lipid PROFILE"), std::nullopt, false)});
    TestsPickerSheet *sheet = open({});
    ASSERT_NE(sheet, nullptr);
    runTask(sheet->selectFromTemplate(entry(QStringLiteral("Lipid Profile")), catalogue->get()->state().value()));
    EXPECT_EQ(sheet->selected(), QStringList {"lipid PROFILE"});
    EXPECT_TRUE(tests->added.isEmpty());
}

// failOddly makes the add fail with an unexpected error. The sheet then shows the library failure
// message as a Failure, selects nothing, and leaves the suggestion idle so it can be tapped again.
TEST_F(TestsPickerTest, AFailedLibraryAddSaysSoAndLeavesTheEntryToTryAgain)
{
    loadCatalogue({});
    TestsPickerSheet *sheet = open({});
    ASSERT_NE(sheet, nullptr);
    const TestTemplate &cbc = standardTestTemplates().first();
    search(sheet, cbc.name);
    tests->failOddly = true;
    ASSERT_NE(suggestion(sheet, cbc.name), nullptr);
    suggestion(sheet, cbc.name)->tap();
    ASSERT_TRUE(processEventsUntil([&] { return !sheet->isAdding(cbc.name); }));
    EXPECT_EQ(floating(), libraryAddFailedMessage(cbc.name));
    EXPECT_EQ(messenger()->currentKind(), MessageKind::Failure);
    EXPECT_TRUE(sheet->selected().isEmpty());
    PickerSuggestionRow *row = suggestion(sheet, cbc.name);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isBusy());

    tests->failOddly = false;
    row->tap();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->selected() == QStringList {cbc.name}; }));
    // The fake counts every attempt, failed ones included, so two adds are recorded after the
    // retry succeeds.
    EXPECT_EQ(tests->added.size(), 2);
}

// Popping the route while the add is held answers nullopt. Releasing the gate afterwards still
// stores the test, and no failure message is shown for the closed sheet.
TEST_F(TestsPickerTest, ATestAddedFromTheLibraryStaysWhenTheSheetIsDismissed)
{
    loadCatalogue({});
    TestsPickerSheet *sheet = open({});
    ASSERT_NE(sheet, nullptr);
    const TestTemplate &cbc = standardTestTemplates().first();
    search(sheet, cbc.name);
    tests->saveGate = Completion<void>();
    suggestion(sheet, cbc.name)->tap();
    QPointer<TestsPickerSheet> watched(sheet);
    navigator()->pop();
    ASSERT_TRUE(processEventsUntil([this] { return answer->done; }));
    EXPECT_EQ(answer->take(), std::nullopt);
    tests->saveGate->setValue();
    ASSERT_TRUE(processEventsUntil([this] { return catalogue->get()->state().value().size() == 1; }));
    EXPECT_EQ(floating(), QString());
}

// failLoad gives a known failure, shown with its own message. failLoadOddly gives an unexpected
// one, shown with the generic text. Exactly one of the two is set in each run.
TEST_F(TestsPickerTest, ACatalogueFailureShowsItsMessageWhilePackagesAndDoneKeepWorking)
{
    struct Case
    {
        bool oddly;
        QString message;
    };
    const Case cases[] {{false, test_failure::kLoad}, {true, QStringLiteral("Unable to load tests right now.")}};
    bundles->stored = {FullBodyTemplate {"b1", "Basic", {"CBC", "ESR"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        tests->failLoad = !c.oddly;
        tests->failLoadOddly = c.oddly;
        // The watch is released and events run before loading again, so each case's load sees its
        // own failure flags.
        catalogue.reset();
        settle();
        loadCatalogue({});
        // Built directly with "LFT" preselected. The catalogue is already in error, so the message
        // is shown at once. The package chip and Done do not depend on the catalogue.
        auto *sheet = new TestsPickerSheet(container, {"LFT"}, home());
        EXPECT_EQ(sheet->listMessage(), c.message);
        EXPECT_TRUE(sheet->rows().isEmpty());
        ASSERT_TRUE(processEventsUntil([sheet] { return !sheet->packageRow()->chips().isEmpty(); }));
        sheet->packageRow()->chips()[0]->click();
        EXPECT_EQ(sheet->selected(), (QStringList {"LFT", "CBC", "ESR"}));
        EXPECT_TRUE(sheet->doneButton()->isEnabled());
        delete sheet;
    }
}

// Invalidating the provider rebuilds the controller, and it loads the new stored list. The open
// sheet switches to the new rows. The selection keeps a name that now has no row, and the new row
// stays unticked.
TEST_F(TestsPickerTest, AnOpenSheetFollowsTheCatalogueOfANewSession)
{
    loadCatalogue({catalogueTest(QStringLiteral("First Lab Test"))});
    TestsPickerSheet *sheet = open({"First Lab Test"});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(rowNames(sheet), QStringList {"First Lab Test"});

    // Another lab signs in: the catalogue is rebuilt and loads afresh; the selection stays.
    tests->stored = {catalogueTest(QStringLiteral("Second Lab Test"))};
    container.invalidate(testsControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return rowNames(sheet) == QStringList {"Second Lab Test"}; }));
    EXPECT_EQ(sheet->selected(), QStringList {"First Lab Test"});
    EXPECT_FALSE(sheet->rows()[0]->isChecked());
}

TEST_F(TestsPickerTest, TheSheetGrowsWithItsListUpToThreeQuartersOfTheWindow)
{
    // Drops the previous watch, stores `tests` active tests, opens a new sheet and returns the top
    // screen, which is the sheet's card. The previous sheet must be popped before this is called
    // again.
    const auto cardOf = [this](int tests) {
        QList<LabTest> stored;
        for (int i = 0; i < tests; ++i)
            stored.append(catalogueTest(QStringLiteral("Test %1").arg(i)));
        catalogue.reset();
        settle();
        loadCatalogue(stored);
        EXPECT_NE(open({}), nullptr);
        settle();
        return navigator()->topScreen();
    };
    // Integer three quarters of the navigator's height. For example, a height of 900 gives a cap
    // of 675.
    const int cap = navigator()->height() * 3 / 4;

    const QWidget *small = cardOf(1);
    EXPECT_GT(small->height(), 0);
    // A single row leaves the card more than 100 pixels below the cap.
    EXPECT_LT(small->height(), cap - 100) << "a short list, a short sheet";
    navigator()->pop();
    ASSERT_TRUE(processEventsUntil([this] { return answer->done; }));

    // Sixty rows would be taller than the cap, so the card is clamped to the cap, allowing one
    // pixel of rounding. It is anchored to the navigator's bottom edge; QRect::bottom() is height
    // - 1.
    const QWidget *tall = cardOf(60);
    EXPECT_LE(tall->height(), cap);
    EXPECT_GE(tall->height(), cap - 1);
    EXPECT_EQ(tall->geometry().bottom(), navigator()->height() - 1);
}

// ---- the field -----------------------------------------------------------------------------------

TEST_F(TestsPickerTest, TheFieldShowsTwoLinesAtMostCutWithAnEllipsis)
{
    // A fixed width of 360 and show() give the field a real layout, so the drawn text is wrapped
    // against a known width.
    auto *field = new TestsMultiSelectField(container, {}, home());
    field->setFixedWidth(360);
    field->show();
    QStringList many;
    for (int i = 1; i <= 12; ++i)
        many.append(QStringLiteral("Liver Function Test %1").arg(i));
    // Two short names fit on one line unchanged. Twelve long names need more than two lines, so
    // the drawn text stops after the second line with an ellipsis (U+2026). shownText() always
    // holds the full " + " join.
    const std::pair<QStringList, bool> cases[] {{{"CBC", "LFT"}, false}, {many, true}};
    for (const auto &[names, cut] : cases) {
        SCOPED_TRACE(names.join(QStringLiteral(" + ")).toStdString());
        field->setSelected(names);
        QCoreApplication::processEvents();
        EXPECT_EQ(field->shownText(), names.join(QStringLiteral(" + ")));
        const QString drawn = field->displayedText();
        EXPECT_LE(drawn.count(QLatin1Char('\n')), 1);
        EXPECT_EQ(drawn.endsWith(QChar(0x2026)), cut);
        if (!cut) {
            EXPECT_EQ(drawn, field->shownText());
        }
    }
}

TEST_F(TestsPickerTest, TheFieldTakesWhatDoneReturnsAndIgnoresADismissal)
{
    QList<QStringList> changes;
    // The callback records every list the field passes on, so `changes` shows exactly what the
    // form would receive.
    auto *field = new TestsMultiSelectField(
        container, [&](const QStringList &names) { changes.append(names); }, home());
    field->setSelected({"CBC", "LFT"});
    EXPECT_EQ(field->shownText(), QStringLiteral("CBC + LFT"));

    struct Step
    {
        RouteResult answer;
        QList<QStringList> changes;
    };
    // A dismissal (nullopt) changes nothing. Returning the same names is still reported. An empty
    // list is reported and leaves the field showing its placeholder.
    const Step steps[] {
        {std::nullopt, {}},
        // The same list again still reaches the form.
        {QVariant(QStringList {"CBC", "LFT"}), {{"CBC", "LFT"}}},
        {QVariant(QStringList {}), {{"CBC", "LFT"}, {}}},
    };
    for (const Step &step : steps) {
        // PreAnsweredDialogs answers the next route with step.answer and records the titles it
        // answered, which proves the picker sheet was the route opened.
        PreAnsweredDialogs picked({step.answer});
        runTask(field->openPicker());
        EXPECT_EQ(picked.answered(), QStringList {TestsPickerSheet::kTitle});
        EXPECT_EQ(changes, step.changes);
    }
    EXPECT_EQ(field->shownText(), TestsMultiSelectField::kPlaceholder);

    // A disabled field opens no picker, whether clicked or asked through openPicker(), so the
    // prepared answer stays unused and `changes` stays at two.
    field->setEnabled(false);
    PreAnsweredDialogs untouched({QVariant(QStringList {"ESR"})});
    QTest::mouseClick(field->box(), Qt::LeftButton);
    runTask(field->openPicker());
    EXPECT_TRUE(untouched.answered().isEmpty()) << "a disabled field does not open the picker";
    EXPECT_EQ(changes.size(), 2);
}

} // namespace
} // namespace tests_picker_test
} // namespace quorvel::test

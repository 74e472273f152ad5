// The test form driven as a user would: what it saves, what it refuses, how a failed save leaves
// it, its parameter rows, the stock link in each case, and merging a standard template.

#include "features/tests/presentation/test_form_dialog.h"

#include "core/auth/offline_owner.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/primary_button.h"
#include "test_catalogue_printers.h"
#include "tests_ui_fixture.h"

#include <QLabel>
#include <QTest>

namespace quorvel::test {
namespace {

using Answer = std::shared_ptr<detail::TaskOutcome<std::optional<bool>>>;

class TestFormDialogTest : public TestsUiTest
{
protected:
    // Opens the form over the window's home screen; its answer arrives in the returned state. A test
    // being edited is one the catalogue holds.
    Answer open(std::optional<LabTest> existing = std::nullopt)
    {
        if (existing && std::none_of(tests->stored.begin(), tests->stored.end(), [&](const LabTest &t) {
                return t.id == existing->id;
            }))
            tests->stored.append(*existing);
        Answer answer = detail::startTask(showTestFormDialog(container, home(), std::move(existing)));
        dialog = dynamic_cast<TestFormDialog *>(navigator()->topScreen());
        EXPECT_NE(dialog, nullptr);
        // The stock list loads without waiting on anything.
        processEventsUntil([this] {
            return !dialog->stockSection() || dialog->stockSection()->shows() != StockLinkSection::Shows::loading;
        });
        return answer;
    }

    void save()
    {
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    static bool closedWith(const Answer &answer, std::optional<bool> value)
    {
        return answer->done && answer->value && *answer->value == value;
    }

    LabTest cbc() const
    {
        LabTest test = labTest(QStringLiteral("t1"), QStringLiteral("Complete Blood Count"), QStringLiteral("CBC"));
        test.price = 1500;
        test.sampleType = QStringLiteral("Blood");
        test.isActive = false;
        test.parameters = {{QStringLiteral("Hemoglobin"), QStringLiteral("g/dL"), QStringLiteral("13-17"),
            QStringLiteral("13-17"), QStringLiteral("12-15")}};
        return test;
    }

    void stockItems()
    {
        StockItem first;
        first.id = QStringLiteral("s1");
        first.itemName = QStringLiteral("EDTA Tubes");
        StockItem second;
        second.id = QStringLiteral("s2");
        second.itemName = QStringLiteral("CBC Reagent");
        stock->stored = {first, second};
    }

    TestFormDialog *dialog = nullptr;
};

TEST_F(TestFormDialogTest, ANewTestIsSavedAsTypedAndTheDialogAnswersTrue)
{
    Answer answer = open();
    EXPECT_EQ(dialog->title(), QStringLiteral("Add Test"));
    EXPECT_EQ(dialog->saveButton()->label(), QStringLiteral("Save Test"));
    EXPECT_EQ(dialog->statusToggle()->stateText(), QStringLiteral("Active"));
    EXPECT_TRUE(dialog->noParametersCaption()->isVisible());

    QTest::keyClicks(dialog->nameField()->editor(), QStringLiteral("  Serum Ferritin "));
    QTest::keyClicks(dialog->shortNameField()->editor(), QStringLiteral(" SF"));
    QTest::keyClicks(dialog->priceField()->editor(), QStringLiteral("12.50"));
    QTest::mouseClick(dialog->statusToggle()->switchButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->statusToggle()->stateText(), QStringLiteral("Inactive"));
    QTest::mouseClick(dialog->addParameterButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->addParameterButton(), Qt::LeftButton);
    ASSERT_EQ(dialog->parameterRows().size(), 2);
    EXPECT_FALSE(dialog->noParametersCaption()->isVisible());
    // The second row keeps a blank name and is left out.
    QTest::keyClicks(dialog->parameterRows()[0]->nameField()->editor(), QStringLiteral("Ferritin"));
    QTest::keyClicks(dialog->parameterRows()[1]->unitField()->editor(), QStringLiteral("g/dL"));
    save();

    ASSERT_TRUE(closedWith(answer, true));
    ASSERT_EQ(tests->added.size(), 1);
    TestFormData expected;
    expected.name = QStringLiteral("Serum Ferritin");
    expected.shortName = QStringLiteral("SF");
    expected.price = 12.5;
    expected.isActive = false;
    expected.parameters = {{QStringLiteral("Ferritin"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(tests->added.first(), expected);
    EXPECT_TRUE(tests->updated.isEmpty());
}

TEST_F(TestFormDialogTest, EditingStartsFromTheTestAndUpdatesItById)
{
    Answer answer = open(cbc());
    EXPECT_EQ(dialog->title(), QStringLiteral("Edit Test"));
    EXPECT_EQ(dialog->saveButton()->label(), QStringLiteral("Save Changes"));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Complete Blood Count"));
    EXPECT_EQ(dialog->priceField()->text(), QStringLiteral("1500"));
    EXPECT_EQ(dialog->sampleTypeField()->text(), QStringLiteral("Blood"));
    EXPECT_EQ(dialog->statusToggle()->stateText(), QStringLiteral("Inactive"));
    ASSERT_EQ(dialog->parameterRows().size(), 1);
    EXPECT_EQ(dialog->parameterRows()[0]->entries().femaleRange, QStringLiteral("12-15"));
    save();

    ASSERT_TRUE(closedWith(answer, true));
    ASSERT_EQ(tests->updated.size(), 1);
    EXPECT_EQ(tests->updated[0].first, QStringLiteral("t1"));
    const TestFormData &data = tests->updated[0].second;
    EXPECT_EQ(data.name, QStringLiteral("Complete Blood Count"));
    EXPECT_EQ(data.price, 1500.0);
    EXPECT_FALSE(data.isActive) << "saved inactive, as the switch stood";
    EXPECT_EQ(data.parameters, cbc().parameters);
    EXPECT_TRUE(tests->added.isEmpty());
}

TEST_F(TestFormDialogTest, InvalidEntriesShowEveryMessageAndSaveNothing)
{
    Answer answer = open();
    dialog->priceField()->setText(QStringLiteral("abc"));
    save();
    EXPECT_EQ(dialog->nameField()->errorText(), QStringLiteral("Test name is required"));
    EXPECT_EQ(dialog->priceField()->errorText(), QStringLiteral("Enter a valid price"));

    dialog->nameField()->setText(QStringLiteral(" A "));
    dialog->priceField()->setText(QStringLiteral("NaN"));
    save();
    EXPECT_EQ(dialog->nameField()->errorText(), QStringLiteral("Test name must be at least 2 characters"));
    EXPECT_EQ(dialog->priceField()->errorText(), QStringLiteral("Enter a valid price"));
    EXPECT_TRUE(tests->added.isEmpty());
    EXPECT_FALSE(answer->done);

    // A blank price is no price.
    dialog->nameField()->setText(QStringLiteral("AB"));
    dialog->priceField()->setText(QStringLiteral("  "));
    save();
    ASSERT_TRUE(closedWith(answer, true));
    EXPECT_EQ(tests->added.first().price, std::nullopt);
}

TEST_F(TestFormDialogTest, TheNameIsCheckedAsTheUserTypes)
{
    open();
    QTest::keyClicks(dialog->nameField()->editor(), QStringLiteral("A"));
    EXPECT_EQ(dialog->nameField()->errorText(), QStringLiteral("Test name must be at least 2 characters"));
    QTest::keyClicks(dialog->nameField()->editor(), QStringLiteral("B"));
    EXPECT_EQ(dialog->nameField()->errorText(), QString());
}

TEST_F(TestFormDialogTest, AFailedSaveKeepsEveryEntryAndShowsWhyInTheBanner)
{
    const struct
    {
        bool testFailure;
        QString banner;
    } cases[] = {
        {true, test_failure::kAdd},
        {false, QStringLiteral("Unable to save this test. Please try again.")},
    };
    for (const auto &c : cases) {
        tests->fail = c.testFailure;
        tests->failOddly = !c.testFailure;
        Answer answer = open();
        dialog->nameField()->setText(QStringLiteral("Lipase"));
        dialog->priceField()->setText(QStringLiteral("700"));
        save();
        EXPECT_FALSE(answer->done);
        EXPECT_EQ(dialog->errorMessage(), c.banner);
        EXPECT_FALSE(dialog->isSaving());
        EXPECT_TRUE(dialog->saveButton()->isEnabled());
        EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Lipase"));
        EXPECT_EQ(dialog->priceField()->text(), QStringLiteral("700"));

        // Saved again once the store works: the banner goes with the dialog.
        tests->fail = tests->failOddly = false;
        save();
        EXPECT_TRUE(closedWith(answer, true));
        settle();
    }
}

TEST_F(TestFormDialogTest, WhileSavingEverythingWaitsAndADismissalDoesNotStopTheSave)
{
    tests->saveGate = Completion<void>();
    ProviderWatch<TestsController> list(container, testsControllerProvider);
    Answer answer = open();
    dialog->nameField()->setText(QStringLiteral("Lipase"));
    save();
    EXPECT_TRUE(dialog->isSaving());
    EXPECT_TRUE(dialog->saveButton()->isLoading());
    EXPECT_FALSE(dialog->nameField()->isEnabled());
    EXPECT_FALSE(dialog->addParameterButton()->isEnabled());
    EXPECT_FALSE(dialog->statusToggle()->switchButton()->isEnabled());
    EXPECT_FALSE(dialog->closeButton()->isEnabled());
    ASSERT_EQ(tests->added.size(), 1);

    // Tapped outside while the store still works.
    navigator()->pop();
    EXPECT_TRUE(closedWith(answer, std::nullopt));
    tests->saveGate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return list.get()->state().hasValue(); }));
    ASSERT_EQ(list.get()->state().value().size(), 1);
    EXPECT_EQ(list.get()->state().value().first().name, QStringLiteral("Lipase"));
}

TEST_F(TestFormDialogTest, TheCloseButtonAnswersFalseAndSavesNothing)
{
    Answer answer = open();
    dialog->nameField()->setText(QStringLiteral("Lipase"));
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(closedWith(answer, false));
    EXPECT_TRUE(tests->added.isEmpty());
}

TEST_F(TestFormDialogTest, RemovingARowRenumbersTheRowsBelow)
{
    open();
    for (const char *name : {"Sodium", "Potassium", "Chloride"}) {
        dialog->addParameterRow();
        dialog->parameterRows().last()->nameField()->setText(QString::fromLatin1(name));
    }
    QTest::mouseClick(dialog->parameterRows()[1]->removeButton(), Qt::LeftButton);
    ASSERT_EQ(dialog->parameterRows().size(), 2);
    EXPECT_EQ(dialog->parameterRows()[1]->position(), 2);
    EXPECT_EQ(dialog->parameterRows()[1]->entries().name, QStringLiteral("Chloride"));
    QTest::mouseClick(dialog->parameterRows()[0]->removeButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->parameterRows()[0]->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->parameterRows().isEmpty());
    EXPECT_TRUE(dialog->noParametersCaption()->isVisible());
}

// ---- the stock link -----------------------------------------------------------------------------

TEST_F(TestFormDialogTest, OfflineTheStockLinkIsNeitherOfferedNorSaved)
{
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    stockItems();
    Answer answer = open(cbc());
    EXPECT_EQ(dialog->stockSection(), nullptr);
    save();
    ASSERT_TRUE(closedWith(answer, true));
    const TestFormData &data = tests->updated.first().second;
    EXPECT_EQ(data.stockItemId, std::nullopt);
    EXPECT_EQ(data.requiredQuantity, std::nullopt);
    EXPECT_FALSE(data.keepStockLink);
}

TEST_F(TestFormDialogTest, ALinkThatCouldNotBeReadIsKeptNotSavedAsNone)
{
    stockItems();
    LabTest test = cbc();
    test.stockLinkUnknown = true;
    Answer answer = open(test);
    StockLinkSection *section = dialog->stockSection();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->shows(), StockLinkSection::Shows::kept);
    EXPECT_FALSE(section->dropdown()->isVisible());
    EXPECT_FALSE(section->captionText().isEmpty());
    save();
    ASSERT_TRUE(closedWith(answer, true));
    const TestFormData &data = tests->updated.first().second;
    EXPECT_TRUE(data.keepStockLink);
    EXPECT_EQ(data.stockItemId, std::nullopt);
}

TEST_F(TestFormDialogTest, ChoosingAnItemAsksForAPositiveQuantityAndNoneSavesNeither)
{
    stockItems();
    Answer answer = open();
    dialog->nameField()->setText(QStringLiteral("Hemogram"));
    StockLinkSection *section = dialog->stockSection();
    ASSERT_EQ(section->shows(), StockLinkSection::Shows::items);
    EXPECT_EQ(section->dropdown()->currentText(), QStringLiteral("None"));
    EXPECT_EQ(section->dropdown()->count(), 3);
    EXPECT_FALSE(section->quantityField()->isVisible());

    section->select(QStringLiteral("s2"));
    EXPECT_TRUE(section->quantityField()->isVisible());
    EXPECT_EQ(section->quantity(), QStringLiteral("1"));
    for (const char *bad : {"0", "-1", "", "NaN", "1e400"}) {
        section->quantityField()->setText(QString::fromLatin1(bad));
        save();
        EXPECT_EQ(section->quantityField()->errorText(), QStringLiteral("Enter a valid quantity")) << bad;
    }
    EXPECT_TRUE(tests->added.isEmpty());

    // "None" hides the quantity, so its bad entry no longer blocks, and nothing is linked.
    section->select(kNoStockItem);
    EXPECT_FALSE(section->quantityField()->isVisible());
    save();
    ASSERT_TRUE(closedWith(answer, true));
    EXPECT_EQ(tests->added.first().stockItemId, std::nullopt);
    EXPECT_EQ(tests->added.first().requiredQuantity, std::nullopt);

    Answer second = open();
    dialog->nameField()->setText(QStringLiteral("Hemogram"));
    dialog->stockSection()->select(QStringLiteral("s1"));
    dialog->stockSection()->quantityField()->setText(QStringLiteral("2.5"));
    save();
    ASSERT_TRUE(closedWith(second, true));
    EXPECT_EQ(tests->added.last().stockItemId, QStringLiteral("s1"));
    EXPECT_EQ(tests->added.last().requiredQuantity, 2.5);
}

TEST_F(TestFormDialogTest, AnItemMissingFromTheStockListShowsNoneButStaysLinked)
{
    stockItems();
    LabTest test = cbc();
    test.stockItemId = QStringLiteral("gone");
    test.requiredQuantity = 2;
    Answer answer = open(test);
    StockLinkSection *section = dialog->stockSection();
    EXPECT_EQ(section->dropdown()->currentText(), QStringLiteral("None"));
    EXPECT_TRUE(section->quantityField()->isVisible());
    EXPECT_EQ(section->quantity(), QStringLiteral("2"));
    save();
    ASSERT_TRUE(closedWith(answer, true));
    EXPECT_EQ(tests->updated.first().second.stockItemId, QStringLiteral("gone"));
    EXPECT_EQ(tests->updated.first().second.requiredQuantity, 2.0);
}

TEST_F(TestFormDialogTest, WithoutAStockListTheCaptionShowsAndTheLinkGoesThroughAsItStands)
{
    const struct
    {
        bool fail;
        QString caption;
    } cases[] = {
        {true, QStringLiteral("Unable to load stock items right now.")},
        {false, QStringLiteral("No stock items yet \u2014 add one in Lab Stock to enable auto-deduction.")},
    };
    for (const auto &c : cases) {
        stock->failLoad = c.fail;
        LabTest test = cbc();
        test.stockItemId = QStringLiteral("s1");
        test.requiredQuantity = 3;
        Answer answer = open(test);
        EXPECT_EQ(dialog->stockSection()->captionText(), c.caption);
        EXPECT_FALSE(dialog->stockSection()->dropdown()->isVisible());
        save();
        ASSERT_TRUE(closedWith(answer, true));
        EXPECT_EQ(tests->updated.last().second.stockItemId, QStringLiteral("s1"));
        EXPECT_EQ(tests->updated.last().second.requiredQuantity, 3.0);
        settle();
    }
}

TEST_F(TestFormDialogTest, TheStockChoiceFollowsTheListAsItLoads)
{
    stockItems();
    stock->loadGate = Completion<void>();
    Answer answer = open();
    EXPECT_EQ(dialog->stockSection()->shows(), StockLinkSection::Shows::loading);
    stock->loadGate->setValue();
    ASSERT_TRUE(
        processEventsUntil([this] { return dialog->stockSection()->shows() == StockLinkSection::Shows::items; }));
    EXPECT_EQ(dialog->stockSection()->dropdown()->itemText(1), QStringLiteral("EDTA Tubes"));
}

// ---- standard templates -------------------------------------------------------------------------

class TestFormTemplateTest : public TestFormDialogTest
{
protected:
    // Presses "Template" with the picker answering `answer` (a template's index, or nothing).
    void loadTemplate(RouteResult answer)
    {
        PreAnsweredDialogs picker({answer});
        QTest::mouseClick(dialog->templateButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(picker.remaining(), 0);
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (const ParameterRow *row : dialog->parameterRows())
            names << row->entries().name;
        return names;
    }
};

TEST_F(TestFormTemplateTest, CompleteBloodCountFillsAnEmptyFormOnceAndOnlyOnce)
{
    open();
    loadTemplate(QVariant(0));
    const TestTemplate &cbc = standardTestTemplates().first();
    EXPECT_EQ(dialog->nameField()->text(), cbc.name);
    EXPECT_EQ(dialog->shortNameField()->text(), QStringLiteral("CBC"));
    EXPECT_EQ(dialog->sampleTypeField()->text(), QStringLiteral("Blood"));
    ASSERT_EQ(dialog->parameterRows().size(), 13);
    EXPECT_EQ(dialog->parameterRows()[0]->entries(), ParameterEntries::from(cbc.parameters[0]));
    EXPECT_EQ(dialog->parameterRows()[12]->position(), 13);

    loadTemplate(QVariant(0));
    EXPECT_EQ(dialog->parameterRows().size(), 13);
}

TEST_F(TestFormTemplateTest, TypedEntriesAndRowsStayAndOnlyNewParametersAreAdded)
{
    open();
    dialog->nameField()->setText(QStringLiteral("My Blood Count"));
    dialog->addParameterRow({QStringLiteral(" hemoglobin"), QStringLiteral("g/L")});
    dialog->addParameterRow(); // a blank name blocks nothing
    loadTemplate(QVariant(0));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("My Blood Count"));
    const QStringList names = rowNames();
    ASSERT_EQ(names.size(), 2 + 12);
    EXPECT_EQ(names[0], QStringLiteral(" hemoglobin"));
    EXPECT_EQ(dialog->parameterRows()[0]->entries().unit, QStringLiteral("g/L"));
    EXPECT_EQ(names[1], QString());
    EXPECT_FALSE(names.mid(2).contains(QStringLiteral("Hemoglobin")));
    EXPECT_EQ(names[2], standardTestTemplates().first().parameters[1].parameterName);
}

TEST_F(TestFormTemplateTest, ATemplateWithoutShortNameLeavesItBlankAndADismissalChangesNothing)
{
    open();
    qsizetype lipid = -1;
    for (qsizetype i = 0; i < standardTestTemplates().size(); ++i) {
        if (standardTestTemplates()[i].name == QStringLiteral("Lipid Profile"))
            lipid = i;
    }
    ASSERT_GE(lipid, 0);
    loadTemplate(std::nullopt);
    EXPECT_EQ(dialog->nameField()->text(), QString());
    EXPECT_TRUE(dialog->parameterRows().isEmpty());

    loadTemplate(QVariant(int(lipid)));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Lipid Profile"));
    EXPECT_EQ(dialog->shortNameField()->text(), QString());
    EXPECT_EQ(dialog->parameterRows().size(), standardTestTemplates()[lipid].parameters.size());
}

} // namespace
} // namespace quorvel::test

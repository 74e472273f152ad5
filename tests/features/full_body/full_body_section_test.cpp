// The Full Body Test tab: the cards and the list's states, the bundle form with its tests
// chooser, and deleting a bundle.

#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/list_states.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/full_body/presentation/full_body_template_form_dialog.h"
#include "features/full_body/presentation/full_body_templates_section.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/tests/tests_ui_fixture.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>

namespace quorvel::test {
namespace {

FullBodyTemplate bundle(const char *id, const char *name, QStringList names)
{
    return FullBodyTemplate {QString::fromLatin1(id), QString::fromLatin1(name), std::move(names)};
}

TEST(FullBodyTemplateCard, CountsAndJoinsTheNames)
{
    const std::pair<QStringList, const char *> counts[]
        = {{{}, "0 tests"}, {{"CBC"}, "1 test"}, {{"CBC", "LFT", "RFT"}, "3 tests"}};
    for (const auto &[names, text] : counts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FullBodyTemplateCard::countText(int(names.size())), QString::fromLatin1(text));
    }
    EXPECT_EQ(FullBodyTemplateCard::namesText({}), QStringLiteral("—"));
    EXPECT_EQ(FullBodyTemplateCard::namesText({"RFT", "CBC"}), QStringLiteral("RFT + CBC"))
        << "the stored order, not sorted";
}

TEST(OrderedNameSet, KeepsEachNameOnceAtItsFirstPlace)
{
    OrderedNameSet set({"LFT", "CBC", "LFT"});
    EXPECT_EQ(set.names(), (QStringList {"LFT", "CBC"}));
    set.add(QStringLiteral("CBC"));
    set.add(QStringLiteral("ESR"));
    set.remove(QStringLiteral("LFT"));
    EXPECT_EQ(set.names(), (QStringList {"CBC", "ESR"}));
}

class FullBodySectionTest : public TestsUiTest
{
protected:
    FullBodyTemplatesSection *show()
    {
        section = new FullBodyTemplatesSection(container, home());
        auto *layout = new QVBoxLayout(home());
        layout->addWidget(section);
        layout->addStretch(1);
        EXPECT_TRUE(
            processEventsUntil([this] { return section->content() != FullBodyTemplatesSection::Content::loading; }));
        return section;
    }

    // A bundle being edited is one the store holds.
    FullBodyTemplateFormDialog *openForm(std::optional<FullBodyTemplate> existing = std::nullopt)
    {
        if (existing && std::none_of(bundles->stored.begin(), bundles->stored.end(), [&](const FullBodyTemplate &b) {
                return b.id == existing->id;
            }))
            bundles->stored.append(*existing);
        answer = detail::startTask(showFullBodyTemplateFormDialog(container, home(), std::move(existing)));
        return qobject_cast<FullBodyTemplateFormDialog *>(navigator()->topScreen());
    }

    static void type(AppTextField *field, const QString &text)
    {
        field->editor()->clear();
        QTest::keyClicks(field->editor(), text);
    }

    QStringList cardNames() const
    {
        QStringList names;
        for (FullBodyTemplateCard *card : section->cards())
            names.append(card->bundle().name);
        return names;
    }

    FullBodyTemplatesSection *section = nullptr;
    std::shared_ptr<detail::TaskOutcome<std::optional<bool>>> answer;
};

TEST_F(FullBodySectionTest, ShowsTheEmptyPanelThenTheCardsInTheControllersOrder)
{
    show();
    EXPECT_EQ(section->content(), FullBodyTemplatesSection::Content::empty);
    EXPECT_FALSE(section->emptyState()->isHidden());

    runTask(section->controller()->createTemplate(FullBodyTemplateFormData {"Basic", {"CBC"}}));
    runTask(section->controller()->createTemplate(FullBodyTemplateFormData {"Executive", {"CBC", "LFT", "RFT"}}));
    ASSERT_EQ(section->content(), FullBodyTemplatesSection::Content::items);
    EXPECT_EQ(cardNames(), (QStringList {"Executive", "Basic"})) << "a new bundle comes first";
    EXPECT_EQ(section->cards()[0]->countLabel()->text(), QStringLiteral("3 tests"));
    EXPECT_EQ(section->cards()[0]->namesLabel()->text(), QStringLiteral("CBC + LFT + RFT"));
    EXPECT_EQ(section->cards()[1]->countLabel()->text(), QStringLiteral("1 test"));
}

TEST_F(FullBodySectionTest, TheEmptyPanelsButtonIsOutlinedWithAPlusAndOpensTheForm)
{
    show();
    auto *button = qobject_cast<AppButton *>(section->emptyState()->actionButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->variant(), AppButton::Variant::Outlined);
    EXPECT_EQ(button->iconName(), QStringLiteral("add_rounded"));
    EXPECT_EQ(button->text(), QStringLiteral("New Full Body Test"));
    button->click();
    ASSERT_TRUE(
        processEventsUntil([this] { return qobject_cast<FullBodyTemplateFormDialog *>(navigator()->topScreen()); }));
    EXPECT_EQ(navigator()->topScreen()->objectName(), QStringLiteral("New Full Body Test"));
    navigator()->pop();
}

// A card's names stop at three lines; when they need more, the third ends with "…". Wide enough,
// the whole list shows.
TEST_F(FullBodySectionTest, ACardsTestNamesAreCutWithAnEllipsisAfterThreeLines)
{
    QStringList names;
    for (int i = 1; i <= 24; ++i)
        names << QStringLiteral("Long Test Name %1").arg(i);
    bundles->stored = {bundle("b-1", "Everything", names)};
    show();
    ASSERT_EQ(section->cards().size(), 1);
    LineClampedLabel *label = section->cards()[0]->namesLabel();
    const QString whole = names.join(QStringLiteral(" + "));
    EXPECT_EQ(label->fullText(), whole);

    window->window()->resize(420, 860);
    ASSERT_TRUE(processEventsUntil([&] { return label->text() != whole; }));
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    const qreal line = QFontMetricsF(label->font()).lineSpacing();
    EXPECT_LE(label->heightForWidth(label->width()), int(std::ceil(3 * line)) + 2);
    EXPECT_GT(label->heightForWidth(label->width()), int(2 * line)) << "three lines are used";

    window->window()->resize(4000, 860);
    EXPECT_TRUE(processEventsUntil([&] { return label->text() == whole; }));
}

TEST_F(FullBodySectionTest, ALoadFailureOffersTryAgainWhichLoadsAfresh)
{
    bundles->failLoad = true;
    show();
    ASSERT_EQ(section->content(), FullBodyTemplatesSection::Content::error);
    EXPECT_EQ(section->errorState()->message(), full_body_failure::kLoad);

    bundles->failLoad = false;
    bundles->stored = {bundle("b-1", "Emptied", {})};
    section->errorState()->retryButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return section->content() == FullBodyTemplatesSection::Content::items; }));
    EXPECT_EQ(bundles->loads, 2);
    EXPECT_EQ(section->cards()[0]->countLabel()->text(), QStringLiteral("0 tests"));
    EXPECT_EQ(section->cards()[0]->namesLabel()->text(), QStringLiteral("—"));
}

TEST_F(FullBodySectionTest, SavingNeedsANameAndAtLeastOneTest)
{
    FullBodyTemplateFormDialog *form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("New Full Body Test"));
    EXPECT_EQ(form->saveButton()->label(), QStringLiteral("Save Full Body Test"));
    EXPECT_EQ(form->testsField()->shownText(), TestsMultiSelectField::kPlaceholder);

    // Both messages at once: the field's and the banner's.
    form->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->nameField()->errorText(), QStringLiteral("Name is required"));
    EXPECT_EQ(form->errorMessage(), FullBodyTemplateFormDialog::kNoTests);

    type(form->nameField(), QStringLiteral("  Full Checkup "));
    form->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->nameField()->errorText(), QString());
    EXPECT_EQ(form->errorMessage(), FullBodyTemplateFormDialog::kNoTests);
    EXPECT_TRUE(bundles->created.isEmpty());
    EXPECT_FALSE(answer->done);

    // The picker's list, in its order, becomes the selection.
    {
        PreAnsweredDialogs picked({QVariant(QStringList {"RFT", "CBC"})});
        runTask(form->testsField()->openPicker());
        EXPECT_EQ(picked.answered(), QStringList {TestsPickerSheet::kTitle});
    }
    EXPECT_EQ(form->testsField()->shownText(), QStringLiteral("RFT + CBC"));
    form->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return answer->done; }));
    EXPECT_EQ(answer->take(), std::optional<bool>(true));
    ASSERT_EQ(bundles->created.size(), 1);
    EXPECT_EQ(bundles->created[0], (FullBodyTemplateFormData {"Full Checkup", {"RFT", "CBC"}}));
}

TEST_F(FullBodySectionTest, ANameOfOneLetterIsTooShort)
{
    FullBodyTemplateFormDialog *form = openForm();
    ASSERT_NE(form, nullptr);
    type(form->nameField(), QStringLiteral(" A "));
    EXPECT_EQ(form->nameField()->errorText(), QStringLiteral("Name must be at least 2 characters"));
}

TEST_F(FullBodySectionTest, EditingKeepsTheStoredOrderAndAPickerDismissalChangesNothing)
{
    FullBodyTemplateFormDialog *form = openForm(bundle("b-9", "Senior", {"TSH", "CBC", "ESR"}));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("Edit Full Body Test"));
    EXPECT_EQ(form->saveButton()->label(), QStringLiteral("Save Changes"));
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Senior"));
    {
        PreAnsweredDialogs dismissed({std::nullopt});
        runTask(form->testsField()->openPicker());
    }
    EXPECT_EQ(form->selectedTests(), (QStringList {"TSH", "CBC", "ESR"}));
    form->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return answer->done; }));
    EXPECT_EQ(answer->take(), std::optional<bool>(true));
    ASSERT_EQ(bundles->updated.size(), 1);
    EXPECT_EQ(bundles->updated[0].first, QStringLiteral("b-9"));
    EXPECT_EQ(bundles->updated[0].second.testNames, (QStringList {"TSH", "CBC", "ESR"}));
}

TEST_F(FullBodySectionTest, AFailedSaveKeepsTheFormOpenWithItsMessage)
{
    const std::pair<std::exception_ptr, QString> cases[] = {
        {std::make_exception_ptr(FullBodyTemplateFailure(full_body_failure::kUpdate)), full_body_failure::kUpdate},
        {std::make_exception_ptr(std::runtime_error("socket closed")),
            QStringLiteral("Unable to save this Full Body Test. Please try again.")},
    };
    for (const auto &[failure, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        bundles->failure = failure;
        bundles->saveGate = Completion<void>();
        FullBodyTemplateFormDialog *form = openForm(bundle("b-1", "Basic", {"CBC"}));
        ASSERT_NE(form, nullptr);
        form->saveButton()->click();
        ASSERT_TRUE(processEventsUntil([form] { return form->isSaving(); }));
        EXPECT_FALSE(form->nameField()->isEnabled());
        EXPECT_FALSE(form->testsField()->isEnabled());
        EXPECT_FALSE(form->closeButton()->isEnabled());
        bundles->saveGate->setValue();
        ASSERT_TRUE(processEventsUntil([form] { return !form->isSaving(); }));
        EXPECT_EQ(form->errorMessage(), message);
        EXPECT_EQ(form->nameField()->text(), QStringLiteral("Basic"));
        EXPECT_TRUE(form->nameField()->isEnabled());
        EXPECT_FALSE(answer->done);
        form->closeButton()->click();
        ASSERT_TRUE(processEventsUntil([this] { return answer->done; }));
        EXPECT_EQ(answer->take(), std::optional<bool>(false));
        settle();
    }
}

TEST_F(FullBodySectionTest, DeletingShowsASpinnerThenRemovesTheCard)
{
    bundles->stored = {bundle("b-1", "Basic", {"CBC"}), bundle("b-2", "Senior", {"TSH"})};
    show();
    ASSERT_EQ(section->cards().size(), 2);
    bundles->deleteGate = Completion<void>();
    PreAnsweredDialogs yes({QVariant(true)});
    section->cards()[1]->deleteButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return section->cards()[1]->isDeleting(); }));
    EXPECT_EQ(yes.answered(), QStringList {QStringLiteral("Delete Full Body Test?")});
    EXPECT_FALSE(section->cards()[1]->deleteButton()->isVisible());
    EXPECT_FALSE(section->cards()[1]->editButton()->isVisible());
    bundles->deleteGate->setValue();
    ASSERT_TRUE(processEventsUntil([this] { return section->cards().size() == 1; }));
    EXPECT_EQ(cardNames(), QStringList {"Basic"});
    EXPECT_EQ(bundles->deleted, QStringList {"b-2"});
    EXPECT_EQ(floating(), QStringLiteral("Full Body Test deleted."));
}

TEST_F(FullBodySectionTest, AFailedOrDeclinedDeleteLeavesTheCard)
{
    bundles->stored = {bundle("b-1", "Basic", {"CBC"})};
    show();
    {
        PreAnsweredDialogs no({QVariant(false)});
        section->cards()[0]->deleteButton()->click();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(bundles->deleted.isEmpty());

    bundles->failure = std::make_exception_ptr(std::runtime_error("socket closed"));
    PreAnsweredDialogs yes({QVariant(true)});
    section->cards()[0]->deleteButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return !floating().isEmpty(); }));
    EXPECT_EQ(floating(), QStringLiteral("Unable to delete this Full Body Test right now."));
    ASSERT_EQ(section->cards().size(), 1);
    EXPECT_FALSE(section->cards()[0]->isDeleting());
    EXPECT_TRUE(section->cards()[0]->deleteButton()->isVisible());
}

TEST_F(FullBodySectionTest, ThePickerTicksActiveTestsAndReturnsTheSelectionInOrder)
{
    LabTest inactive = labTest(QStringLiteral("t-3"), QStringLiteral("Old Panel"));
    inactive.isActive = false;
    tests->stored = {labTest(QStringLiteral("t-1"), QStringLiteral("CBC")),
        labTest(QStringLiteral("t-2"), QStringLiteral("LFT")), inactive};
    ProviderWatch<TestsController> catalogue(container, testsControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return catalogue.get()->state().hasValue(); }));

    // A repeated name is kept once; a name without a row stays selected.
    auto *sheet = new TestsPickerSheet(container, {"Old Panel", "LFT", "Old Panel"}, home());
    ASSERT_EQ(sheet->rows().size(), 2) << "inactive tests have no row";
    EXPECT_EQ(sheet->rows()[0]->text(), QStringLiteral("CBC"));
    EXPECT_FALSE(sheet->rows()[0]->isChecked());
    EXPECT_TRUE(sheet->rows()[1]->isChecked());
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("2 selected"));

    sheet->rows()[1]->setChecked(false);
    sheet->rows()[0]->setChecked(true);
    sheet->rows()[1]->setChecked(true);
    EXPECT_EQ(sheet->selected(), (QStringList {"Old Panel", "CBC", "LFT"}));
    EXPECT_EQ(sheet->doneButton()->label(), QStringLiteral("Done (3)"));
    delete sheet;
}

} // namespace
} // namespace quorvel::test

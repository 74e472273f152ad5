// The report template form dialog: what it opens with, what it sends for what is typed, its
// checks while typing and on save, and what a save in progress or a failed one leaves.

#include "report_templates_fixture.h"

#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/primary_button.h"
#include "features/report_templates/presentation/report_template_form_dialog.h"

#include <QPlainTextEdit>
#include <QTest>

namespace quorvel::test {
namespace {

// Opens the form through the page and keeps the dialog's answer where the test can read it.
class ReportTemplateFormDialogTest : public ReportTemplatesUiTest
{
protected:
    // The form over the page, for a new template or for `editing`; `result()` gives its answer.
    ReportTemplateFormDialog *openForm(std::optional<ReportTemplate> editing = std::nullopt)
    {
        // The page is opened first, and the dialog opens over it with the page as its context.
        screen = openScreen();
        // The answer may come after this test (a window closed with the dialog open answers on the
        // next turn), so it goes where the test's end does not take it away.
        auto answer = std::make_shared<std::optional<std::optional<bool>>>();
        m_answer = answer;
        // The coroutine lambda captures nothing and takes everything as parameters. Its frame
        // therefore holds its own copies and does not point back into a lambda object that is gone
        // once it returns.
        auto opening = [](AppContainer &c, QWidget *context, std::optional<ReportTemplate> t,
                           std::shared_ptr<std::optional<std::optional<bool>>> into) -> QCoro::Task<> {
            QCoro::Task<std::optional<bool>> showing = showReportTemplateFormDialog(c, context, std::move(t));
            *into = co_await std::move(showing);
        };
        // Events run once so the dialog can be pushed, and then top() finds it.
        fireAndForget(opening(container, screen, std::move(editing), answer), QStringLiteral("open form"));
        QCoreApplication::processEvents();
        return top<ReportTemplateFormDialog>();
    }

    // Empty until the dialog has closed; then its answer.
    const std::optional<std::optional<bool>> &result() const { return *m_answer; }

    ReportTemplatesScreen *screen = nullptr;

private:
    // Set from the start, so result() can be read even before a form is opened.
    std::shared_ptr<std::optional<std::optional<bool>>> m_answer
        = std::make_shared<std::optional<std::optional<bool>>>();
};

TEST_F(ReportTemplateFormDialogTest, ANewTemplateStartsEmptyWithInheritAndTheSignatureOn)
{
    ReportTemplateFormDialog *dialog = openForm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Create Report Template"));
    EXPECT_EQ(dialog->saveButton()->label(), QStringLiteral("Save Template"));
    EXPECT_EQ(dialog->values(), ReportTemplateFormValues {});
    EXPECT_EQ(dialog->testPriceField()->currentText(), QStringLiteral("Inherit Report Settings"));
    EXPECT_TRUE(dialog->signatureSwitch()->isOn());
    EXPECT_EQ(dialog->errorLine(), QString());
    QStringList choices;
    // The choices are read in order. Index 0 is inherit, 1 always shows and 2 always hides, which
    // the index-based tests below rely on.
    for (int i = 0; i < dialog->testPriceField()->box()->count(); ++i)
        choices << dialog->testPriceField()->box()->itemText(i);
    EXPECT_EQ(choices, (QStringList {"Inherit Report Settings", "Always show", "Always hide"}));
}

TEST_F(ReportTemplateFormDialogTest, EditingOpensOnTheTemplatesValues)
{
    // Each stored showTestPrice value, none, true or false, is paired with the dropdown text it
    // must open on.
    const struct
    {
        std::optional<bool> showTestPrice;
        const char *shown;
    } cases[] = {{std::nullopt, "Inherit Report Settings"}, {true, "Always show"}, {false, "Always hide"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        ReportTemplate stored = templateNamed(QStringLiteral("a"), QStringLiteral("Weekend"));
        stored.footerText = QStringLiteral("Open Saturdays");
        stored.accentColorHex = QStringLiteral("#12b76a");
        stored.showSignatureArea = false;
        stored.showTestPrice = c.showTestPrice;
        templates->stored = {stored};
        ReportTemplateFormDialog *dialog = openForm(stored);
        EXPECT_EQ(dialog->title(), QStringLiteral("Edit Report Template"));
        EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Weekend"));
        EXPECT_EQ(dialog->footerField()->text(), QStringLiteral("Open Saturdays"));
        EXPECT_EQ(dialog->disclaimerField()->text(), QString());
        EXPECT_EQ(dialog->accentField()->text(), QStringLiteral("#12b76a"));
        EXPECT_EQ(dialog->testPriceField()->currentText(), c.shown);
        EXPECT_FALSE(dialog->signatureSwitch()->isOn());
        // The window is closed between cases, so the next openForm starts on a fresh page.
        closeWindow();
    }
}

TEST_F(ReportTemplateFormDialogTest, CreatesWhatWasTypedAndClosesWithTrue)
{
    ReportTemplateFormDialog *dialog = openForm();
    // The name and disclaimer arrive trimmed. The footer of only spaces is sent as none, and the
    // accent "1e6bf1" is trimmed and given a leading "#".
    QTest::keyClicks(dialog->nameField()->editor(), QStringLiteral("  Weekend Clinic "));
    QTest::keyClicks(dialog->footerField()->editor(), QStringLiteral("   "));
    QTest::keyClicks(dialog->disclaimerField()->editor(), QStringLiteral(" Samples of Saturday "));
    QTest::keyClicks(dialog->accentField()->editor(), QStringLiteral(" 1e6bf1 "));
    // Index 2, "Always hide", is sent as false.
    dialog->testPriceField()->setCurrentIndex(2);
    // The signature switch starts on, so one click turns it off.
    QTest::mouseClick(dialog->signatureSwitch(), Qt::LeftButton);
    EXPECT_FALSE(dialog->signatureSwitch()->isOn());
    dialog->saveButton()->click();

    ASSERT_TRUE(processEventsUntil([&] { return result().has_value(); }));
    EXPECT_EQ(*result(), std::optional<bool>(true));
    ASSERT_EQ(templates->created.size(), 1);
    const ReportTemplateFormData &sent = templates->created.first();
    EXPECT_EQ(sent.name, QStringLiteral("Weekend Clinic"));
    EXPECT_EQ(sent.footerText, std::nullopt);
    EXPECT_EQ(sent.disclaimerText, QStringLiteral("Samples of Saturday"));
    EXPECT_EQ(sent.accentColorHex, QStringLiteral("#1e6bf1"));
    EXPECT_EQ(sent.showTestPrice, std::optional<bool>(false));
    EXPECT_FALSE(sent.showSignatureArea);
    // The new template shows as a card, and the dialog has closed back to the page.
    EXPECT_EQ(cardNames(screen), QStringList {QStringLiteral("Weekend Clinic")});
    EXPECT_EQ(navigator()->topScreen(), screen);
}

TEST_F(ReportTemplateFormDialogTest, UpdatesTheEditedTemplateById)
{
    ReportTemplate stored = templateNamed(QStringLiteral("a"), QStringLiteral("Weekend"));
    stored.showTestPrice = true;
    templates->stored = {stored};
    ReportTemplateFormDialog *dialog = openForm(stored);
    // Index 0, inherit, is sent as no value at all. The update goes by the id "a", and nothing is
    // created.
    dialog->testPriceField()->setCurrentIndex(0);
    dialog->saveButton()->click();
    // If the save never closes the dialog, its error line is printed to explain why.
    ASSERT_TRUE(processEventsUntil([&] { return result().has_value(); })) << dialog->errorLine().toStdString();
    EXPECT_TRUE(templates->created.isEmpty());
    ASSERT_EQ(templates->updated.size(), 1);
    EXPECT_EQ(templates->updated.first().first, QStringLiteral("a"));
    EXPECT_EQ(templates->updated.first().second.showTestPrice, std::nullopt) << "inherit stores none";
}

TEST_F(ReportTemplateFormDialogTest, InvalidEntriesShowTheirMessagesAndNothingIsSent)
{
    ReportTemplateFormDialog *dialog = openForm();
    // A name of only spaces and an accent with two "#" both fail. Both messages show at once, no
    // save starts and the dialog stays open.
    dialog->nameField()->setText(QStringLiteral("   "));
    dialog->accentField()->setText(QStringLiteral("##1E6BF1"));
    dialog->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->nameField()->errorText(), QStringLiteral("Please enter a name"));
    EXPECT_EQ(dialog->accentField()->errorText(), QStringLiteral("Enter a 6-digit hex color, e.g. #1E6BF1"));
    EXPECT_FALSE(dialog->isSaving());
    EXPECT_TRUE(templates->created.isEmpty());
    EXPECT_EQ(navigator()->topScreen(), dialog);
    EXPECT_FALSE(result().has_value());
}

TEST_F(ReportTemplateFormDialogTest, FieldsCheckThemselvesAsTheUserTypes)
{
    ReportTemplateFormDialog *dialog = openForm();
    // "#12345" has five hex digits and shows the error. The sixth digit clears it.
    QTest::keyClicks(dialog->accentField()->editor(), QStringLiteral("#12345"));
    EXPECT_EQ(dialog->accentField()->errorText(), QStringLiteral("Enter a 6-digit hex color, e.g. #1E6BF1"));
    QTest::keyClicks(dialog->accentField()->editor(), QStringLiteral("6"));
    EXPECT_EQ(dialog->accentField()->errorText(), QString());

    QTest::keyClicks(dialog->nameField()->editor(), QStringLiteral("A"));
    // Emptying the name by typing shows its error straight away.
    QTest::keyClick(dialog->nameField()->editor(), Qt::Key_Backspace);
    EXPECT_EQ(dialog->nameField()->errorText(), QStringLiteral("Please enter a name"));
}

TEST_F(ReportTemplateFormDialogTest, WhileSavingTheInputsRestAndOnlyTheCloseButtonWorks)
{
    ReportTemplateFormDialog *dialog = openForm();
    dialog->nameField()->setText(QStringLiteral("Weekend"));
    // The gate holds the create, so the dialog stays in its saving state.
    templates->gate.emplace();
    dialog->saveButton()->click();
    ASSERT_TRUE(dialog->isSaving());
    // Each input must be disabled. Its class name in a failure message tells which one was not.
    for (QWidget *input : std::initializer_list<QWidget *> {dialog->nameField(), dialog->footerField(),
             dialog->disclaimerField(), dialog->accentField(), dialog->testPriceField(), dialog->signatureSwitch()})
        EXPECT_FALSE(input->isEnabled()) << input->metaObject()->className();
    EXPECT_TRUE(dialog->saveButton()->isLoading());
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    EXPECT_TRUE(dialog->closeButton()->isEnabled());

    // A second press does not save twice.
    dialog->saveButton()->click();
    fireAndForget(dialog->handleSave(), QStringLiteral("second save"));
    EXPECT_EQ(templates->created.size(), 1);

    templates->gate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return result().has_value(); }));
    EXPECT_EQ(*result(), std::optional<bool>(true));
}

TEST_F(ReportTemplateFormDialogTest, AFailedSaveKeepsTheDialogAndItsEntries)
{
    // One case is a template failure, shown with its own message. The other is any other error,
    // shown with the generic text.
    for (const FailureCase &c : failureCases(
             report_template_failure::kCreate, QStringLiteral("Unable to save this template. Please try again."))) {
        SCOPED_TRACE(c.shown.toStdString());
        templates->saveFailure = c.failure;
        templates->stored.clear();
        ReportTemplateFormDialog *dialog = openForm();
        dialog->nameField()->setText(QStringLiteral("Weekend"));
        dialog->footerField()->setText(QStringLiteral("Open Saturdays"));
        dialog->saveButton()->click();
        // Waits until the failed save has ended before checking what it left.
        ASSERT_TRUE(processEventsUntil([&] { return !dialog->isSaving(); }));
        EXPECT_EQ(dialog->errorLine(), c.shown);
        EXPECT_EQ(navigator()->topScreen(), dialog);
        EXPECT_FALSE(result().has_value());
        EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Weekend"));
        EXPECT_EQ(dialog->footerField()->text(), QStringLiteral("Open Saturdays"));
        EXPECT_TRUE(dialog->nameField()->isEnabled());
        EXPECT_TRUE(screen->cards().isEmpty()) << "nothing changes in the list";

        // The next try clears the line.
        templates->saveFailure = nullptr;
        // Holding the gate lets the error line be checked while the second save is still running.
        // It is cleared as soon as save is pressed.
        templates->gate.emplace();
        dialog->saveButton()->click();
        EXPECT_EQ(dialog->errorLine(), QString());
        templates->gate->setValue();
        // Emptied after opening, so the next case's save does not wait on it.
        templates->gate.reset();
        ASSERT_TRUE(processEventsUntil([&] { return result().has_value(); }));
        closeWindow();
    }
}

TEST_F(ReportTemplateFormDialogTest, ClosingDuringASaveLetsItFinishIntoTheListWithoutAMessage)
{
    templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("Older"))};
    ReportTemplateFormDialog *dialog = openForm();
    // Through the page's own button, so a "Template saved." would show if it were due.
    dialog->closeButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return navigator()->topScreen() == screen; }));
    // Opened again through the page's own create button, so it is the page that handles this
    // dialog's answer.
    screen->createButton()->click();
    dialog = top<ReportTemplateFormDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText(QStringLiteral("Newer"));
    templates->gate.emplace();
    dialog->saveButton()->click();
    // Closed while the held save is still running.
    dialog->closeButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return navigator()->topScreen() == screen; }));

    // The held save finishes after the dialog has gone, and its template still joins the list,
    // ahead of the older one.
    templates->gate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return screen->cards().size() == 2; }));
    EXPECT_EQ(cardNames(screen), (QStringList {"Newer", "Older"}));
    // One more turn, so that a late message would have had time to show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(messageShown());
}

TEST_F(ReportTemplateFormDialogTest, FooterTakesTwoLinesAndTheDisclaimerThree)
{
    ReportTemplateFormDialog *dialog = openForm();
    // Four lines go into each field. The footer shows two of them and the disclaimer three.
    const QString lines = QStringLiteral("one\ntwo\nthree\nfour");
    dialog->footerField()->setText(lines);
    dialog->disclaimerField()->setText(lines);
    EXPECT_EQ(dialog->footerField()->visibleLines(), 2);
    EXPECT_EQ(dialog->disclaimerField()->visibleLines(), 3);
}

} // namespace
} // namespace quorvel::test

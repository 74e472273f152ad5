// The report templates page: the list as cards with the active one marked, activating, editing
// and deleting from a card, the empty and failed states, the back action, and its narrow layout.

#include "report_templates_fixture.h"

#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/list_states.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/report_templates/presentation/report_template_form_dialog.h"

#include <QTest>

namespace quorvel::test {
namespace {

using ReportTemplatesScreenTest = ReportTemplatesUiTest;

// Cards follow the repository's order and are not sorted. Only the template marked as default gets
// the badge, the brand-blue border and no set-active button. The caption reads "Custom footer"
// when footer text is set and "Default footer" otherwise, followed by whether the signature is
// shown or hidden.
TEST_F(ReportTemplatesScreenTest, ShowsEveryTemplateInListOrderWithTheActiveOneMarked)
{
    ReportTemplate weekend = templateNamed(QStringLiteral("t1"), QStringLiteral("Weekend Clinic"));
    weekend.footerText = QStringLiteral("Open Saturdays");
    weekend.accentColorHex = QStringLiteral("#12b76a");
    ReportTemplate standard = templateNamed(QStringLiteral("t2"), QStringLiteral("Default"), true);
    // This accent fails accentSwatchColor, so the active card is also expected to show no swatch.
    standard.accentColorHex = QStringLiteral("#12G45F"); // not a colour
    ReportTemplate plain = templateNamed(QStringLiteral("t3"), QStringLiteral("Plain"));
    plain.showSignatureArea = false;
    templates->stored = {weekend, standard, plain};

    ReportTemplatesScreen *screen = openScreen();
    EXPECT_EQ(cardNames(screen), (QStringList {"Weekend Clinic", "Default", "Plain"}));

    TemplateCard *active = screen->cardFor(QStringLiteral("t2"));
    EXPECT_NE(active->activeBadge(), nullptr);
    EXPECT_EQ(active->borderColor(), AppTheme::brandBlue);
    EXPECT_EQ(active->setActiveButton(), nullptr) << "the active template cannot be activated again";
    EXPECT_NE(active->editButton(), nullptr);
    EXPECT_NE(active->deleteButton(), nullptr);
    EXPECT_EQ(active->accentSwatch(), nullptr) << "an accent that is not a colour shows no swatch";
    EXPECT_EQ(active->caption(), QStringLiteral("Default footer · Signature shown"));

    for (const QString &id : {QStringLiteral("t1"), QStringLiteral("t3")}) {
        TemplateCard *card = screen->cardFor(id);
        EXPECT_EQ(card->activeBadge(), nullptr);
        EXPECT_EQ(card->borderColor(), AppTheme::border);
        EXPECT_NE(card->setActiveButton(), nullptr);
    }
    ASSERT_NE(screen->cardFor(QStringLiteral("t1"))->accentSwatch(), nullptr);
    // The swatch colour is "#12b76a" read as hex pairs: 0x12, 0xB7 and 0x6A.
    EXPECT_EQ(screen->cardFor(QStringLiteral("t1"))->accentSwatch()->color(), QColor(0x12, 0xB7, 0x6A));
    EXPECT_EQ(screen->cardFor(QStringLiteral("t1"))->caption(), QStringLiteral("Custom footer · Signature shown"));
    EXPECT_EQ(screen->cardFor(QStringLiteral("t3"))->caption(), QStringLiteral("Default footer · Signature hidden"));
}

// While the load is held, the page shows a spinner named "loading" and no cards. Once the load is
// released, the spinner goes away and one card appears.
TEST_F(ReportTemplatesScreenTest, ShowsASpinnerWhileTheListLoads)
{
    templates->loadGate.emplace();
    templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("Late"))};
    // The page is opened by hand here, because openScreen waits for loading to finish, and that
    // cannot happen while the load gate is held.
    window = std::make_unique<NavigatorWindow>();
    auto *screen = new ReportTemplatesScreen(container);
    navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    QCoreApplication::processEvents();
    EXPECT_NE(screen->findChild<CenteredProgress *>(QStringLiteral("loading")), nullptr);
    EXPECT_TRUE(screen->cards().isEmpty());

    templates->loadGate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return screen->cards().size() == 1; }));
    // The spinner is removed through a deferred delete, so until posted deletions run it would
    // still be found as a child.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(screen->findChild<CenteredProgress *>(QStringLiteral("loading")), nullptr);
}

// The empty panel's outlined button and the header's create button both open the form in create
// mode. Closing the form returns to the page without saving anything.
TEST_F(ReportTemplatesScreenTest, EmptyListOffersTheSameCreationAsTheHeader)
{
    ReportTemplatesScreen *screen = openScreen();
    auto *empty = screen->findChild<EmptyStatePanel *>(QStringLiteral("EmptyTemplates"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(labelTexts(empty).contains(QStringLiteral("No templates yet")));
    EXPECT_TRUE(labelTexts(empty).contains(QStringLiteral("Your reports currently use your lab-wide Report Settings. "
                                                          "Create a template to customize further.")));
    auto *emptyCreate = empty->findChild<AppButton *>(QStringLiteral("emptyCreate"));
    ASSERT_NE(emptyCreate, nullptr);
    EXPECT_EQ(emptyCreate->text(), QStringLiteral("Create Template"));
    EXPECT_EQ(emptyCreate->variant(), AppButton::Variant::Outlined);

    for (AppButton *button : {emptyCreate, screen->createButton()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->click();
        auto *dialog = top<ReportTemplateFormDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->isEditing());
        dialog->closeButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return navigator()->topScreen() == screen; }));
    }

    // A template created from the empty panel replaces the panel with its card.
    emptyCreate->click();
    auto *dialog = top<ReportTemplateFormDialog>();
    dialog->nameField()->setText(QStringLiteral("First"));
    dialog->saveButton()->click();
    // The repository creates the template, and the reloaded list then shows just its card.
    ASSERT_TRUE(processEventsUntil([&] { return cardNames(screen) == QStringList {"First"}; }));
    EXPECT_EQ(message(), QStringLiteral("Template saved."));
    EXPECT_EQ(messageKind(), MessageKind::Success);
    // Posted deletions are run first, so the panel that was replaced is really gone before the
    // lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(screen->findChild<EmptyStatePanel *>(QStringLiteral("EmptyTemplates")), nullptr);
}

// Each case uses a new window and controller, so the first load fails. A ReportTemplateFailure
// shows its own sentence, and any other error shows the fixed one. loads is reset so that 2 means
// the failed load plus exactly one retry.
TEST_F(ReportTemplatesScreenTest, FailedLoadShowsItsMessageAndTryAgainLoadsAfresh)
{
    for (const FailureCase &c : failureCases(QStringLiteral("No active session. Please log in again."),
             QStringLiteral("Unable to load report templates right now."))) {
        SCOPED_TRACE(c.shown.toStdString());
        templates->loadFailure = c.failure;
        templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("Kept"))};
        templates->loads = 0;
        ReportTemplatesScreen *screen = openScreen();
        auto *error = screen->findChild<ErrorState *>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->message(), c.shown);
        EXPECT_TRUE(screen->createButton()->isEnabled()) << "creating stays possible";

        // The failure is cleared before the retry, so the second load succeeds and shows the
        // stored card.
        templates->loadFailure = nullptr;
        error->retryButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return cardNames(screen) == QStringList {"Kept"}; }));
        EXPECT_EQ(templates->loads, 2);
        closeWindow();
    }
}

// The change gate is set only after the list has loaded, so it holds the activation alone. After
// release, the quoted name appears in the message, the fake records the id, and the badge and
// button swap between the two cards.
TEST_F(ReportTemplatesScreenTest, SetAsActiveMovesTheBadgeAndSaysSo)
{
    templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("Weekend Clinic")),
        templateNamed(QStringLiteral("b"), QStringLiteral("Default"), true)};
    ReportTemplatesScreen *screen = openScreen();
    templates->gate.emplace();
    TemplateCard *card = screen->cardFor(QStringLiteral("a"));
    card->setActiveButton()->click();

    // Busy: a spinner in place of the actions, so the activation cannot start twice.
    EXPECT_TRUE(card->isBusy());
    EXPECT_EQ(card->setActiveButton(), nullptr);
    EXPECT_EQ(card->editButton(), nullptr);
    EXPECT_EQ(card->deleteButton(), nullptr);
    EXPECT_NE(card->findChild<ProgressSpinner *>(QStringLiteral("busy")), nullptr);
    // Only the card being acted on turns busy.
    EXPECT_FALSE(screen->cardFor(QStringLiteral("b"))->isBusy()) << "other cards stay usable";

    templates->gate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return !card->isBusy(); }));
    EXPECT_EQ(message(), QStringLiteral("\"Weekend Clinic\" is now the active template."));
    EXPECT_EQ(messageKind(), MessageKind::Success);
    EXPECT_EQ(templates->activated, QStringList {QStringLiteral("a")});
    EXPECT_NE(card->activeBadge(), nullptr);
    EXPECT_EQ(card->setActiveButton(), nullptr);
    EXPECT_EQ(screen->cardFor(QStringLiteral("b"))->activeBadge(), nullptr);
    EXPECT_NE(screen->cardFor(QStringLiteral("b"))->setActiveButton(), nullptr);
}

// A failed activation shows a Failure message, keeps the badge on "B", puts "A"'s button back, and
// records nothing in the audit.
TEST_F(ReportTemplatesScreenTest, FailedActivationSaysWhyAndLeavesTheListAlone)
{
    for (const FailureCase &c : failureCases(
             report_template_failure::kActivate, QStringLiteral("Unable to activate this template right now."))) {
        SCOPED_TRACE(c.shown.toStdString());
        templates->activateFailure = c.failure;
        templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("A")),
            templateNamed(QStringLiteral("b"), QStringLiteral("B"), true)};
        ReportTemplatesScreen *screen = openScreen();
        TemplateCard *card = screen->cardFor(QStringLiteral("a"));
        card->setActiveButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return messageShown(); }));
        EXPECT_EQ(message(), c.shown);
        EXPECT_EQ(messageKind(), MessageKind::Failure);
        EXPECT_FALSE(card->isBusy());
        EXPECT_NE(card->setActiveButton(), nullptr);
        EXPECT_NE(screen->cardFor(QStringLiteral("b"))->activeBadge(), nullptr);
        EXPECT_TRUE(audit->actions.isEmpty());
        closeWindow();
    }
}

// PreAnsweredDialogs answers the next dialogs in turn with the given results, and answered() lists
// the title of each one. An empty RouteResult stands for a dismissal, which deletes nothing just
// as Cancel does. Only a true answer deletes.
TEST_F(ReportTemplatesScreenTest, DeleteAsksFirstAndOnlyYesDeletes)
{
    templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("Weekend Clinic")),
        templateNamed(QStringLiteral("b"), QStringLiteral("Default"))};
    ReportTemplatesScreen *screen = openScreen();

    // The confirmation as it stands: its title, its sentence, and "Cancel".
    screen->cardFor(QStringLiteral("a"))->deleteButton()->click();
    auto *confirm = top<DialogCard>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(labelTexts(confirm).contains(QStringLiteral("Delete Template?")));
    EXPECT_TRUE(labelTexts(confirm).contains(
        QStringLiteral("This permanently deletes \"Weekend Clinic\". This cannot be undone.")));
    auto *cancel = confirm->findChild<AppButton *>(QStringLiteral("cancel"));
    auto *yes = confirm->findChild<AppButton *>(QStringLiteral("confirm"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(yes->text(), QStringLiteral("Delete"));
    EXPECT_EQ(yes->accent(), AppTheme::dangerRed);
    cancel->click();
    ASSERT_TRUE(processEventsUntil([&] { return navigator()->topScreen() == screen; }));

    {
        // Dismissed by a tap outside.
        PreAnsweredDialogs dismissed({RouteResult()});
        screen->cardFor(QStringLiteral("a"))->deleteButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(dismissed.answered(), QStringList {QStringLiteral("Delete Template?")});
    }
    EXPECT_TRUE(templates->deleted.isEmpty());
    EXPECT_FALSE(messageShown());
    EXPECT_EQ(cardNames(screen), (QStringList {"Weekend Clinic", "Default"}));

    // The change gate is held after confirming, so the card can be seen busy before the delete
    // completes.
    PreAnsweredDialogs yesPlease({QVariant(true)});
    templates->gate.emplace();
    TemplateCard *card = screen->cardFor(QStringLiteral("a"));
    card->deleteButton()->click();
    EXPECT_TRUE(card->isBusy());
    templates->gate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return messageShown(); }));
    EXPECT_EQ(message(), QStringLiteral("Template deleted."));
    EXPECT_EQ(messageKind(), MessageKind::Success);
    EXPECT_EQ(templates->deleted, QStringList {QStringLiteral("a")});
    EXPECT_EQ(cardNames(screen), QStringList {QStringLiteral("Default")});
}

// Even a raw database sentence is shown as-is when it comes wrapped in ReportTemplateFailure,
// while a plain runtime_error gets the fixed sentence. The card stays, is no longer busy, and
// offers delete again.
TEST_F(ReportTemplatesScreenTest, FailedDeleteSaysWhyAndKeepsTheCard)
{
    for (const FailureCase &c : failureCases(QStringLiteral("permission denied for table report_templates"),
             QStringLiteral("Unable to delete this template right now."))) {
        SCOPED_TRACE(c.shown.toStdString());
        templates->deleteFailure = c.failure;
        templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("A"))};
        ReportTemplatesScreen *screen = openScreen();
        PreAnsweredDialogs yes({QVariant(true)});
        TemplateCard *card = screen->cardFor(QStringLiteral("a"));
        card->deleteButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return messageShown(); }));
        EXPECT_EQ(message(), c.shown);
        EXPECT_EQ(messageKind(), MessageKind::Failure);
        EXPECT_EQ(cardNames(screen), QStringList {QStringLiteral("A")});
        EXPECT_FALSE(card->isBusy());
        EXPECT_NE(card->deleteButton(), nullptr);
        closeWindow();
    }
}

// "A"'s delete is held on first while "B" is activated and the list reloads. The reload must keep
// the same card object for "A", still busy with no delete button, so the delete cannot start
// twice. Releasing first then removes "A".
TEST_F(ReportTemplatesScreenTest, ACardStaysBusyWhileAnotherCardChangesTheList)
{
    templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("A")),
        templateNamed(QStringLiteral("b"), QStringLiteral("B")),
        templateNamed(QStringLiteral("c"), QStringLiteral("C"))};
    ReportTemplatesScreen *screen = openScreen();
    Completion<void> first;
    templates->gate = first;
    TemplateCard *deleting = screen->cardFor(QStringLiteral("a"));
    {
        PreAnsweredDialogs yes({QVariant(true)});
        deleting->deleteButton()->click();
    }
    ASSERT_TRUE(deleting->isBusy());

    // "B" is activated and the list changes while "A"'s delete is still running.
    templates->gate.reset();
    screen->cardFor(QStringLiteral("b"))->setActiveButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return screen->cardFor(QStringLiteral("b"))->activeBadge() != nullptr; }));
    // Pointer equality shows that the reload reused "A"'s card instead of rebuilding it.
    EXPECT_EQ(screen->cardFor(QStringLiteral("a")), deleting);
    EXPECT_TRUE(deleting->isBusy());
    EXPECT_EQ(deleting->deleteButton(), nullptr) << "its delete cannot be started a second time";

    first.setValue();
    ASSERT_TRUE(processEventsUntil([&] { return cardNames(screen) == QStringList {"B", "C"}; }));
    EXPECT_EQ(templates->deleted, QStringList {QStringLiteral("a")});
}

TEST_F(ReportTemplatesScreenTest, EditOpensTheFormOnTheTemplateAndUpdatesItsCardInPlace)
{
    ReportTemplate weekend = templateNamed(QStringLiteral("a"), QStringLiteral("Weekend"), true);
    // "Newer" comes first, so the test can check that the edited card keeps its place instead of
    // moving.
    templates->stored = {templateNamed(QStringLiteral("z"), QStringLiteral("Newer")), weekend};
    ReportTemplatesScreen *screen = openScreen();
    screen->cardFor(QStringLiteral("a"))->editButton()->click();
    auto *dialog = top<ReportTemplateFormDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isEditing());
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Weekend"));

    dialog->nameField()->setText(QStringLiteral("Weekend Clinic"));
    // Saving closes the form, shows "Template saved.", and renames the card while keeping its
    // position and its active badge.
    dialog->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return messageShown(); }));
    EXPECT_EQ(message(), QStringLiteral("Template saved."));
    EXPECT_EQ(navigator()->topScreen(), screen);
    EXPECT_EQ(cardNames(screen), (QStringList {"Newer", "Weekend Clinic"}));
    EXPECT_NE(screen->cardFor(QStringLiteral("a"))->activeBadge(), nullptr) << "editing keeps it active";
}

// Two empty results close the create form and the edit form in turn. Neither is saved, so no
// message appears.
TEST_F(ReportTemplatesScreenTest, ClosingTheFormShowsNoMessage)
{
    templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("A"))};
    ReportTemplatesScreen *screen = openScreen();
    {
        PreAnsweredDialogs closed({RouteResult(), RouteResult()});
        screen->createButton()->click();
        screen->cardFor(QStringLiteral("a"))->editButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(closed.answered(), (QStringList {"ReportTemplateFormDialog", "ReportTemplateFormDialog"}));
    }
    EXPECT_FALSE(messageShown());
}

TEST_F(ReportTemplatesScreenTest, BackAndEscapeLeaveThePageAndLetTheListGo)
{
    templates->stored = {templateNamed(QStringLiteral("a"), QStringLiteral("A"))};
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "back arrow");
        ReportTemplatesScreen *screen = openScreen();
        const int loadsBefore = templates->loads;
        if (escape) {
            // Focus is put on a card's edit button, so Escape reaches the page from inside a card.
            screen->cards().first()->editButton()->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            screen->appBar()->backButton()->click();
        }
        ASSERT_TRUE(processEventsUntil([&] { return navigator()->topScreen() == window->home(); }));
        ASSERT_TRUE(processEventsUntil([&] {
            // The popped page goes once its exit is over; its controller follows.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Once the popped page's deferred delete runs, the controller provider is no longer
            // built, so nothing is cached for the next visit.
            return !container.isBuilt(reportTemplatesControllerProvider);
        }));

        // The next visit loads afresh.
        auto *again = new ReportTemplatesScreen(container);
        navigator()->push(again, RouteOptions {RouteKind::Page, Transition::none()});
        ASSERT_TRUE(processEventsUntil([&] { return again->cards().size() == 1; }));
        // Exactly one more load shows that the new page asked the repository again instead of
        // reusing an old list.
        EXPECT_EQ(templates->loads, loadsBefore + 1);
        closeWindow();
    }
}

// The layout turns narrow at 599 pixels and turns back at exactly 600. When narrow, the create
// button drops below the title and widens past 599 - 48 - 10 = 541 pixels.
TEST_F(ReportTemplatesScreenTest, BelowSixHundredPixelsTheCreateButtonGoesUnderTheTitleAcrossTheWidth)
{
    ReportTemplatesScreen *screen = openScreen(QSize(900, 700));
    const QRect wide = screen->createButton()->geometry();
    EXPECT_FALSE(screen->isNarrow());
    // When wide, the button sits beside the texts and stays under 400 pixels.
    EXPECT_LT(wide.width(), 400);

    window->window()->resize(599, 700);
    ASSERT_TRUE(processEventsUntil([&] { return screen->isNarrow(); }));
    QCoreApplication::processEvents();
    const QRect narrow = screen->createButton()->geometry();
    EXPECT_GT(narrow.top(), wide.top()) << "under the texts";
    EXPECT_GT(narrow.width(), 599 - 2 * 24 - 10);

    window->window()->resize(600, 700);
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isNarrow(); }));
}

} // namespace
} // namespace quorvel::test

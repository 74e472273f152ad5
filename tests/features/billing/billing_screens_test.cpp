// The billing screens: the filters, the invoice card and its "Paid" switch, the detail dialog
// (following the list, or the controller's changes for an invoice the list does not hold, closing
// when its invoice is deleted, deleting after a confirmation, generating the receipt), recording a
// payment, and a patient's billing with its sums, read for the patient alone.

#include "core/utils/date_time.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/search_field.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/invoice_detail_dialog.h"
#include "features/billing/presentation/patient_billing_screen.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "support/fake_finance_repositories.h"
#include "support/pdf_inspection.h"
#include "support/scripted_printing.h"
#include "support/test_support.h"

#include <QTest>

#include <algorithm>

namespace quorvel::test {
namespace billing_screens_test {
namespace {

// Tests the billing screens against fake finance repositories registered in an AppContainer. Free
// functions come first: the list filter, the card texts and badges, payment amount checks and a
// patient's sums, all fed by the fixed invoices built here. The BillingScreensTest fixture then
// pushes real screens onto a NavigatorWindow and drives them with clicks, pre-answered dialogs and
// scripted printing. Gates held in the fake repository pause a change or a patient read, so a test
// can act while the call is pending and then release it. Invalidating billingControllerProvider
// makes the next controller() call return a freshly loaded controller.
const QDateTime kNoon(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);

// Builds one invoice; its status and due amount follow only from the item amounts and the paid
// amounts passed here.
Invoice invoice(const char *id, qint64 number, const char *patientId, const char *name, qint64 patientNumber,
    QList<std::pair<const char *, double>> lines, QList<double> paid = {}, int daysAgo = 0)
{
    Invoice i;
    i.id = QString::fromLatin1(id);
    i.invoiceNumber = number;
    i.patientId = QString::fromLatin1(patientId);
    i.patientName = QString::fromUtf8(name);
    // The patient number is zero-padded to five digits: 12 becomes "PT-00012", which the
    // patient-id searches and header lines below depend on.
    i.patientDisplayId = QStringLiteral("PT-%1").arg(patientNumber, 5, 10, QLatin1Char('0'));
    // daysAgo sets the order the screens sort by: 0 is kNoon itself, 3 is Mar 4, 2026 at noon.
    i.createdAt = kNoon.addDays(-daysAgo);
    for (const auto &[test, amount] : lines)
        i.invoiceItems.append(InvoiceItem {QString::fromUtf8(test), amount});
    // Each paid amount becomes its own Cash payment at kNoon with an empty last field, so {500} is
    // a single payment of 500.
    for (double amount : paid)
        i.payments.append(Payment {amount, QStringLiteral("Cash"), kNoon, std::nullopt});
    return i;
}

// Unpaid, part paid, paid, and one without lines (a total of 0: unpaid).
QList<Invoice> labInvoices()
{
    // Totals: "a" 1500 with nothing paid; "b" 2000 with 500 paid, so 1500 due; "c" 2500 fully
    // paid; "d" 0. "a" and "d" share patient p12, and their invoice numbers 34 and 41 give
    // INV-00034 and INV-00041.
    return {
        invoice("a", 34, "p12", "Amelia Hart", 12, {{"Complete Blood Count", 1500}}),
        invoice("b", 35, "p7", "Rahul Verma", 7, {{"Lipid Profile", 1200}, {"HbA1c", 800}}, {500}, 1),
        invoice("c", 120, "p9", "Sofia Lind", 9, {{"Thyroid Panel", 2500}}, {2500}, 2),
        invoice("d", 41, "p12", "Amelia Hart", 12, {}, {}, 3),
    };
}

// A big lab's list holds only its newest: two invoices of other patients, listed with a limit of 2,
// are newer than both of Amelia Hart's (p12, PT-00012).
QList<Invoice> ameliaBeyondTheFirstPage()
{
    // With listLimit set to 2 the fake repository returns only "b" and "c", so Amelia's "a" and
    // "d" are reachable only through openDetail or the patient's own read.
    return {
        invoice("b", 35, "p7", "Rahul Verma", 7, {{"Lipid Profile", 1200}, {"HbA1c", 800}}, {500}, 1),
        invoice("c", 120, "p9", "Sofia Lind", 9, {{"Thyroid Panel", 2500}}, {2500}, 2),
        invoice("a", 34, "p12", "Amelia Hart", 12, {{"Complete Blood Count", 1500}}, {}, 10),
        invoice("d", 41, "p12", "Amelia Hart", 12, {}, {}, 11),
    };
}

// Keeps the input order, so comparisons against it check the order as well as the set of ids.
QStringList idsOf(const QList<Invoice> &invoices)
{
    QStringList ids;
    for (const Invoice &i : invoices)
        ids << i.id;
    return ids;
}

// ---- without a screen ------------------------------------------------------------------------------

TEST(BillingFilters, KeepInvoicesMatchingTheSearchAndTheStatusInOrder)
{
    using S = InvoiceStatus;
    // One row per case: the search text, an optional status, and the ids expected in the order of
    // labInvoices().
    const struct
    {
        const char *name;
        QString query;
        std::optional<S> status;
        QStringList expected;
    } cases[] = {
        {"everything", QString(), std::nullopt, {"a", "b", "c", "d"}},
        {"blanks are no search", QStringLiteral("   "), std::nullopt, {"a", "b", "c", "d"}},
        {"a patient name, any case", QStringLiteral("AMELIA"), std::nullopt, {"a", "d"}},
        {"an invoice id typed lower case with blanks", QStringLiteral("  inv-0003 "), std::nullopt, {"a", "b"}},
        // 00012 is Amelia's patient id, and a part of no invoice number here.
        {"a patient id", QStringLiteral("pt-00012"), std::nullopt, {"a", "d"}},
        {"digits that are a patient id and an invoice number", QStringLiteral("0012"), std::nullopt, {"a", "c", "d"}},
        {"a test name, whatever the patient", QStringLiteral("hba1c"), std::nullopt, {"b"}},
        {"unpaid, a total of 0 included", QString(), S::unpaid, {"a", "d"}},
        {"part paid", QString(), S::partiallyPaid, {"b"}},
        {"paid", QString(), S::paid, {"c"}},
        {"a search within a status", QStringLiteral("amelia"), S::paid, {}},
    };
    // SCOPED_TRACE tags any failure with the case name, since every row goes through the same
    // assertion.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Worked cases: "inv-0003" is a prefix of INV-00034 and INV-00035 and so keeps "a" and
        // "b"; "0012" matches PT-00012 on "a" and "d" and INV-00120 on "c".
        EXPECT_EQ(idsOf(BillingScreen::applyFilters(labInvoices(), c.query, c.status)), c.expected);
    }
}

TEST(InvoiceCardText, SaysWhatIsDueAndHowManyItems)
{
    // The indexes follow labInvoices(): 0 is "a", 1 is "b", 2 is "c", 3 is "d".
    const QList<Invoice> invoices = labInvoices();
    EXPECT_EQ(invoiceDueText(invoices[0]), QStringLiteral("Due 1500"));
    // "b" is due 2000 - 500 = 1500, the same text as "a", which owes its whole 1500.
    EXPECT_EQ(invoiceDueText(invoices[1]), QStringLiteral("Due 1500"));
    EXPECT_EQ(invoiceDueText(invoices[2]), QStringLiteral("Fully paid"));
    // "d" has the unpaid status but shows "Fully paid", because 0 - 0 leaves nothing due.
    EXPECT_EQ(invoiceDueText(invoices[3]), QStringLiteral("Fully paid")) << "nothing due on a total of 0";
    const QString date = formatDisplayDate(kNoon);
    // The date line is the display date, a middle dot, then the item count; the count takes "item"
    // for one and "items" otherwise, zero included.
    EXPECT_EQ(invoiceDateLine(invoices[0]), date + QStringLiteral(" \u00B7 1 item"));
    EXPECT_EQ(invoiceDateLine(invoices[1]).section(QStringLiteral(" \u00B7 "), 1), QStringLiteral("2 items"));
    EXPECT_EQ(invoiceDateLine(invoices[3]).section(QStringLiteral(" \u00B7 "), 1), QStringLiteral("0 items"));

    // Each status is paired with its badge text and its exact RGB colour.
    const std::tuple<InvoiceStatus, const char *, QColor> badges[] = {
        {InvoiceStatus::unpaid, "Unpaid", QColor(0xD9, 0x2D, 0x20)},
        {InvoiceStatus::partiallyPaid, "Partially Paid", QColor(0xF5, 0x9E, 0x0B)},
        {InvoiceStatus::paid, "Paid", QColor(0x12, 0xB7, 0x6A)},
    };
    for (const auto &[status, text, colour] : badges) {
        EXPECT_EQ(invoiceStatusLook(status).text, QString::fromLatin1(text));
        EXPECT_EQ(invoiceStatusLook(status).color, colour);
    }
}

TEST(RecordPaymentAmount, AcceptsOnlyAPlainNumberAboveZero)
{
    // A null message means the text is accepted. An empty or blank field gets "Enter an amount";
    // any other refused text, zero and negatives included, gets the second message.
    const std::pair<const char *, const char *> cases[] = {
        {"", "Enter an amount"},
        {"   ", "Enter an amount"},
        {"1500", nullptr},
        {" 12.5 ", nullptr},
        {"1e3", nullptr},
        {"99999999", nullptr}, // above the due amount is fine
        {"0", "Enter a valid amount greater than 0"},
        {"-5", "Enter a valid amount greater than 0"},
        {"1,500", "Enter a valid amount greater than 0"},
        {"$20", "Enter a valid amount greater than 0"},
        {"abc", "Enter a valid amount greater than 0"},
        {"nan", "Enter a valid amount greater than 0"},
        {"inf", "Enter a valid amount greater than 0"},
        {"0x10", "Enter a valid amount greater than 0"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        const std::optional<QString> error = RecordPaymentDialog::validateAmount(QString::fromLatin1(text));
        // Compares whole optionals, so an unexpected error on an accepted text fails as clearly as
        // a missing one.
        EXPECT_EQ(error, message ? std::optional(QString::fromLatin1(message)) : std::nullopt);
    }
    // The two cases show whole amounts written without decimals and 12.5 written with two,
    // "12.50".
    EXPECT_EQ(RecordPaymentDialog::initialAmountText(1500), QStringLiteral("1500"));
    EXPECT_EQ(RecordPaymentDialog::initialAmountText(12.5), QStringLiteral("12.50"));
}

TEST(PatientBillingSums, SelectByPatientIdNewestFirstAndCountOverpaymentOnlyAsPaid)
{
    // Adds "e" for p12: 1000 billed, 1200 paid, five days old.
    QList<Invoice> invoices = labInvoices();
    invoices.append(invoice("e", 50, "p12", "Amelia Hart", 12, {{"Vitamin D", 1000}}, {1200}, 5));
    const PatientBillingSummary summary = PatientBillingSummary::of(invoices, QStringLiteral("p12"));
    // Only p12's invoices are kept, newest first: "a" is 0 days old, "d" 3 and "e" 5.
    EXPECT_EQ(idsOf(summary.invoices), QStringList({"a", "d", "e"}));
    // Billed is 1500 + 0 + 1000 = 2500. Paid is the sum of payments, 1200, counted in full even
    // though it exceeds the total of "e".
    EXPECT_EQ(summary.totalBilled, 2500);
    EXPECT_EQ(summary.totalPaid, 1200);
    // Due adds only positive remainders per invoice: 1500 from "a", 0 from "d", and 0 from "e"
    // rather than -200.
    EXPECT_EQ(summary.totalDue, 1500) << "the overpaid invoice adds nothing due";
}

// ---- the screens -----------------------------------------------------------------------------------

class BillingScreensTest : public UiTest
{
protected:
    // Stores the four lab invoices before the finance fakes are registered, so the first load
    // through the container reads them.
    void SetUp() override
    {
        UiTest::SetUp();
        billing->stored = labInvoices();
        useFinance(container, billing, expenses, audit);
    }
    // Resets the window and the screens it holds before the base fixture's teardown runs.
    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    // Creates a window of the given width, pushes a new BillingScreen without a transition, and
    // waits until it leaves the loading state. The screen pointer is a QPointer, so it becomes
    // null if the screen is destroyed.
    BillingScreen *showBilling(int width = 1000)
    {
        host = std::make_unique<NavigatorWindow>(QSize(width, 900));
        screen = new BillingScreen(container);
        host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([this] { return screen->content() != BillingScreen::Content::loading; }));
        return screen;
    }

    // Reads the provider on each call, so after an invalidation it returns the newly created
    // controller, not the one from before.
    std::shared_ptr<BillingController> controller() { return container.read(billingControllerProvider); }
    QList<Invoice> shown() const { return screen->cardList()->cardsModel()->invoices(); }
    // Row of an id in the cards currently shown; -1 when the list does not hold it.
    int rowOf(const char *id) const { return int(idsOf(shown()).indexOf(QString::fromLatin1(id))); }

    // Clicks the centre of the first action button of the row's card, which is the "Paid" switch;
    // twice sends a double click to the same point.
    void clickSwitch(int row, bool twice = false)
    {
        InvoiceCardList *list = screen->cardList();
        const QPoint at = list->rowActions()->buttonRectsOf(row).value(0).center();
        if (twice)
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // The detail of the stored invoice of that id, as a screen that has it opens it.
    InvoiceDetailDialog *openDetail(const char *id)
    {
        // Searches the repository's stored invoices, not the shown list, so this can open an
        // invoice that the list does not hold.
        const auto found = std::find_if(billing->stored.begin(), billing->stored.end(),
            [&](const Invoice &i) { return i.id == QString::fromLatin1(id); });
        EXPECT_NE(found, billing->stored.end());
        // Started without waiting for it to finish; the dialog is expected on top as soon as the
        // call returns.
        fireAndForget(showInvoiceDetailDialog(container, screen, *found), QStringLiteral("test"));
        auto *dialog = qobject_cast<InvoiceDetailDialog *>(host->navigator()->topScreen());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Amelia Hart's billing (p12, PT-00012), pushed over an empty window.
    PatientBillingScreen *openAmelia()
    {
        // A fresh window of 1000 x 900 with nothing pushed, so the patient screen becomes the only
        // screen over the window's starting one.
        host = std::make_unique<NavigatorWindow>(QSize(1000, 900));
        Patient patient;
        patient.id = QStringLiteral("p12");
        patient.fullName = QStringLiteral("Amelia Hart");
        patient.patientNumber = 12;
        // The patient carries only an id, a name and a number; the screen works from those alone.
        openPatientBilling(host->navigator()->topScreen(), container, patient);
        auto *opened = qobject_cast<PatientBillingScreen *>(host->navigator()->topScreen());
        EXPECT_NE(opened, nullptr);
        return opened;
    }
    // Ids of the patient screen's cards in the order shown.
    static QStringList cardsOf(const PatientBillingScreen *patientScreen)
    {
        return idsOf(patientScreen->cardList()->cardsModel()->invoices());
    }

    AppContainer container;
    // Holds the stored invoices and the knobs the tests set: failures, gates, list limit, and the
    // counts and records of loads, reads, payments, status changes and deletions.
    std::shared_ptr<FakeBillingRepository> billing = std::make_shared<FakeBillingRepository>();
    std::shared_ptr<FakeExpenseRepository> expenses = std::make_shared<FakeExpenseRepository>();
    // Collects the audit entries that deleting an invoice and recording a payment are expected to
    // write.
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::unique_ptr<NavigatorWindow> host;
    QPointer<BillingScreen> screen;
};

TEST_F(BillingScreensTest, ShowsCardsUnderTheFiltersAndTheRightPanelForEachState)
{
    showBilling();
    EXPECT_EQ(screen->header()->title(), QStringLiteral("Billing"));
    EXPECT_EQ(screen->filterBar()->searchField()->editor()->placeholderText(),
        QStringLiteral("Search patient name, patient ID, or test"));
    EXPECT_EQ(screen->content(), BillingScreen::Content::list);
    EXPECT_EQ(idsOf(shown()), QStringList({"a", "b", "c", "d"}));

    // A status with no invoice keeps the bar (and the choice) and says so.
    billing->stored = {labInvoices()[0]};
    // Drops the controller, so the screen loads a new one that reads only "a".
    container.invalidate(billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::list; }));
    // With only the unpaid "a" loaded, the paid filter has nothing among the shown invoices.
    screen->filterBar()->setStatus(InvoiceStatus::paid);
    // Nothing shown matches at once; the lab's list is searched after the pause.
    EXPECT_EQ(screen->content(), BillingScreen::Content::searching);
    EXPECT_TRUE(screen->filterBar()->isVisible()) << "the filters stay while the search reads";
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::noResults; }));
    EXPECT_TRUE(screen->filterBar()->isVisible());
    EXPECT_EQ(screen->filterBar()->status(), InvoiceStatus::paid);

    // The last invoice gone: the empty panel alone, whatever the filters.
    billing->stored.clear();
    container.invalidate(billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::empty; }));
    EXPECT_FALSE(screen->filterBar()->isVisible());
}

// The filters stand where they stood over the cards whatever shows under them, so the pointer on the
// status list still finds it when a choice leaves nothing to show; at both widths (one line, and
// wrapped onto two).
TEST_F(BillingScreensTest, TheFilterBarStaysWhereItIsWhenNothingMatches)
{
    // At 420 the bar wraps onto two lines; the position must hold at both widths.
    for (const int width : {1000, 420}) {
        SCOPED_TRACE(width);
        // Reset on each pass, because showBilling creates a new window and screen and the stored
        // invoices must be the same for both widths.
        billing->stored = {labInvoices()[0]}; // unpaid only
        container.invalidate(billingControllerProvider);
        showBilling(width);
        ASSERT_EQ(screen->content(), BillingScreen::Content::list);
        BillingFilterBar *bar = screen->filterBar();
        // Maps the bar's origin into the screen's coordinates, so a shift of the bar inside the
        // screen changes the rectangle even if its size does not.
        const auto barGeometry = [&] {
            // Read once the layouts, nested three deep, have settled.
            for (int round = 0; round < 3; ++round)
                QCoreApplication::processEvents();
            return QRect(bar->mapTo(screen, QPoint(0, 0)), bar->size());
        };
        // The reference rectangle, taken with cards shown under the bar.
        const QRect overTheCards = barGeometry();

        bar->setStatus(InvoiceStatus::paid);
        ASSERT_EQ(screen->content(), BillingScreen::Content::searching);
        EXPECT_EQ(barGeometry(), overTheCards) << "while the lab's list is searched";
        ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::noResults; }));
        ASSERT_EQ(screen->noResults()->text(), QStringLiteral("No invoices match these filters"));
        EXPECT_EQ(barGeometry(), overTheCards) << "over \"No invoices match these filters\"";

        // Clearing the status brings "a" back, and the bar must return to the same rectangle.
        bar->setStatus(std::nullopt);
        ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::list; }));
        EXPECT_EQ(barGeometry(), overTheCards) << "over the cards again";
    }
}

TEST_F(BillingScreensTest, AFailedLoadShowsItsSentenceAndTryAgainLoadsAfresh)
{
    // BillingFailure carries its own message, which the error panel shows word for word.
    billing->loadFailure = std::make_exception_ptr(BillingFailure(billing_failure::kLoad));
    showBilling();
    ASSERT_EQ(screen->content(), BillingScreen::Content::error);
    EXPECT_EQ(screen->errorState()->message(), billing_failure::kLoad);
    // Cleared before the retry; otherwise "Try again" would fail again.
    billing->loadFailure = nullptr;
    screen->errorState()->retryButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::list; }));
    // The first load failed and the retry is a second read, so 2 shows that retrying goes back to
    // the repository.
    EXPECT_EQ(billing->loads, 2);
}

TEST_F(BillingScreensTest, ThePaidSwitchMarksTheInvoiceOnceEvenWhenTappedAgainWhileItRuns)
{
    showBilling();
    // While the gate is unset, the repository holds the status change open, so later clicks arrive
    // while it is pending.
    Completion<void> gate;
    billing->changeGate = gate;
    clickSwitch(rowOf("b"));
    clickSwitch(rowOf("b")); // before the first change completed
    clickSwitch(rowOf("b"), true); // and a double click
    // Three clicks, one of them a double click, produce a single change, and the card reports it
    // as toggling.
    EXPECT_EQ(billing->statusChanges.size(), 1);
    EXPECT_TRUE(screen->cardList()->isToggling(QStringLiteral("b")));
    // Releasing the gate completes the change, and the toggling flag must then clear.
    gate.setValue();
    ASSERT_TRUE(processEventsUntil([&] { return !screen->cardList()->isToggling(QStringLiteral("b")); }));
    const Invoice b = shown().at(rowOf("b"));
    EXPECT_EQ(b.status(), InvoiceStatus::paid);
    // "b" now holds two payments; marking it paid added one of the 1500 still due (2000 - 500).
    ASSERT_EQ(b.payments.size(), 2);
    EXPECT_EQ(b.payments.first().amount, 1500) << "one Cash payment of what was due";
    // The recorded change is for "b" with true, that is, marked paid.
    EXPECT_EQ(billing->statusChanges, (QList<FakeBillingRepository::StatusChange> {{QStringLiteral("b"), true}}));
    EXPECT_TRUE(audit->actions.isEmpty()) << "a change of payment status writes no audit entry";

    // Off again: every payment goes.
    billing->changeGate.reset();
    clickSwitch(rowOf("b"));
    // Switching off leaves "b" with no payments at all, not only without the one the switch added.
    ASSERT_TRUE(processEventsUntil([&] { return shown().at(rowOf("b")).payments.isEmpty(); }));
}

TEST_F(BillingScreensTest, AFailedSwitchTellsWhyAndLeavesTheCard)
{
    showBilling();
    // The raw exception text never reaches the user; the message is the screen's own sentence.
    billing->changeFailure = std::make_exception_ptr(std::runtime_error("socket closed"));
    clickSwitch(rowOf("a"));
    ASSERT_TRUE(processEventsUntil([&] { return !floatingMessage(host->navigator()).isEmpty(); }));
    EXPECT_EQ(floatingMessage(host->navigator()),
        QStringLiteral("Unable to update this invoice's payment status right now."));
    EXPECT_EQ(host->navigator()->messenger()->currentKind(), MessageKind::Failure);
    // The card still shows "a" as unpaid after the failure.
    EXPECT_EQ(shown().at(rowOf("a")).status(), InvoiceStatus::unpaid);
}

TEST_F(BillingScreensTest, ATapOnACardOpensItsDetailWhichFollowsTheList)
{
    showBilling();
    InvoiceCardList *list = screen->cardList();
    // Clicks 30 px right and 20 px down from the card's top-left corner, inside the card, which
    // opens the detail rather than flipping the switch.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cardRect(rowOf("b")).topLeft() + QPoint(30, 20));
    auto *dialog = qobject_cast<InvoiceDetailDialog *>(host->navigator()->topScreen());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->invoiceId(), QStringLiteral("b"));
    // "b" owes 1500, so the dialog offers to record a payment.
    ASSERT_NE(dialog->recordPaymentButton(), nullptr) << "something is due";

    // Paid from the card beneath: the dialog shows it and offers no payment any more.
    fireAndForget(controller()->setPaymentStatus(QStringLiteral("b"), true), QStringLiteral("test"));
    // The button disappearing is the sign that the dialog has taken the paid invoice.
    ASSERT_TRUE(processEventsUntil([&] { return dialog->recordPaymentButton() == nullptr; }));
    EXPECT_EQ(dialog->invoice().status(), InvoiceStatus::paid);
}

TEST_F(BillingScreensTest, TheDetailOfAnInvoiceTheListDoesNotHoldFollowsTheControllerAndClosesOnlyOnItsDeletion)
{
    billing->stored = ameliaBeyondTheFirstPage();
    // The list now holds only "b" and "c", so the detail of "a" cannot follow the list.
    billing->listLimit = 2;
    showBilling();
    ASSERT_EQ(idsOf(shown()), QStringList({"b", "c"}));
    QPointer<InvoiceDetailDialog> detail = openDetail("a");
    // Two rounds of events let the dialog finish opening before it is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(detail && detail->isShown()) << "open though the list does not hold it";
    // Invoice number 34 displays as INV-00034.
    EXPECT_EQ(detail->invoice().displayId(), QStringLiteral("INV-00034"));
    ASSERT_NE(detail->recordPaymentButton(), nullptr);

    // A payment recorded from the detail shows in it.
    fireAndForget(detail->handleRecordPayment(detail->invoice()), QStringLiteral("test"));
    auto *pay = qobject_cast<RecordPaymentDialog *>(host->navigator()->topScreen());
    ASSERT_NE(pay, nullptr);
    pay->amountField()->setText(QStringLiteral("600"));
    // 600 of the 1500 owed on "a"; the detail must show 600 paid once the payment dialog has
    // closed and the detail is on top again.
    runTask(pay->handleSave());
    ASSERT_TRUE(processEventsUntil([&] { return host->navigator()->topScreen() == detail.data(); }));
    EXPECT_EQ(detail->invoice().paidAmount(), 600);
    // The payment must not pull "a" into the list.
    EXPECT_EQ(idsOf(shown()), QStringList({"b", "c"})) << "the list still does not hold it";

    // The list read afresh without it, twice (a new controller, then a reload of that one): the
    // detail stays, and follows the new controller's changes.
    const int depth = host->navigator()->depth();
    // First a new controller, then a reload of that one; neither contains "a".
    container.invalidate(billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::list; }));
    controller()->reload();
    ASSERT_TRUE(processEventsUntil([&] { return !controller()->state().isLoading(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(detail && detail->isShown());
    EXPECT_EQ(host->navigator()->depth(), depth);
    // The change goes through the controller created after the invalidation, so the detail must be
    // following that controller and not the dropped one.
    runTask(controller()->setPaymentStatus(QStringLiteral("a"), true));
    EXPECT_EQ(detail->invoice().status(), InvoiceStatus::paid);
    EXPECT_EQ(detail->recordPaymentButton(), nullptr);

    // Another invoice deleted: still open. Its own deleted: only the dialog closes.
    runTask(controller()->deleteInvoice(QStringLiteral("b"), QStringLiteral("INV-00035")));
    QCoreApplication::processEvents();
    ASSERT_TRUE(detail && detail->isShown());
    runTask(controller()->deleteInvoice(QStringLiteral("a"), QStringLiteral("INV-00034")));
    // Deleting "a" closes only the detail: the depth drops by one and the billing screen is on top
    // again.
    ASSERT_TRUE(processEventsUntil([&] { return host->navigator()->depth() == depth - 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(host->navigator()->topScreen(), screen.data()) << "only the dialog closed";
}

TEST_F(BillingScreensTest, TheDetailTakesTheListsVersionOfItsInvoice)
{
    showBilling();
    // Opened with a copy older than the list's: the list's shows.
    Invoice older = labInvoices()[1];
    // This copy has no payments, whereas the list's "b" holds the 500 payment.
    older.payments.clear();
    fireAndForget(showInvoiceDetailDialog(container, screen, older), QStringLiteral("test"));
    auto *detail = qobject_cast<InvoiceDetailDialog *>(host->navigator()->topScreen());
    ASSERT_NE(detail, nullptr);
    // 500 means the dialog used the list's "b" and not the copy it was opened with.
    EXPECT_EQ(detail->invoice().paidAmount(), 500);
}

TEST_F(BillingScreensTest, DeletingAsksFirstAndClosesOnlyTheDialog)
{
    showBilling();
    InvoiceDetailDialog *dialog = openDetail("a");
    {
        // Each PreAnsweredDialogs answers the next confirmation in turn: false is a "no", nullopt
        // a dismissal, true a "yes".
        PreAnsweredDialogs answers({QVariant(false)});
        runTask(dialog->handleDelete(dialog->invoice()));
        // Checks that the confirmation was asked with the title "Delete invoice?".
        EXPECT_EQ(answers.answered(), QStringList({"Delete invoice?"}));
    }
    {
        PreAnsweredDialogs dismissed({std::nullopt});
        runTask(dialog->handleDelete(dialog->invoice()));
    }
    // Neither a "no" nor a dismissal reaches the repository.
    EXPECT_TRUE(billing->deleted.isEmpty());
    EXPECT_EQ(host->navigator()->topScreen(), dialog);

    // A failure keeps the dialog usable and says so.
    billing->changeFailure = std::make_exception_ptr(std::runtime_error("disk"));
    {
        PreAnsweredDialogs yes({QVariant(true)});
        runTask(dialog->handleDelete(dialog->invoice()));
    }
    EXPECT_EQ(floatingMessage(host->navigator()), QStringLiteral("Unable to delete this invoice."));
    // After the failure the delete button is enabled again, so the deletion can be retried.
    EXPECT_TRUE(dialog->deleteButton()->isEnabled());

    billing->changeFailure = nullptr;
    const int depth = host->navigator()->depth();
    {
        PreAnsweredDialogs yes({QVariant(true)});
        runTask(dialog->handleDelete(dialog->invoice()));
    }
    ASSERT_TRUE(processEventsUntil([&] { return host->navigator()->depth() == depth - 1; }));
    EXPECT_EQ(host->navigator()->topScreen(), screen.data());
    // "a" is removed from the list and the other three stay in order.
    EXPECT_EQ(idsOf(shown()), QStringList({"b", "c", "d"}));
    ASSERT_EQ(audit->actions.size(), 1);
    // The audit entry names the deleted invoice by its display id.
    EXPECT_EQ(audit->actions[0].description, QStringLiteral("Deleted invoice INV-00034"));
}

TEST_F(BillingScreensTest, RecordingAPaymentStoresItAndShowsItInTheDetail)
{
    showBilling();
    InvoiceDetailDialog *detail = openDetail("b");
    fireAndForget(detail->handleRecordPayment(detail->invoice()), QStringLiteral("test"));
    auto *pay = qobject_cast<RecordPaymentDialog *>(host->navigator()->topScreen());
    ASSERT_NE(pay, nullptr);
    // The amount starts at what "b" still owes, 2000 - 500 = 1500, and the method starts at Cash.
    EXPECT_EQ(pay->amountField()->text(), QStringLiteral("1500"));
    EXPECT_EQ(pay->methodBox()->currentValue(), QStringLiteral("Cash"));

    // Refused amounts save nothing.
    pay->amountField()->setText(QStringLiteral("1,000"));
    runTask(pay->handleSave());
    EXPECT_EQ(pay->amountField()->errorText(), QStringLiteral("Enter a valid amount greater than 0"));
    EXPECT_TRUE(billing->payments.isEmpty());

    // A failed save keeps the entries and says why.
    billing->changeFailure = std::make_exception_ptr(std::runtime_error("timeout"));
    pay->amountField()->setText(QStringLiteral(" 250.5 "));
    // The third method in the list, stored below as "Bank Transfer".
    pay->methodBox()->setCurrentIndex(2);
    pay->noteField()->setText(QStringLiteral("  transfer ref 88  "));
    runTask(pay->handleSave());
    EXPECT_EQ(pay->errorText(), QStringLiteral("Unable to record this payment. Please try again."));
    // The entries stay in place and the dialog leaves its saving state, so the same save can be
    // retried.
    EXPECT_FALSE(pay->isSaving());

    billing->changeFailure = nullptr;
    // The retry uses the entries still in the fields from the failed save.
    runTask(pay->handleSave());
    ASSERT_TRUE(processEventsUntil([&] { return host->navigator()->topScreen() == detail; }));
    // The amount and note arrive trimmed: " 250.5 " becomes 250.5 and the note loses its outer
    // blanks.
    EXPECT_EQ(billing->payments.last(),
        (FakeBillingRepository::PaymentCall {
            QStringLiteral("b"), 250.5, QStringLiteral("Bank Transfer"), QStringLiteral("transfer ref 88")}));
    // 500 already paid + 250.5 = 750.5.
    EXPECT_EQ(detail->invoice().paidAmount(), 750.5);
    ASSERT_EQ(audit->actions.size(), 1);
    EXPECT_EQ(
        audit->actions[0].description, QStringLiteral("Recorded a 250.50 Bank Transfer payment on invoice INV-00035"));
}

TEST_F(BillingScreensTest, GenerateReceiptHandsTheLabsReceiptToThePrintOrSaveDialog)
{
    showBilling();
    InvoiceDetailDialog *dialog = openDetail("b");
    // The profile as a screen watching it holds it.
    ProviderWatch<LabProfileState> profile(container, labProfileProvider);
    ASSERT_TRUE(processEventsUntil([&] { return !profile.get()->value().isLoading(); }));
    LabProfile lab;
    lab.labName = QStringLiteral("Sunrise Lab");
    lab.phoneNumber = QStringLiteral("555 0100");
    // Replaces the loaded profile with a name and phone number that the receipt page is then
    // checked for.
    profile.get()->setState(AsyncValue<LabProfile>::data(lab));
    // "Print to File (PDF)" chosen in the print dialog.
    ScriptedPrinting printer;
    // Plays a print dialog whose user chooses printing to a PDF file.
    printer.printTo = ScriptedPrinting::PrintTo::file;
    dialog->receiptButton()->click();
    // The receipt button is enabled again once generation has finished.
    ASSERT_TRUE(processEventsUntil([&] { return dialog->receiptButton()->isEnabled(); }));
    ASSERT_EQ(printer.asked.size(), 1);
    EXPECT_EQ(printer.asked[0].way, ScriptedPrinting::Way::print);
    // The suggested file name is the invoice's display id followed by "_receipt.pdf".
    EXPECT_EQ(printer.asked[0].name, QStringLiteral("INV-00035_receipt.pdf"));
    EXPECT_TRUE(floatingMessage(host->navigator()).isEmpty());
    // When printing to a file, the file holds exactly the PDF bytes that were built.
    EXPECT_EQ(printer.output(), printer.lastPdf()) << "saving keeps the built bytes";
    const std::optional<QStringList> text = pdfPagesText(printer.lastPdf());
    // Text checks run only when pdfPagesText returns text; a null result skips them.
    if (text) {
        const QString page = text->value(0).simplified();
        for (const char *expected : {"Sunrise Lab", "555 0100", "INV-00035", "Rahul Verma", "Due 1500"})
            EXPECT_TRUE(page.contains(QString::fromLatin1(expected))) << expected << " in " << page.toStdString();
    }

    // Printing draws the same pages on the printer.
    printer.printTo = ScriptedPrinting::PrintTo::printer;
    // Removing the file first means the %PDF check below can only pass on output from this run.
    QFile::remove(printer.outputPath());
    runTask(dialog->handleGenerateReceipt(dialog->invoice()));
    ASSERT_TRUE(printer.output().startsWith("%PDF"));
    const std::optional<QStringList> printedText = pdfPagesText(printer.output());
    if (printedText) {
        // "b" was created one day before Mar 7, 2026, so the receipt shows Mar 6, 2026 next to its
        // id.
        EXPECT_TRUE(printedText->value(0).simplified().contains(QStringLiteral("INV-00035 Mar 6, 2026")));
    }

    // Built afresh from the invoice as the list now holds it.
    printer.reply = ScriptedPrinting::Answer::cancel;
    runTask(controller()->setPaymentStatus(QStringLiteral("b"), true));
    dialog->receiptButton()->click();
    // Three requests so far: to file, to the printer, and this cancelled one.
    ASSERT_TRUE(processEventsUntil([&] { return printer.asked.size() == 3 && dialog->receiptButton()->isEnabled(); }));
    EXPECT_TRUE(floatingMessage(host->navigator()).isEmpty()) << "a cancel is not a failure";
    const std::optional<QStringList> paidText = pdfPagesText(printer.lastPdf());
    if (paidText) {
        // After "b" is marked paid, the new receipt shows Paid 2000 and Due 0, so the receipt is
        // built from the current invoice and not from the one the dialog opened with.
        EXPECT_TRUE(paidText->value(0).simplified().contains(QStringLiteral("Paid 2000 Due 0")));
    }

    // A dialog that cannot open: the red message, and the actions back.
    printer.reply = ScriptedPrinting::Answer::fail;
    // A print dialog that fails to open must show the failure message and leave both actions
    // usable.
    runTask(dialog->handleGenerateReceipt(dialog->invoice()));
    EXPECT_EQ(floatingMessage(host->navigator()), QStringLiteral("Unable to generate the receipt right now."));
    EXPECT_EQ(host->navigator()->messenger()->currentKind(), MessageKind::Failure);
    EXPECT_TRUE(dialog->receiptButton()->isEnabled());
    EXPECT_TRUE(dialog->deleteButton()->isEnabled());
}

TEST_F(BillingScreensTest, APatientsBillingSumsTheirInvoicesAndFollowsADeletion)
{
    PatientBillingScreen *screen = openAmelia();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() != PatientBillingScreen::Content::loading; }));
    // Amelia has "a" and "d" on file.
    EXPECT_EQ(screen->headerLine(), QStringLiteral("PT-00012 \u00B7 2 invoices on file"));
    const QList<SummaryStat *> stats = screen->stats();
    ASSERT_EQ(stats.size(), 3);
    // The first stat is billed, 1500 + 0; the second is paid, 0; the third shows its amount in red
    // because 1500 is still due.
    EXPECT_EQ(stats[0]->amountText(), QStringLiteral("1500"));
    EXPECT_EQ(stats[1]->amountText(), QStringLiteral("0"));
    EXPECT_EQ(stats[2]->amountColor(), QColor(0xD9, 0x2D, 0x20));
    EXPECT_EQ(cardsOf(screen), QStringList({"a", "d"}));

    runTask(controller()->deleteInvoice(QStringLiteral("a"), QStringLiteral("INV-00034")));
    runTask(controller()->deleteInvoice(QStringLiteral("d"), QStringLiteral("INV-00041")));
    // With both invoices deleted, the screen switches to its empty state, the header counts 0, and
    // the stats row is removed.
    EXPECT_EQ(screen->content(), PatientBillingScreen::Content::empty);
    EXPECT_EQ(screen->headerLine(), QStringLiteral("PT-00012 \u00B7 0 invoices on file"));
    EXPECT_TRUE(screen->stats().isEmpty());
}

TEST_F(BillingScreensTest, APatientsBillingShowsAndFollowsTheirInvoicesThoughTheListHoldsNoneOfThem)
{
    billing->stored = ameliaBeyondTheFirstPage();
    billing->listLimit = 2;
    PatientBillingScreen *screen = openAmelia();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(processEventsUntil([&] {
        return screen->content() != PatientBillingScreen::Content::loading && !controller()->state().isLoading();
    }));
    // The controller's list holds only "b" and "c"; the patient screen below shows Amelia's "a"
    // and "d" anyway, which it cannot have taken from the list.
    ASSERT_EQ(idsOf(controller()->state().value()), QStringList({"b", "c"}));
    EXPECT_EQ(screen->content(), PatientBillingScreen::Content::invoices);
    EXPECT_EQ(screen->headerLine(), QStringLiteral("PT-00012 \u00B7 2 invoices on file"));
    EXPECT_EQ(cardsOf(screen), QStringList({"a", "d"}));
    ASSERT_EQ(screen->stats().size(), 3);
    EXPECT_EQ(screen->stats()[0]->amountText(), QStringLiteral("1500"));

    // A payment made through the controller: the card and the sums follow.
    runTask(controller()->addPayment(
        QStringLiteral("a"), QStringLiteral("INV-00034"), QStringLiteral("Cash"), std::nullopt, 1500));
    EXPECT_EQ(screen->cardList()->cardsModel()->invoices().first().status(), InvoiceStatus::paid);
    EXPECT_EQ(screen->stats()[1]->amountText(), QStringLiteral("1500"));
    // Nothing is due any more, so the due colour turns green.
    EXPECT_EQ(screen->stats()[2]->amountColor(), QColor(0x12, 0xB7, 0x6A)) << "nothing due";

    // A new invoice saved for another patient stays away; one saved for Amelia comes first.
    controller()->takeSaved(invoice("f", 130, "p40", "Omar Haddad", 40, {{"ESR", 200}}));
    EXPECT_EQ(cardsOf(screen), QStringList({"a", "d"}));
    controller()->takeSaved(invoice("e", 131, "p12", "Amelia Hart", 12, {{"ESR", 200}}));
    // The newly saved invoice goes first, ahead of the invoices already shown.
    EXPECT_EQ(cardsOf(screen), QStringList({"e", "a", "d"}));
    EXPECT_EQ(screen->headerLine(), QStringLiteral("PT-00012 \u00B7 3 invoices on file"));

    // Deleted through the controller: gone.
    runTask(controller()->deleteInvoice(QStringLiteral("a"), QStringLiteral("INV-00034")));
    EXPECT_EQ(cardsOf(screen), QStringList({"e", "d"}));
    // Billed is now "e" 200 + "d" 0 = 200.
    EXPECT_EQ(screen->stats()[0]->amountText(), QStringLiteral("200"));
    // One read in total shows that every change above came from the controller.
    EXPECT_EQ(billing->patientReads, 1) << "the changes came from the controller, not from reads";
}

TEST_F(BillingScreensTest, APatientsBillingReadsAgainWhenTheListIsReadAfreshAndTheNewestReadWins)
{
    // Holds Amelia's first read open, so it is still pending when the list is read afresh.
    Completion<void> first;
    billing->patientGate = first;
    PatientBillingScreen *screen = openAmelia();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !controller()->state().isLoading(); }));
    // The controller has loaded, but the patient screen has not, because it waits on its own read.
    EXPECT_EQ(screen->content(), PatientBillingScreen::Content::loading) << "its own read is still on its way";

    // Meanwhile Amelia's "a" is paid elsewhere and the list is read afresh: a second read, answered
    // at once; the first, answered later, is older and changes nothing.
    billing->stored[0].payments.append(Payment {1500, QStringLiteral("Card"), kNoon, std::nullopt});
    // Without the gate the second read answers at once, before the first.
    billing->patientGate.reset();
    container.invalidate(billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == PatientBillingScreen::Content::invoices; }));
    EXPECT_EQ(billing->patientReads, 2);
    // The second read shows the 1500 payment.
    EXPECT_EQ(screen->stats()[1]->amountText(), QStringLiteral("1500"));
    // The older first read now answers; the two rounds of events let it arrive, and the paid sum
    // must stay at 1500.
    first.setValue();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->stats()[1]->amountText(), QStringLiteral("1500"));

    // A failed read says so; the list's "Try again" reads again and the invoices come back.
    const struct
    {
        const char *what;
        std::exception_ptr failure;
        QString message;
    } failures[] = {
        {"a billing failure says its own", std::make_exception_ptr(BillingFailure(billing_failure::kLoad)),
            billing_failure::kLoad},
        {"any other the screen's", std::make_exception_ptr(std::runtime_error("socket closed")),
            QStringLiteral("Unable to load this patient's billing right now.")},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        billing->loadFailure = f.failure;
        // A reload of the controller also makes the patient screen read again, so that read fails
        // too.
        controller()->reload();
        ASSERT_TRUE(processEventsUntil([&] { return screen->content() == PatientBillingScreen::Content::error; }));
        EXPECT_EQ(screen->errorText(), f.message);
        billing->loadFailure = nullptr;
        // The second reload runs without a failure and must bring back "a" and "d".
        controller()->reload();
        ASSERT_TRUE(processEventsUntil([&] { return screen->content() == PatientBillingScreen::Content::invoices; }));
        EXPECT_EQ(cardsOf(screen), QStringList({"a", "d"}));
    }
}

TEST_F(BillingScreensTest, APatientsBillingTakesChangesMadeWhileItsReadIsOnItsWay)
{
    billing->stored = ameliaBeyondTheFirstPage();
    billing->listLimit = 2;
    Completion<void> gate;
    // The gate holds the patient's read until the two changes below have been made.
    billing->patientGate = gate;
    PatientBillingScreen *screen = openAmelia();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !controller()->state().isLoading(); }));
    // The read took the invoices as they stood; a payment and a deletion land before it answers.
    runTask(controller()->addPayment(
        QStringLiteral("a"), QStringLiteral("INV-00034"), QStringLiteral("Cash"), std::nullopt, 400));
    // Both changes are made through the controller while the read is still held.
    runTask(controller()->deleteInvoice(QStringLiteral("d"), QStringLiteral("INV-00041")));
    gate.setValue();
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() != PatientBillingScreen::Content::loading; }));
    // The read's answer must not undo the changes: "d" stays deleted and "a" keeps its 400
    // payment.
    EXPECT_EQ(cardsOf(screen), QStringList({"a"}));
    EXPECT_EQ(screen->stats()[1]->amountText(), QStringLiteral("400"));
}

TEST_F(BillingScreensTest, APatientsBillingClosedWhileItsReadIsOnItsWayIsLeftAlone)
{
    Completion<void> gate;
    billing->patientGate = gate;
    // A QPointer, so the test can see when the screen has been destroyed.
    QPointer<PatientBillingScreen> screen = openAmelia();
    ASSERT_TRUE(screen);
    host->navigator()->pop();
    ASSERT_TRUE(processEventsUntil([&] {
        // Popping schedules the deletion of the screen; delivering DeferredDelete events destroys
        // it so that the pointer clears.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !screen;
    }));
    // Releasing the read after the screen is gone must not reach it; the count stays at the single
    // read.
    gate.setValue();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(billing->patientReads, 1);
    // The controller goes on without it.
    runTask(controller()->deleteInvoice(QStringLiteral("a"), QStringLiteral("INV-00034")));
    // The controller still deletes through the repository after the screen that read through it
    // has closed.
    EXPECT_EQ(billing->deleted, QStringList({"a"}));
}

} // namespace
} // namespace billing_screens_test
} // namespace quorvel::test

// The billing screens: the filters, the invoice card and its "Paid" switch, the detail dialog
// (following the list, closing when its invoice goes, deleting after a confirmation, generating
// the receipt), recording a payment, and a patient's billing with its sums.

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

namespace quorvel::test {
namespace {

const QDateTime kNoon(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);

Invoice invoice(const char *id, qint64 number, const char *patientId, const char *name, qint64 patientNumber,
    QList<std::pair<const char *, double>> lines, QList<double> paid = {}, int daysAgo = 0)
{
    Invoice i;
    i.id = QString::fromLatin1(id);
    i.invoiceNumber = number;
    i.patientId = QString::fromLatin1(patientId);
    i.patientName = QString::fromUtf8(name);
    i.patientDisplayId = QStringLiteral("PT-%1").arg(patientNumber, 5, 10, QLatin1Char('0'));
    i.createdAt = kNoon.addDays(-daysAgo);
    for (const auto &[test, amount] : lines)
        i.invoiceItems.append(InvoiceItem {QString::fromUtf8(test), amount});
    for (double amount : paid)
        i.payments.append(Payment {amount, QStringLiteral("Cash"), kNoon, std::nullopt});
    return i;
}

// Unpaid, part paid, paid, and one without lines (a total of 0: unpaid).
QList<Invoice> labInvoices()
{
    return {
        invoice("a", 34, "p12", "Amelia Hart", 12, {{"Complete Blood Count", 1500}}),
        invoice("b", 35, "p7", "Rahul Verma", 7, {{"Lipid Profile", 1200}, {"HbA1c", 800}}, {500}, 1),
        invoice("c", 120, "p9", "Sofia Lind", 9, {{"Thyroid Panel", 2500}}, {2500}, 2),
        invoice("d", 41, "p12", "Amelia Hart", 12, {}, {}, 3),
    };
}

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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(BillingScreen::applyFilters(labInvoices(), c.query, c.status)), c.expected);
    }
}

TEST(InvoiceCardText, SaysWhatIsDueAndHowManyItems)
{
    const QList<Invoice> invoices = labInvoices();
    EXPECT_EQ(invoiceDueText(invoices[0]), QStringLiteral("Due 1500"));
    EXPECT_EQ(invoiceDueText(invoices[1]), QStringLiteral("Due 1500"));
    EXPECT_EQ(invoiceDueText(invoices[2]), QStringLiteral("Fully paid"));
    EXPECT_EQ(invoiceDueText(invoices[3]), QStringLiteral("Fully paid")) << "nothing due on a total of 0";
    const QString date = formatDisplayDate(kNoon);
    EXPECT_EQ(invoiceDateLine(invoices[0]), date + QStringLiteral(" \u00B7 1 item"));
    EXPECT_EQ(invoiceDateLine(invoices[1]).section(QStringLiteral(" \u00B7 "), 1), QStringLiteral("2 items"));
    EXPECT_EQ(invoiceDateLine(invoices[3]).section(QStringLiteral(" \u00B7 "), 1), QStringLiteral("0 items"));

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
        EXPECT_EQ(error, message ? std::optional(QString::fromLatin1(message)) : std::nullopt);
    }
    EXPECT_EQ(RecordPaymentDialog::initialAmountText(1500), QStringLiteral("1500"));
    EXPECT_EQ(RecordPaymentDialog::initialAmountText(12.5), QStringLiteral("12.50"));
}

TEST(PatientBillingSums, SelectByPatientIdNewestFirstAndCountOverpaymentOnlyAsPaid)
{
    QList<Invoice> invoices = labInvoices();
    invoices.append(invoice("e", 50, "p12", "Amelia Hart", 12, {{"Vitamin D", 1000}}, {1200}, 5));
    const PatientBillingSummary summary = PatientBillingSummary::of(invoices, QStringLiteral("p12"));
    EXPECT_EQ(idsOf(summary.invoices), QStringList({"a", "d", "e"}));
    EXPECT_EQ(summary.totalBilled, 2500);
    EXPECT_EQ(summary.totalPaid, 1200);
    EXPECT_EQ(summary.totalDue, 1500) << "the overpaid invoice adds nothing due";
}

// ---- the screens -----------------------------------------------------------------------------------

class BillingScreensTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        billing->stored = labInvoices();
        useFinance(container, billing, expenses, audit);
    }
    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    BillingScreen *showBilling(int width = 1000)
    {
        host = std::make_unique<NavigatorWindow>(QSize(width, 900));
        screen = new BillingScreen(container);
        host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([this] { return screen->content() != BillingScreen::Content::loading; }));
        return screen;
    }

    std::shared_ptr<BillingController> controller() { return container.read(billingControllerProvider); }
    QList<Invoice> shown() const { return screen->cardList()->cardsModel()->invoices(); }
    int rowOf(const char *id) const { return int(idsOf(shown()).indexOf(QString::fromLatin1(id))); }

    void clickSwitch(int row, bool twice = false)
    {
        InvoiceCardList *list = screen->cardList();
        const QPoint at = list->rowActions()->buttonRectsOf(row).value(0).center();
        if (twice)
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    InvoiceDetailDialog *openDetail(const char *id)
    {
        fireAndForget(showInvoiceDetailDialog(container, screen, QString::fromLatin1(id)), QStringLiteral("test"));
        auto *dialog = qobject_cast<InvoiceDetailDialog *>(host->navigator()->topScreen());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    AppContainer container;
    std::shared_ptr<FakeBillingRepository> billing = std::make_shared<FakeBillingRepository>();
    std::shared_ptr<FakeExpenseRepository> expenses = std::make_shared<FakeExpenseRepository>();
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
    container.invalidate(billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::list; }));
    screen->filterBar()->setStatus(InvoiceStatus::paid);
    // Nothing shown matches at once; the lab's list is searched after the pause.
    EXPECT_EQ(screen->content(), BillingScreen::Content::loading);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::noResults; }));
    EXPECT_TRUE(screen->filterBar()->isVisible());
    EXPECT_EQ(screen->filterBar()->status(), InvoiceStatus::paid);

    // The last invoice gone: the empty panel alone, whatever the filters.
    billing->stored.clear();
    container.invalidate(billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::empty; }));
    EXPECT_FALSE(screen->filterBar()->isVisible());
}

TEST_F(BillingScreensTest, AFailedLoadShowsItsSentenceAndTryAgainLoadsAfresh)
{
    billing->loadFailure = std::make_exception_ptr(BillingFailure(billing_failure::kLoad));
    showBilling();
    ASSERT_EQ(screen->content(), BillingScreen::Content::error);
    EXPECT_EQ(screen->errorState()->message(), billing_failure::kLoad);
    billing->loadFailure = nullptr;
    screen->errorState()->retryButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::list; }));
    EXPECT_EQ(billing->loads, 2);
}

TEST_F(BillingScreensTest, ThePaidSwitchMarksTheInvoiceOnceEvenWhenTappedAgainWhileItRuns)
{
    showBilling();
    Completion<void> gate;
    billing->changeGate = gate;
    clickSwitch(rowOf("b"));
    clickSwitch(rowOf("b")); // before the first change completed
    clickSwitch(rowOf("b"), true); // and a double click
    EXPECT_EQ(billing->statusChanges.size(), 1);
    EXPECT_TRUE(screen->cardList()->isToggling(QStringLiteral("b")));
    gate.setValue();
    ASSERT_TRUE(processEventsUntil([&] { return !screen->cardList()->isToggling(QStringLiteral("b")); }));
    const Invoice b = shown().at(rowOf("b"));
    EXPECT_EQ(b.status(), InvoiceStatus::paid);
    ASSERT_EQ(b.payments.size(), 2);
    EXPECT_EQ(b.payments.first().amount, 1500) << "one Cash payment of what was due";
    EXPECT_EQ(billing->statusChanges, (QList<FakeBillingRepository::StatusChange> {{QStringLiteral("b"), true}}));
    EXPECT_TRUE(audit->actions.isEmpty()) << "a change of payment status writes no audit entry";

    // Off again: every payment goes.
    billing->changeGate.reset();
    clickSwitch(rowOf("b"));
    ASSERT_TRUE(processEventsUntil([&] { return shown().at(rowOf("b")).payments.isEmpty(); }));
}

TEST_F(BillingScreensTest, AFailedSwitchTellsWhyAndLeavesTheCard)
{
    showBilling();
    billing->changeFailure = std::make_exception_ptr(std::runtime_error("socket closed"));
    clickSwitch(rowOf("a"));
    ASSERT_TRUE(processEventsUntil([&] { return !floatingMessage(host->navigator()).isEmpty(); }));
    EXPECT_EQ(floatingMessage(host->navigator()),
        QStringLiteral("Unable to update this invoice's payment status right now."));
    EXPECT_EQ(host->navigator()->messenger()->currentKind(), MessageKind::Failure);
    EXPECT_EQ(shown().at(rowOf("a")).status(), InvoiceStatus::unpaid);
}

TEST_F(BillingScreensTest, ATapOnACardOpensItsDetailWhichFollowsTheList)
{
    showBilling();
    InvoiceCardList *list = screen->cardList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cardRect(rowOf("b")).topLeft() + QPoint(30, 20));
    auto *dialog = qobject_cast<InvoiceDetailDialog *>(host->navigator()->topScreen());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->invoiceId(), QStringLiteral("b"));
    ASSERT_NE(dialog->recordPaymentButton(), nullptr) << "something is due";

    // Paid from the card beneath: the dialog shows it and offers no payment any more.
    fireAndForget(controller()->setPaymentStatus(QStringLiteral("b"), true), QStringLiteral("test"));
    ASSERT_TRUE(processEventsUntil([&] { return dialog->recordPaymentButton() == nullptr; }));
    EXPECT_EQ(dialog->invoice()->status(), InvoiceStatus::paid);
}

TEST_F(BillingScreensTest, TheDetailClosesItselfOnceWhenItsInvoiceLeavesTheList)
{
    showBilling();
    QPointer<InvoiceDetailDialog> dialog = openDetail("c");
    const int depth = host->navigator()->depth();
    billing->stored.removeAt(2);
    container.invalidate(billingControllerProvider); // the screen reloads the list without it
    ASSERT_TRUE(processEventsUntil([&] { return host->navigator()->depth() == depth - 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(host->navigator()->topScreen(), screen.data()) << "only the dialog closed";
}

TEST_F(BillingScreensTest, DeletingAsksFirstAndClosesOnlyTheDialog)
{
    showBilling();
    InvoiceDetailDialog *dialog = openDetail("a");
    {
        PreAnsweredDialogs answers({QVariant(false)});
        runTask(dialog->handleDelete(*dialog->invoice()));
        EXPECT_EQ(answers.answered(), QStringList({"Delete invoice?"}));
    }
    {
        PreAnsweredDialogs dismissed({std::nullopt});
        runTask(dialog->handleDelete(*dialog->invoice()));
    }
    EXPECT_TRUE(billing->deleted.isEmpty());
    EXPECT_EQ(host->navigator()->topScreen(), dialog);

    // A failure keeps the dialog usable and says so.
    billing->changeFailure = std::make_exception_ptr(std::runtime_error("disk"));
    {
        PreAnsweredDialogs yes({QVariant(true)});
        runTask(dialog->handleDelete(*dialog->invoice()));
    }
    EXPECT_EQ(floatingMessage(host->navigator()), QStringLiteral("Unable to delete this invoice."));
    EXPECT_TRUE(dialog->deleteButton()->isEnabled());

    billing->changeFailure = nullptr;
    const int depth = host->navigator()->depth();
    {
        PreAnsweredDialogs yes({QVariant(true)});
        runTask(dialog->handleDelete(*dialog->invoice()));
    }
    ASSERT_TRUE(processEventsUntil([&] { return host->navigator()->depth() == depth - 1; }));
    EXPECT_EQ(host->navigator()->topScreen(), screen.data());
    EXPECT_EQ(idsOf(shown()), QStringList({"b", "c", "d"}));
    ASSERT_EQ(audit->actions.size(), 1);
    EXPECT_EQ(audit->actions[0].description, QStringLiteral("Deleted invoice INV-00034"));
}

TEST_F(BillingScreensTest, RecordingAPaymentStoresItAndShowsItInTheDetail)
{
    showBilling();
    InvoiceDetailDialog *detail = openDetail("b");
    fireAndForget(detail->handleRecordPayment(*detail->invoice()), QStringLiteral("test"));
    auto *pay = qobject_cast<RecordPaymentDialog *>(host->navigator()->topScreen());
    ASSERT_NE(pay, nullptr);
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
    pay->methodBox()->setCurrentIndex(2);
    pay->noteField()->setText(QStringLiteral("  transfer ref 88  "));
    runTask(pay->handleSave());
    EXPECT_EQ(pay->errorText(), QStringLiteral("Unable to record this payment. Please try again."));
    EXPECT_FALSE(pay->isSaving());

    billing->changeFailure = nullptr;
    runTask(pay->handleSave());
    ASSERT_TRUE(processEventsUntil([&] { return host->navigator()->topScreen() == detail; }));
    EXPECT_EQ(billing->payments.last(),
        (FakeBillingRepository::PaymentCall {
            QStringLiteral("b"), 250.5, QStringLiteral("Bank Transfer"), QStringLiteral("transfer ref 88")}));
    EXPECT_EQ(detail->invoice()->paidAmount(), 750.5);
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
    profile.get()->setState(AsyncValue<LabProfile>::data(lab));
    // "Print to File (PDF)" chosen in the print dialog.
    ScriptedPrinting printer;
    printer.printTo = ScriptedPrinting::PrintTo::file;
    dialog->receiptButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return dialog->receiptButton()->isEnabled(); }));
    ASSERT_EQ(printer.asked.size(), 1);
    EXPECT_EQ(printer.asked[0].way, ScriptedPrinting::Way::print);
    EXPECT_EQ(printer.asked[0].name, QStringLiteral("INV-00035_receipt.pdf"));
    EXPECT_TRUE(floatingMessage(host->navigator()).isEmpty());
    EXPECT_EQ(printer.output(), printer.lastPdf()) << "saving keeps the built bytes";
    const std::optional<QStringList> text = pdfPagesText(printer.lastPdf());
    if (text) {
        const QString page = text->value(0).simplified();
        for (const char *expected : {"Sunrise Lab", "555 0100", "INV-00035", "Rahul Verma", "Due 1500"})
            EXPECT_TRUE(page.contains(QString::fromLatin1(expected))) << expected << " in " << page.toStdString();
    }

    // Printing draws the same pages on the printer.
    printer.printTo = ScriptedPrinting::PrintTo::printer;
    QFile::remove(printer.outputPath());
    runTask(dialog->handleGenerateReceipt(*dialog->invoice()));
    ASSERT_TRUE(printer.output().startsWith("%PDF"));
    const std::optional<QStringList> printedText = pdfPagesText(printer.output());
    if (printedText) {
        EXPECT_TRUE(printedText->value(0).simplified().contains(QStringLiteral("INV-00035 Mar 6, 2026")));
    }

    // Built afresh from the invoice as the list now holds it.
    printer.reply = ScriptedPrinting::Answer::cancel;
    runTask(controller()->setPaymentStatus(QStringLiteral("b"), true));
    dialog->receiptButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return printer.asked.size() == 3 && dialog->receiptButton()->isEnabled(); }));
    EXPECT_TRUE(floatingMessage(host->navigator()).isEmpty()) << "a cancel is not a failure";
    const std::optional<QStringList> paidText = pdfPagesText(printer.lastPdf());
    if (paidText) {
        EXPECT_TRUE(paidText->value(0).simplified().contains(QStringLiteral("Paid 2000 Due 0")));
    }

    // A dialog that cannot open: the red message, and the actions back.
    printer.reply = ScriptedPrinting::Answer::fail;
    runTask(dialog->handleGenerateReceipt(*dialog->invoice()));
    EXPECT_EQ(floatingMessage(host->navigator()), QStringLiteral("Unable to generate the receipt right now."));
    EXPECT_EQ(host->navigator()->messenger()->currentKind(), MessageKind::Failure);
    EXPECT_TRUE(dialog->receiptButton()->isEnabled());
    EXPECT_TRUE(dialog->deleteButton()->isEnabled());
}

TEST_F(BillingScreensTest, APatientsBillingSumsTheirInvoicesAndFollowsADeletion)
{
    host = std::make_unique<NavigatorWindow>(QSize(1000, 900));
    Patient patient;
    patient.id = QStringLiteral("p12");
    patient.fullName = QStringLiteral("Amelia Hart");
    patient.patientNumber = 12;
    openPatientBilling(host->navigator()->topScreen(), container, patient);
    auto *screen = qobject_cast<PatientBillingScreen *>(host->navigator()->topScreen());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() != PatientBillingScreen::Content::loading; }));
    EXPECT_EQ(screen->headerLine(), QStringLiteral("PT-00012 \u00B7 2 invoices on file"));
    const QList<SummaryStat *> stats = screen->stats();
    ASSERT_EQ(stats.size(), 3);
    EXPECT_EQ(stats[0]->amountText(), QStringLiteral("1500"));
    EXPECT_EQ(stats[1]->amountText(), QStringLiteral("0"));
    EXPECT_EQ(stats[2]->amountColor(), QColor(0xD9, 0x2D, 0x20));
    EXPECT_EQ(idsOf(screen->cardList()->cardsModel()->invoices()), QStringList({"a", "d"}));

    runTask(controller()->deleteInvoice(QStringLiteral("a"), QStringLiteral("INV-00034")));
    runTask(controller()->deleteInvoice(QStringLiteral("d"), QStringLiteral("INV-00041")));
    EXPECT_EQ(screen->content(), PatientBillingScreen::Content::empty);
    EXPECT_EQ(screen->headerLine(), QStringLiteral("PT-00012 \u00B7 0 invoices on file"));
    EXPECT_TRUE(screen->stats().isEmpty());
}

} // namespace
} // namespace quorvel::test

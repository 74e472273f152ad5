// The expenses controller and the financial sheet over repositories in memory and the fake
// clock: the audit entries, the summary's states (the invoice failure winning), the period
// pills, deleting an expense after a confirmation, and the add-expense dialog's checks.

#include "core/async/clock.h"
#include "core/di/clock_provider.h"
#include "core/utils/date_time.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/list_states.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/summary_card.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/expenses/presentation/add_expense_dialog.h"
#include "features/expenses/presentation/financial_sheet_screen.h"
#include "support/fake_finance_repositories.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace quorvel::test {
namespace {

// The clock stands at 14:05:09 local time on 7 March 2026.
const QDateTime kNow = QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9, 400), Qt::LocalTime);

Expense expense(const char *id, double amount, const char *category, std::optional<QString> note, QDateTime spent)
{
    // Builds an Expense directly, for seeding the fake repository's stored list.
    return Expense {QString::fromLatin1(id), amount, QString::fromUtf8(category), std::move(note), std::move(spent)};
}

Invoice paidToday(double total, double paid)
{
    // Invoice i1, number 42, is created an hour before kNow with a single item of `total`.
    Invoice i;
    i.id = QStringLiteral("i1");
    i.invoiceNumber = 42;
    i.patientName = QStringLiteral("Amelia Hart");
    i.createdAt = kNow.addSecs(-3600);
    i.invoiceItems = {InvoiceItem {QStringLiteral("CBC"), total}};
    // A payment is added only when `paid` is positive, one minute before kNow. For example,
    // paidToday(1500, 1000) gives Received 1000 and Pending 500 on the summary.
    if (paid > 0)
        i.payments = {Payment {paid, QStringLiteral("Card"), kNow.addSecs(-60), std::nullopt}};
    return i;
}

class FinanceTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The clock is overridden before useFinance registers the repositories, so nothing in the
        // container can read the real clock first.
        container.overrideWithValue<Clock>(clockProvider, clock);
        useFinance(container, billing, expenses, audit);
    }
    void TearDown() override
    {
        // The window and the screens it holds are released before the base fixture's own teardown
        // runs.
        host.reset();
        UiTest::TearDown();
    }

    FinancialSheetScreen *showSheet()
    {
        // Each call makes a new 1100x900 window and pushes the sheet as a page with no transition.
        // It then waits until content is no longer loading, which can be either summary or error,
        // so callers check which one they got.
        host = std::make_unique<NavigatorWindow>(QSize(1100, 900));
        sheet = new FinancialSheetScreen(container);
        host->navigator()->push(sheet, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([this] { return sheet->content() != FinancialSheetScreen::Content::loading; }));
        return sheet;
    }
    QStringList cardValues() const
    {
        QStringList values;
        // Each card becomes "label=value", kept in the cards' order, so whole-list comparisons
        // also check that order.
        for (SummaryCard *card : sheet->summaryCards()->cards())
            values << card->label() + QLatin1Char('=') + card->value();
        return values;
    }
    QStringList auditLines() const
    {
        QStringList out;
        // The format is "action entityId: description". A missing entityId leaves nothing between
        // the action and the colon.
        for (const AuditAction &a : audit->actions)
            out << a.action + QLatin1Char(' ') + a.entityId.value_or(QString()) + QStringLiteral(": ") + a.description;
        return out;
    }

    AppContainer container;
    // The same instant as kNow, held in UTC.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kNow.toUTC());
    std::shared_ptr<FakeBillingRepository> billing = std::make_shared<FakeBillingRepository>();
    std::shared_ptr<FakeExpenseRepository> expenses = std::make_shared<FakeExpenseRepository>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::unique_ptr<NavigatorWindow> host;
    // A QPointer becomes null if the screen is destroyed, so `sheet` never dangles after
    // host.reset().
    QPointer<FinancialSheetScreen> sheet;
};

// ---- the controller ------------------------------------------------------------------------------

TEST_F(FinanceTest, TheControllerPutsANewExpenseFirstAndRecordsEachChange)
{
    expenses->stored = {expense("e1", 1500, "Rent", std::nullopt, kNow)};
    ProviderWatch<ExpensesController> watch(container, expensesControllerProvider);
    auto controller = watch.get();
    // Waits until the controller's first load has produced a value.
    ASSERT_TRUE(processEventsUntil([&] { return controller->state().hasValue(); }));

    // Dated last year, it still comes first: the sheet sorts by date.
    runTask(
        controller->createExpense(ExpenseFormData {12.5, QStringLiteral("Travel"), std::nullopt, kNow.addYears(-1)}));
    // The controller's list now holds the seeded Rent and the new Travel.
    ASSERT_EQ(controller->state().value().size(), 2);
    EXPECT_EQ(controller->state().value().first().category, QStringLiteral("Travel"));
    runTask(controller->deleteExpense(QStringLiteral("e1")));
    // "elsewhere" is not in the list, but the delete is still passed through to storage.
    runTask(controller->deleteExpense(QStringLiteral("elsewhere")));
    EXPECT_EQ(expenses->deleted, QStringList({"e1", "elsewhere"})) << "deleted in storage even when not listed";
    // Audit entries are written asynchronously, so the test waits until all three have arrived.
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 3; }));
    // A fractional amount is written with two decimals ("12.50") and a whole one without ("1500").
    // The unlisted id has no known amount or category, so it gets the generic sentence. new-1 is
    // the id the fake gave the created expense.
    EXPECT_EQ(auditLines(),
        QStringList({"expense.created new-1: Recorded a 12.50 expense (Travel)",
            "expense.deleted e1: Deleted a 1500 expense (Rent)", "expense.deleted elsewhere: Deleted an expense"}));

    // A failure changes nothing and records nothing.
    expenses->changeFailure = std::make_exception_ptr(ExpenseFailure(expense_failure::kDelete));
    // The failure reaches the caller as ExpenseFailure. The list keeps its one entry (new-1) and
    // no audit entry is added.
    EXPECT_THROW(runTask(controller->deleteExpense(QStringLiteral("new-1"))), ExpenseFailure);
    EXPECT_EQ(controller->state().value().size(), 1);
    EXPECT_EQ(audit->actions.size(), 3);
}

// ---- the summary's states --------------------------------------------------------------------------

TEST_F(FinanceTest, TheInvoiceFailureWinsWhenBothListsFail)
{
    billing->loadFailure = std::make_exception_ptr(BillingFailure(billing_failure::kLoad));
    expenses->loadFailure = std::make_exception_ptr(ExpenseFailure(expense_failure::kLoad));
    showSheet();
    ASSERT_EQ(sheet->content(), FinancialSheetScreen::Content::error);
    // With both loads failing, the invoice failure's message is the one shown.
    EXPECT_EQ(sheet->errorState()->message(), billing_failure::kLoad);

    // "Try again" loads the failed lists again; the expense failure now shows.
    billing->loadFailure = nullptr;
    sheet->errorState()->retryButton()->click();
    // The retry reloads asynchronously. errorState() is checked for null before use, because the
    // error view may not exist while loading.
    ASSERT_TRUE(processEventsUntil(
        [&] { return sheet->errorState() && sheet->errorState()->message() == expense_failure::kLoad; }));
    expenses->loadFailure = nullptr;
    sheet->errorState()->retryButton()->click();
    // With both failures cleared, the retry reaches the summary.
    ASSERT_TRUE(processEventsUntil([&] { return sheet->content() == FinancialSheetScreen::Content::summary; }));
}

TEST_F(FinanceTest, AnyOtherFailureShowsTheSheetsOwnSentence)
{
    // The error is not an ExpenseFailure, so the sheet shows its own generic sentence instead of
    // the error text.
    expenses->loadFailure = std::make_exception_ptr(std::runtime_error("wire cut"));
    showSheet();
    ASSERT_EQ(sheet->content(), FinancialSheetScreen::Content::error);
    EXPECT_EQ(sheet->errorState()->message(), QStringLiteral("Unable to load the Financial Sheet right now."));
}

TEST_F(FinanceTest, TheFiguresFollowTheListsAndThePeriod)
{
    billing->stored = {paidToday(1500, 1000)};
    // e1 (3000, two minutes ago) is today. e2 (200, three days back) is outside the Today period,
    // so Expenses is 3000 alone.
    expenses->stored = {expense("e1", 3000, "Rent", QStringLiteral("   "), kNow.addSecs(-120)),
        expense("e2", 200, "Travel", QStringLiteral("taxi"), kNow.addDays(-3))};
    showSheet();
    ASSERT_EQ(sheet->content(), FinancialSheetScreen::Content::summary);
    // Pending is 1500 total minus 1000 received, giving 500. Net Revenue comes out at -2000 with
    // Expenses at 3000.
    EXPECT_EQ(cardValues(),
        QStringList({"Total Sales / Revenue=1500", "Tests / Sales=1", "Received=1000", "Pending=500", "Expenses=3000",
            "Net Revenue=-2000"}));
    EXPECT_EQ(sheet->summaryCards()->netRevenueColor(), QColor(0xD9, 0x2D, 0x20));
    const HistoryRow rent = sheet->expensePanel()->view()->rowsModel()->historyRow(0);
    // e1's note is only blanks, so the subtitle is the date alone, with no separator after it.
    EXPECT_EQ(rent.subtitle, formatDisplayDateTime(kNow.addSecs(-120))) << "a blank note adds no separator";
    // Expense amounts are shown with a minus sign.
    EXPECT_EQ(rent.amount, QStringLiteral("-3000"));
    // The title joins the patient name and the invoice number, padded to five digits, with a
    // middle dot.
    EXPECT_EQ(sheet->transactionPanel()->view()->rowsModel()->historyRow(0).title,
        QStringLiteral("Amelia Hart \u00B7 INV-00042"));

    // 7 March 2026 is a Saturday, so the week starts on Monday 2 March. e2, on 4 March, joins:
    // 3000 + 200 = 3200.
    sheet->filterBar()->pill(FinancialFilterPeriod::week)->click(); // Saturday: Monday 2 March on
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Expenses=3200")); }));
    EXPECT_TRUE(sheet->filterBar()->pill(FinancialFilterPeriod::week)->isSelected());

    // An expense added from the sheet shows at once.
    runTask(container.read(expensesControllerProvider)
                ->createExpense(ExpenseFormData {800, QStringLiteral("Utilities"), std::nullopt, kNow}));
    // Created through the controller, the 800 reaches the summary without a reload: 3200 + 800 =
    // 4000.
    EXPECT_TRUE(cardValues().contains(QStringLiteral("Expenses=4000")));
    EXPECT_EQ(sheet->summaryCards()->netRevenueColor(), QColor(0xD9, 0x2D, 0x20));
}

TEST_F(FinanceTest, TheDayChangesWhenTheSummaryIsComputedAgainAfterMidnight)
{
    // The expense is at 23:59:59 local time on kNow's day.
    expenses->stored = {expense("late", 100, "Rent", std::nullopt, QDateTime(kNow.date(), QTime(23, 59, 59)))};
    showSheet();
    EXPECT_TRUE(cardValues().contains(QStringLiteral("Expenses=100")));
    // Ten hours on from 14:05:09 is 00:05:09 the next day.
    clock->advance(std::chrono::hours(10)); // past midnight
    // Moving the clock alone does not change the figures.
    EXPECT_TRUE(cardValues().contains(QStringLiteral("Expenses=100"))) << "kept until computed again";
    // recompute takes today's span from the clock again. The new day does not contain the 23:59:59
    // expense, so Expenses drops to 0.
    container.read(financialSummaryProvider)->recompute();
    // The new day's invoices are read first.
    EXPECT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Expenses=0")); }));
}

TEST_F(FinanceTest, TheCustomPillNamesItsRange)
{
    using P = FinancialFilterPeriod;
    const QDateTime first(QDate(2026, 3, 7), QTime(9, 30), Qt::LocalTime);
    const QDateTime later(QDate(2026, 3, 9), QTime(0, 0), Qt::LocalTime);
    const QString seventh = formatDisplayDate(first);
    // The plain label appears when there is no range, and when the period is not custom even
    // though a range exists.
    EXPECT_EQ(customPeriodLabel(P::custom, std::nullopt), QStringLiteral("Custom"));
    EXPECT_EQ(customPeriodLabel(P::today, FinancialCustomRange {first, later}), QStringLiteral("Custom"));
    // A range inside one day is named by that single date.
    EXPECT_EQ(customPeriodLabel(P::custom, FinancialCustomRange {first, first.addSecs(3600)}), seventh);
    EXPECT_EQ(customPeriodLabel(P::custom, FinancialCustomRange {first, later}),
        seventh + QStringLiteral(" - ") + formatDisplayDate(later));
}

TEST_F(FinanceTest, ChoosingACustomRangeTakesBothDaysAndCancellingChangesNothing)
{
    showSheet();
    FinancialDateFilterBar *bar = sheet->filterBar();
    {
        // Each PreAnsweredDialogs answers the next dialogs shown, in order. Here nullopt cancels
        // the first date picker, so the period stays at Today.
        PreAnsweredDialogs cancelled({std::nullopt});
        runTask(bar->pickCustomRange());
    }
    EXPECT_TRUE(bar->pill(FinancialFilterPeriod::today)->isSelected());
    {
        // The two answers are the first and last days. answered() lists the titles of the dialogs
        // that were shown.
        PreAnsweredDialogs picked({QVariant(QDate(2026, 3, 2)), QVariant(QDate(2026, 3, 4))});
        runTask(bar->pickCustomRange());
        EXPECT_EQ(picked.answered(), QStringList({"Select date", "Select date"}));
    }
    EXPECT_TRUE(bar->pill(FinancialFilterPeriod::custom)->isSelected());
    EXPECT_EQ(bar->pill(FinancialFilterPeriod::custom)->text(),
        formatDisplayDate(QDateTime(QDate(2026, 3, 2), QTime(0, 0))) + QStringLiteral(" - ")
            + formatDisplayDate(QDateTime(QDate(2026, 3, 4), QTime(0, 0))));
    const DateSpan span = container.read(financialSummaryProvider)->span();
    // The span starts at local midnight of the first day picked.
    EXPECT_EQ(span.start, QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime));
    // The end is exclusive: local midnight after the last day, so 4 March 00:00 + 86400 s = 5
    // March 00:00.
    EXPECT_EQ(span.end, QDateTime(QDate(2026, 3, 4), QTime(0, 0), Qt::LocalTime).addSecs(86400));

    // Today and back keeps the stored range.
    bar->pill(FinancialFilterPeriod::today)->click();
    // After switching back to Today the pill shows its plain label, but the chosen range is still
    // stored in the provider.
    EXPECT_EQ(bar->pill(FinancialFilterPeriod::custom)->text(), QStringLiteral("Custom"));
    EXPECT_TRUE(container.read(financialCustomRangeProvider)->value().has_value());
}

// Each range picked reads its span's figures once: not the span of the period before as well,
// whether the sheet stood at another period or at a custom range already.
TEST_F(FinanceTest, EachRangePickedReadsItsFiguresOnce)
{
    showSheet();
    FinancialDateFilterBar *bar = sheet->filterBar();
    const std::shared_ptr<FinancialSummaryNotifier> summary = container.read(financialSummaryProvider);
    // The first pick is made while the sheet is at Today, the second while it already shows a
    // custom range.
    const struct
    {
        const char *from;
        QDate first;
        QDate last;
    } picks[] = {
        {"today", QDate(2026, 3, 2), QDate(2026, 3, 4)},
        {"a custom range", QDate(2026, 2, 1), QDate(2026, 2, 28)},
    };
    for (const auto &pick : picks) {
        SCOPED_TRACE(pick.from);
        // Waits until the previous load has finished, so the read count below starts from a quiet
        // state.
        ASSERT_TRUE(processEventsUntil([&] { return !summary->state().isLoading(); }));
        const int reads = billing->loads;
        PreAnsweredDialogs picked({QVariant(pick.first), QVariant(pick.last)});
        runTask(bar->pickCustomRange());
        ASSERT_TRUE(processEventsUntil([&] { return !summary->state().isLoading(); }));
        EXPECT_EQ(summary->span().start, QDateTime(pick.first, QTime(0, 0), Qt::LocalTime));
        // Exactly one billing load per pick: the new span's, with no extra load for the span
        // before.
        EXPECT_EQ(billing->loads - reads, 1) << "the span's figures read once";
    }
}

// A span chosen shows loading at once, without the figures of the span before, until its own
// figures come; whatever the order its figures and its expenses come in.
TEST_F(FinanceTest, AnotherSpanShowsLoadingAtOnceAndNeverTheFiguresOfTheSpanBefore)
{
    billing->stored = {paidToday(1500, 1000)};
    Invoice older = paidToday(700, 700);
    older.id = QStringLiteral("i2");
    // A second invoice, fully paid with 700, created and paid four days back. Today shows only
    // i1's 1000.
    older.createdAt = kNow.addDays(-4);
    older.payments[0].paidAt = kNow.addDays(-4);
    billing->stored.append(older);
    showSheet();
    ASSERT_TRUE(cardValues().contains(QStringLiteral("Received=1000")));
    const std::shared_ptr<FinancialSummaryNotifier> summary = container.read(financialSummaryProvider);

    // As a custom range is taken: its days, then the period.
    billing->loadGate.emplace();
    container.read(financialCustomRangeProvider)->set(FinancialCustomRange {kNow.addDays(-5), kNow.addDays(-3)});
    // Setting the range alone leaves the period at Today, so the span and the figures do not
    // change yet.
    EXPECT_FALSE(summary->state().isLoading()) << "the range alone leaves today's span";
    container.read(financialFilterPeriodProvider)->set(FinancialFilterPeriod::custom);
    // Switching the period to custom drops today's figures at once and shows loading.
    EXPECT_TRUE(summary->state().isLoading());
    EXPECT_FALSE(summary->state().hasValue()) << "today's figures are not held under the new span";
    EXPECT_EQ(sheet->content(), FinancialSheetScreen::Content::loading);
    // The predicate never holds, so this only waits 100 ms. That gives the expenses time to arrive
    // while billing is still held.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(summary->state().isLoading()) << "its expenses came, its figures not yet";
    EXPECT_FALSE(summary->state().hasValue());
    billing->loadGate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->content() == FinancialSheetScreen::Content::summary; }));
    // From kNow-5 days to kNow-3 days contains the older invoice's payment only, so Received is
    // 700.
    EXPECT_TRUE(cardValues().contains(QStringLiteral("Received=700")));

    // Back to today: loading at once again, then today's figures.
    billing->loadGate.emplace();
    sheet->filterBar()->pill(FinancialFilterPeriod::today)->click();
    EXPECT_TRUE(summary->state().isLoading());
    // Going back to Today also clears the custom span's figures at once.
    EXPECT_FALSE(summary->state().hasValue());
    billing->loadGate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Received=1000")); }));
}

TEST_F(FinanceTest, DeletingAnExpenseAsksWithItsAmountAndCategory)
{
    expenses->stored = {expense("e1", 1500, "Rent", std::nullopt, kNow)};
    showSheet();
    {
        // Declining the confirmation deletes nothing.
        PreAnsweredDialogs no({QVariant(false)});
        runTask(sheet->handleDeleteExpense(expenses->stored.first()));
        EXPECT_EQ(no.answered(), QStringList({"Delete this expense?"}));
    }
    EXPECT_TRUE(expenses->deleted.isEmpty());

    // A failure that is not an ExpenseFailure is shown as a floating sentence, and the row stays
    // in the panel.
    expenses->changeFailure = std::make_exception_ptr(std::runtime_error("locked"));
    {
        PreAnsweredDialogs yes({QVariant(true)});
        runTask(sheet->handleDeleteExpense(expenses->stored.first()));
    }
    EXPECT_EQ(floatingMessage(host->navigator()), QStringLiteral("Unable to delete this expense right now."));
    EXPECT_EQ(sheet->expensePanel()->view()->rowsModel()->rowCount(), 1);

    expenses->changeFailure = nullptr;
    {
        PreAnsweredDialogs yes({QVariant(true)});
        runTask(sheet->handleDeleteExpense(expenses->stored.first()));
    }
    // With the only expense gone, the list view is hidden and the empty label shows.
    EXPECT_TRUE(sheet->expensePanel()->view()->isHidden());
    EXPECT_EQ(sheet->expensePanel()->emptyLabel()->text(), QStringLiteral("No expenses recorded in this period."));
}

// ---- the payments of a span --------------------------------------------------------------------------

class PagedPaymentsTest : public FinanceTest
{
protected:
    // 150 invoices paid today, a payment of 10 every 30 seconds back from a minute ago, and 100
    // paid yesterday, one a minute.
    void SetUp() override
    {
        FinanceTest::SetUp();
        // Invoices i0 to i249 have numbers 1 to 250. paidAt falls as i rises, so the numbers are
        // in newest-first order.
        for (int i = 0; i < 250; ++i) {
            Invoice invoice = paidToday(10, 10);
            invoice.id = QStringLiteral("i%1").arg(i);
            invoice.invoiceNumber = i + 1;
            // The first 150 are paid from 60 s back, in 30 s steps. i = 149 is 4530 s (75.5
            // minutes) back, still today. The rest are paid yesterday, from 9000 s to 14940 s
            // before this time of day. That gives Received 1500 today and 2500 for the week.
            invoice.payments[0].paidAt = i < 150 ? kNow.addSecs(-60 - 30 * i) : kNow.addDays(-1).addSecs(-60 * i);
            // Each invoice is created an hour before its payment.
            invoice.createdAt = invoice.payments[0].paidAt.addSecs(-3600);
            billing->stored.append(invoice);
        }
    }
    int rows() const { return sheet->transactionPanel()->view()->rowsModel()->rowCount(); }
    // The invoice numbers of the rows shown, in order.
    QList<int> shownNumbers() const
    {
        QList<int> numbers;
        for (int row = 0; row < rows(); ++row) {
            const QString title = sheet->transactionPanel()->view()->rowsModel()->historyRow(row).title;
            // Reads the number that follows "INV-" in each row title.
            numbers << title.section(QStringLiteral("INV-"), 1).toInt();
        }
        return numbers;
    }
    static QList<int> numbersFrom(int first, int count)
    {
        QList<int> numbers;
        for (int i = 0; i < count; ++i)
            numbers << first + i;
        return numbers;
    }
    // Lets whatever was asked for answer.
    static void settle()
    {
        // The predicate never holds, so this always waits the full 100 ms.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    // To the bottom of the page, once the rows shown are laid out.
    void scrollToEnd()
    {
        // Waits until the view is tall enough for every row at kRowHeight. Only then does moving
        // the bar to its maximum reach the rows' real end and ask for the next page.
        EXPECT_TRUE(processEventsUntil(
            [&] { return sheet->transactionPanel()->view()->height() >= rows() * HistoryRowsView::kRowHeight; }));
        QScrollBar *bar = sheet->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
};

// The rows come a page at a time as the sheet is scrolled to their end, in the list's order; the
// "Received" card counts every payment of the span from the first page on.
TEST_F(PagedPaymentsTest, PaymentsComeAPageAtATimeAsTheSheetIsScrolledToTheirEnd)
{
    showSheet();
    // The first page arrives together with the sums. Received already counts all 150 payments (150
    // x 10).
    ASSERT_EQ(rows(), FinancialSummaryNotifier::kTransactionPage);
    EXPECT_TRUE(cardValues().contains(QStringLiteral("Received=1500")));
    EXPECT_EQ(billing->pageReads, 0) << "the first page comes with the sums";
    scrollToEnd();
    // Scrolling to the end loads the remaining rows of today's 150.
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 150; }));
    EXPECT_EQ(shownNumbers(), numbersFrom(1, 150)) << "newest first, none twice, none left out";
    // The summary reports no more transactions, so scrolling again must not ask for another page.
    EXPECT_FALSE(container.read(financialSummaryProvider)->state().value().moreTransactions);
    const int reads = billing->pageReads;
    scrollToEnd();
    settle();
    EXPECT_EQ(billing->pageReads, reads) << "nothing more is asked at the end of the span's payments";

    // Another period starts again at its first page; scrolled, it goes on into yesterday.
    sheet->filterBar()->pill(FinancialFilterPeriod::week)->click();
    // The week holds all 250 payments: 250 x 10 = 2500.
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Received=2500")); }));
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 100 || rows() == 200; }));
    // At most five rounds. Each waits up to 200 ms for the count to leave a multiple of 100 or
    // reach 250.
    for (int round = 0; round < 5 && rows() < 250; ++round) {
        scrollToEnd();
        processEventsUntil([&] { return rows() % 100 != 0 || rows() == 250; }, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(shownNumbers(), numbersFrom(1, 250));
}

// A change read again (a payment taken here) keeps as many rows as were shown, and the place
// scrolled to; a page asked for before the sheet was read again never joins the rows read after.
TEST_F(PagedPaymentsTest, AChangeKeepsTheRowsShownAndALatePageIsDropped)
{
    // Watching the billing controller lets the test take a payment through it, as the app does.
    ProviderWatch<BillingController> billingList(container, billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return billingList.get()->state().hasValue(); }));
    showSheet();
    scrollToEnd();
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 150; }));
    QScrollBar *bar = sheet->scrollArea()->verticalScrollBar();
    // Scrolls halfway and remembers the position, to check that the re-read keeps it.
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();
    // A payment taken now, on the oldest of today's invoices.
    billing->now = kNow.toUTC().addSecs(-5);
    runTask(billingList.get()->addPayment(
        QStringLiteral("i149"), QStringLiteral("INV-00150"), QStringLiteral("Cash"), std::nullopt, 5));
    // Adds 5 to invoice i149 (INV-00150): 1500 + 5 = 1505.
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Received=1505")); }));
    EXPECT_EQ(rows(), 150) << "as many as were shown, the newest on top";
    // i149's new payment is the newest, so its number leads the list.
    EXPECT_EQ(shownNumbers().first(), 150);
    EXPECT_EQ(bar->value(), place);

    // The week's next page is held; meanwhile Today is chosen and read afresh.
    sheet->filterBar()->pill(FinancialFilterPeriod::week)->click();
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Received=2505")); }));
    // The week's next page is held, so Today can be chosen while that request is still pending.
    billing->pageGate.emplace();
    const int reads = billing->pageReads;
    scrollToEnd();
    ASSERT_TRUE(processEventsUntil([&] { return billing->pageReads > reads; }));
    sheet->filterBar()->pill(FinancialFilterPeriod::today)->click();
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Received=1505")); }));
    billing->pageGate->setValue();
    settle();
    const QList<int> shown = shownNumbers();
    ASSERT_FALSE(shown.isEmpty());
    // After the first row (the new payment), the numbers must run 1 upward with no gaps or
    // repeats. The late week page must not be appended.
    EXPECT_EQ(shown.mid(1), numbersFrom(1, int(shown.size()) - 1)) << "only today's payments, each once, in order";
    // Today has 151 payments: 150 invoices plus i149's second payment.
    EXPECT_LE(shown.size(), 151);
}

// Each way a page does not come ends where the next is asked for: a page that failed is asked
// again when the sheet comes back to the rows' end; a page dropped for a re-read that brought as
// many rows as were shown (the page's height unchanged) is asked again at once, the view still
// standing at the end.
TEST_F(PagedPaymentsTest, APageThatDidNotComeIsAskedForAgain)
{
    ProviderWatch<BillingController> billingList(container, billingControllerProvider);
    ASSERT_TRUE(processEventsUntil([&] { return billingList.get()->state().hasValue(); }));
    showSheet();
    sheet->filterBar()->pill(FinancialFilterPeriod::week)->click();
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Received=2500")); }));
    QScrollBar *bar = sheet->scrollArea()->verticalScrollBar();

    // The next page request fails while the week's first 100 rows are shown.
    billing->pageFailure = std::make_exception_ptr(BillingFailure(billing_failure::kLoad));
    int reads = billing->pageReads;
    scrollToEnd();
    ASSERT_TRUE(processEventsUntil([&] { return billing->pageReads > reads; }));
    settle();
    EXPECT_EQ(rows(), 100) << "a failed page changes nothing";
    // A failed page leaves the summary in place; it does not switch to the error view.
    EXPECT_EQ(sheet->content(), FinancialSheetScreen::Content::summary);
    billing->pageFailure = nullptr;
    // Leaving the end and coming back is what asks for the failed page again.
    bar->setValue(0);
    settle();
    scrollToEnd();
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 200; }));
    EXPECT_EQ(shownNumbers(), numbersFrom(1, 200));

    // The next page is held at the end; meanwhile a payment is taken here and the sheet reads
    // its 200 rows again.
    billing->pageGate.emplace();
    reads = billing->pageReads;
    scrollToEnd();
    ASSERT_TRUE(processEventsUntil([&] { return billing->pageReads > reads; }));
    // A second payment of 5 on i149, dated newest, so the week reads 2500 + 5 = 2505.
    billing->now = kNow.toUTC().addSecs(-5);
    runTask(billingList.get()->addPayment(
        QStringLiteral("i149"), QStringLiteral("INV-00150"), QStringLiteral("Cash"), std::nullopt, 5));
    ASSERT_TRUE(processEventsUntil([&] { return cardValues().contains(QStringLiteral("Received=2505")); }));
    // The re-read keeps the 200 rows that were shown, so the page's height does not change.
    EXPECT_EQ(rows(), 200);
    billing->pageGate->setValue();
    // Releasing the held page drops it because of the re-read. The view is still at the end, so
    // the next page is asked for again at once.
    ASSERT_TRUE(processEventsUntil([&] { return rows() > 200; }));
    const QList<int> shown = shownNumbers();
    EXPECT_EQ(shown.first(), 150) << "the payment just taken";
    EXPECT_EQ(shown.mid(1), numbersFrom(1, int(shown.size()) - 1)) << "then the week's payments, each once, in order";
}

// ---- the add-expense dialog ------------------------------------------------------------------------

class AddExpenseTest : public FinanceTest
{
protected:
    AddExpenseDialog *open()
    {
        showSheet();
        // The dialog is started without waiting for it to close, so the test can drive it as the
        // top screen.
        fireAndForget(showAddExpenseDialog(container, sheet), QStringLiteral("test"));
        auto *dialog = qobject_cast<AddExpenseDialog *>(host->navigator()->topScreen());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    bool closed(AddExpenseDialog *dialog) const { return host->navigator()->topScreen() != dialog; }
};

TEST_F(AddExpenseTest, SavingUntouchedStoresTheMomentItOpenedAndTheTrimmedEntries)
{
    AddExpenseDialog *dialog = open();
    // The date button shows kNow's date in month/day/year form.
    EXPECT_EQ(dialog->dateButton()->text(), QStringLiteral("3/7/2026"));
    // The clock moves on three minutes before saving. The stored time must still be the moment the
    // dialog opened.
    clock->advance(std::chrono::minutes(3));
    dialog->amountField()->setText(QStringLiteral(" 12.50 "));
    dialog->noteField()->setText(QStringLiteral("   "));
    runTask(dialog->handleSave());
    ASSERT_EQ(expenses->created.size(), 1);
    const ExpenseFormData &stored = expenses->created.first();
    EXPECT_EQ(stored.amount, 12.5);
    // No category was touched, so the first category, Rent, is stored.
    EXPECT_EQ(stored.category, QStringLiteral("Rent"));
    EXPECT_EQ(stored.note, std::nullopt);
    // Equality with kNow holds down to its milliseconds, not just the minute.
    EXPECT_EQ(stored.spentAt, kNow) << "seconds included";
    EXPECT_TRUE(processEventsUntil([&] { return closed(dialog); }));
}

TEST_F(AddExpenseTest, ChecksTheAmountFirstThenTheNameUnderOther)
{
    AddExpenseDialog *dialog = open();
    // Empty, zero, negative and non-numeric amounts each get the same message.
    for (const char *bad : {"", "0", "-5", "ten"}) {
        dialog->amountField()->setText(QString::fromLatin1(bad));
        runTask(dialog->handleSave());
        EXPECT_EQ(dialog->amountField()->errorText(), QStringLiteral("Enter a valid amount")) << bad;
    }
    dialog->categoryBox()->setCurrentIndex(int(AddExpenseDialog::kCategories.indexOf(QStringLiteral("Other"))));
    EXPECT_TRUE(dialog->categoryNameField()->isVisible());
    runTask(dialog->handleSave());
    // The amount is still "ten", so only the amount's message shows. The empty category name is
    // not reported yet.
    EXPECT_EQ(dialog->errorText(), std::nullopt) << "only the amount's message first";

    // The message stays while typing, until the next press.
    dialog->amountField()->editor()->setText(QStringLiteral("40"));
    EXPECT_EQ(dialog->amountField()->errorText(), QStringLiteral("Enter a valid amount"));
    runTask(dialog->handleSave());
    // Once the amount passes, the missing name under Other is reported and nothing is stored.
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Please enter a category name."));
    EXPECT_TRUE(expenses->created.isEmpty());

    // The name is trimmed before it is stored.
    dialog->categoryNameField()->setText(QStringLiteral("  Courier  "));
    runTask(dialog->handleSave());
    ASSERT_EQ(expenses->created.size(), 1);
    EXPECT_EQ(expenses->created.first().category, QStringLiteral("Courier"));
}

TEST_F(AddExpenseTest, ANameTypedUnderOtherIsIgnoredOnceAnotherCategoryIsChosen)
{
    AddExpenseDialog *dialog = open();
    dialog->amountField()->setText(QStringLiteral("75"));
    // The name is typed while the last category is chosen. Going back to index 0 hides the field,
    // and the saved category is Rent, not the typed name.
    dialog->categoryBox()->setCurrentIndex(int(AddExpenseDialog::kCategories.size()) - 1);
    dialog->categoryNameField()->setText(QStringLiteral("Courier"));
    dialog->categoryBox()->setCurrentIndex(0);
    EXPECT_FALSE(dialog->categoryNameField()->isVisible());
    runTask(dialog->handleSave());
    ASSERT_EQ(expenses->created.size(), 1);
    EXPECT_EQ(expenses->created.first().category, QStringLiteral("Rent"));
}

TEST_F(AddExpenseTest, AFailedStoreKeepsTheEntriesAndSaysWhy)
{
    AddExpenseDialog *dialog = open();
    dialog->amountField()->setText(QStringLiteral("100"));
    expenses->changeFailure
        = std::make_exception_ptr(ExpenseFailure(QStringLiteral("No active session. Please log in again.")));
    runTask(dialog->handleSave());
    // An ExpenseFailure's own message is shown as it is.
    EXPECT_EQ(dialog->errorText(), QStringLiteral("No active session. Please log in again."));
    expenses->changeFailure = std::make_exception_ptr(std::runtime_error("disk"));
    runTask(dialog->handleSave());
    // Any other error gets the dialog's generic sentence. Saving ends, the amount is kept and the
    // dialog stays open.
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Unable to save this expense right now. Please try again."));
    EXPECT_FALSE(dialog->isSaving());
    EXPECT_EQ(dialog->amountField()->text(), QStringLiteral("100"));
    EXPECT_FALSE(closed(dialog));
}

TEST_F(AddExpenseTest, WhileSavingBothButtonsWaitAndSaveShowsASmallSpinner)
{
    AddExpenseDialog *dialog = open();
    dialog->amountField()->setText(QStringLiteral("40"));
    // The gate holds the create call, so the dialog can be inspected while saving.
    expenses->changeGate = Completion<void>();
    fireAndForget(dialog->handleSave(), QStringLiteral("test save"));
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isSaving(); }));
    PrimaryButton *save = dialog->saveButton();
    EXPECT_TRUE(save->isLoading());
    EXPECT_FALSE(save->isEnabled());
    // The save button's spinner is 18 px with a stroke width of 2.0, and both buttons are disabled
    // until the save ends.
    EXPECT_EQ(save->spinnerSize(), 18);
    EXPECT_EQ(save->spinnerStrokeWidth(), 2.0);
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    // Releasing the gate lets the save finish, and the dialog closes.
    expenses->changeGate->setValue();
    EXPECT_TRUE(processEventsUntil([&] { return closed(dialog); }));
}

TEST_F(AddExpenseTest, PickingADateKeepsTheTimeAndPickingATimeKeepsTheDay)
{
    AddExpenseDialog *dialog = open();
    {
        PreAnsweredDialogs day({QVariant(QDate(2026, 2, 14))});
        runTask(dialog->pickDate());
    }
    // The expected time is 14:05 with no seconds. Picking a date keeps kNow's hour and minute but
    // not its 9.4 seconds.
    EXPECT_EQ(dialog->chosenDateTime(), QDateTime(QDate(2026, 2, 14), QTime(14, 5), Qt::LocalTime));
    {
        PreAnsweredDialogs time({QVariant(QTime(23, 40))});
        runTask(dialog->pickTime());
    }
    // Picking a time changes only the time; 14 February is kept.
    EXPECT_EQ(dialog->chosenDateTime(), QDateTime(QDate(2026, 2, 14), QTime(23, 40), Qt::LocalTime));
    EXPECT_EQ(dialog->dateButton()->text(), QStringLiteral("2/14/2026"));
}

} // namespace
} // namespace quorvel::test

// Billing and the financial sheet: the billing section wide and narrow, with a search, a filter
// that matches nothing, empty, loading and failed; the invoice detail (part paid with a discount
// and notes, paid in full), recording a payment (as opened and with errors), the delete
// confirmation; a patient's billing with invoices, without, and failed; the financial sheet with
// figures, empty, failed, over a custom range and with the delete confirmation; the add-expense
// dialog as opened and with its errors.

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/navigator.h"
#include "core/widgets/search_field.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/invoice_detail_dialog.h"
#include "features/billing/presentation/patient_billing_screen.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/expenses/presentation/add_expense_dialog.h"
#include "features/expenses/presentation/expenses_providers.h"
#include "features/expenses/presentation/financial_providers.h"
#include "features/expenses/presentation/financial_sheet_screen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace quorvel::render {
namespace {

// How a sample repository answers a load: `data` hands back its list, `fails` throws the feature's
// failure, and `never` awaits a completion that nothing in this file completes, so the screen
// stays in its loading state for the capture.
enum class Load { data, fails, never };

// Converts hours to a negative offset in whole seconds, so fractions work: 0.5 gives -1800 seconds
// and 24 * 9 gives nine days back. The cast truncates any part of a second.
QDateTime hoursAgo(double hours)
{
    return QDateTime::currentDateTime().addSecs(qint64(-hours * 3600));
}

// Builds an invoice from plain literals. Ids are read as Latin-1 and the name as UTF-8, and the
// display id pads the patient number to five digits: 12 gives "PT-00012". Discount defaults to 0
// and notes to absent.
Invoice invoice(const char *id, qint64 number, const char *patientId, const char *name, qint64 patientNumber,
    QList<InvoiceItem> items, QList<Payment> payments, QDateTime created, double discount = 0,
    std::optional<QString> notes = std::nullopt)
{
    Invoice i;
    i.id = QString::fromLatin1(id);
    i.invoiceNumber = number;
    i.patientId = QString::fromLatin1(patientId);
    i.patientName = QString::fromUtf8(name);
    i.patientDisplayId = QStringLiteral("PT-%1").arg(patientNumber, 5, 10, QLatin1Char('0'));
    i.invoiceItems = std::move(items);
    i.payments = std::move(payments);
    i.createdAt = std::move(created);
    i.discountAmount = discount;
    i.notes = std::move(notes);
    return i;
}

// Four invoices covering the cases the renders need. i1 has items summing to 2700.5, a 200
// discount, 1000 paid and notes. i2 is 2500 paid against 2500 billed. i3 has three items and no
// payment. i4 has no items at all. Patient p1 owns both i1 and i4.
QList<Invoice> sampleInvoices()
{
    return {
        invoice("i1", 42, "p1", "Amelia Hart", 12,
            {{QStringLiteral("Complete Blood Count"), 1500}, {QStringLiteral("Lipid Profile"), 1200.5}},
            {{1000, QStringLiteral("Card"), hoursAgo(1), QStringLiteral("Front desk")}}, hoursAgo(2), 200,
            QStringLiteral("Report to be collected by the patient's daughter.")),
        invoice("i2", 41, "p2", "Rahul Verma", 11, {{QStringLiteral("Thyroid Panel (T3, T4, TSH)"), 2500}},
            {{2500, QStringLiteral("Cash"), hoursAgo(3), QStringLiteral("Marked as Paid from Billing")}}, hoursAgo(4)),
        invoice("i3", 40, "p3", "Sofia Lindqvist-Marchetti de la Fuente", 10,
            {{QStringLiteral("Urine Routine"), 300}, {QStringLiteral("HbA1c"), 850},
                {QStringLiteral("Vitamin D"), 1800}},
            {}, hoursAgo(30)),
        invoice("i4", 39, "p1", "Amelia Hart", 12, {}, {}, hoursAgo(24 * 9)),
    };
}

// A billing store serving a fixed list. Only getInvoices and deleteInvoice complete. Syncing,
// changing the payment status and adding a payment always throw, so any save a render triggers
// ends in its failure state.
class SampleBilling : public BillingRepository
{
public:
    SampleBilling(QList<Invoice> invoices, Load load)
        : m_invoices(std::move(invoices))
        , m_load(load)
    { }

    // The load mode is checked on each call, so every reload of a screen sees the same outcome.
    QCoro::Task<QList<Invoice>> getInvoices() override
    {
        if (m_load == Load::fails)
            throw BillingFailure(billing_failure::kLoad);
        if (m_load == Load::never) {
            // Waits through a local taken from m_never. Because nothing resolves it, the coroutine
            // stays suspended and the invoices never arrive.
            Completion<void> never = m_never;
            co_await never;
        }
        // A copy: a member handed to co_return is moved out, and the list is read more than once.
        QList<Invoice> invoices = m_invoices;
        co_return invoices;
    }
    QCoro::Task<Invoice> syncPatientBilling(QString, QList<InvoiceItemInput>, bool) override
    {
        throw BillingFailure(billing_failure::kSync);
    }
    QCoro::Task<Invoice> setInvoicePaymentStatus(QString, bool) override
    {
        throw BillingFailure(billing_failure::kPaymentStatus);
    }
    QCoro::Task<Invoice> addPayment(QString, double, QString, std::optional<QString>) override
    {
        throw BillingFailure(billing_failure::kPayment);
    }
    // Completes at once, so a confirmed delete raises no failure.
    QCoro::Task<> deleteInvoice(QString) override { co_return; }

private:
    QList<Invoice> m_invoices;
    Load m_load;
    // Used only by the `never` mode and never resolved.
    Completion<void> m_never;
};

// Three expenses: one with a description, one without, and one whose description is only spaces.
// They are dated half an hour, an hour and a half, and three days back.
QList<Expense> sampleExpenses()
{
    return {
        {QStringLiteral("e1"), 18000, QStringLiteral("Rent"), QStringLiteral("December rent for the ground floor"),
            hoursAgo(0.5)},
        {QStringLiteral("e2"), 2450.75, QStringLiteral("Reagents & Consumables"), std::nullopt, hoursAgo(1.5)},
        {QStringLiteral("e3"), 900, QStringLiteral("Utilities"), QStringLiteral("   "), hoursAgo(24 * 3)},
    };
}

// An expense store with separate modes for loading and creating. getExpenses looks only for
// `fails`; any other load mode, `never` included, returns the list. createExpense either hangs on
// `never` or throws, so an expense is never stored.
class SampleExpenses : public ExpenseRepository
{
public:
    SampleExpenses(QList<Expense> expenses, Load load, Load create)
        : m_expenses(std::move(expenses))
        , m_load(load)
        , m_create(create)
    { }

    QCoro::Task<QList<Expense>> getExpenses() override
    {
        if (m_load == Load::fails)
            throw ExpenseFailure(expense_failure::kLoad);
        // A copy: `co_return` of a member moves it out, and the sheet reads again at each span.
        QList<Expense> expenses = m_expenses;
        co_return expenses;
    }
    QCoro::Task<Expense> createExpense(ExpenseFormData) override
    {
        if (m_create == Load::never) {
            Completion<void> never = m_never;
            co_await never;
        }
        // Reached for every create mode except `never`, so a save fails as soon as it is tried.
        throw ExpenseFailure(expense_failure::kCreate);
    }
    // Completes at once, so an expense delete succeeds.
    QCoro::Task<> deleteExpense(QString) override { co_return; }

private:
    QList<Expense> m_expenses;
    Load m_load;
    Load m_create;
    Completion<void> m_never;
};

// Replaces the lab name, billing store and expense store in the render's container. Every helper
// below calls this before building its dashboard. The defaults give sample expenses that load and
// a create that fails.
void fill(RenderContext &ctx, QList<Invoice> invoices, Load invoiceLoad = Load::data,
    QList<Expense> expenses = sampleExpenses(), Load expenseLoad = Load::data, Load expenseCreate = Load::fails)
{
    ctx.container.overrideWithValue<LabNameSource>(
        labNameSourceProvider, std::make_shared<SettableLabName>(QStringLiteral("Sunrise Diagnostics")));
    ctx.container.overrideWithValue<BillingRepository>(
        billingRepositoryProvider, std::make_shared<SampleBilling>(std::move(invoices), invoiceLoad));
    ctx.container.overrideWithValue<ExpenseRepository>(
        expenseRepositoryProvider, std::make_shared<SampleExpenses>(std::move(expenses), expenseLoad, expenseCreate));
}

// Shows the dashboard on `which`. If `then` is given, it runs after the window is shown, on the
// first child of type Screen.
template<typename Screen>
void section(RenderContext &ctx, DashboardSection which, std::function<void(Screen *)> then = {})
{
    auto *dashboard = new DashboardScreen(ctx.container);
    dashboard->selectSection(which);
    ctx.setScreen(dashboard);
    if (!then)
        return;
    // The guard turns into null if the dashboard is destroyed before the callback runs, so the
    // callback does nothing instead of touching a dead widget.
    QPointer<DashboardScreen> guard(dashboard);
    ctx.afterShow.push_back([guard, then] {
        // findChild returns null when the section holds no Screen, and `then` is then skipped.
        if (auto *screen = guard ? guard->findChild<Screen *>() : nullptr)
            then(screen);
    });
}

void billing(
    RenderContext &ctx, QList<Invoice> invoices, Load load = Load::data, std::function<void(BillingScreen *)> then = {})
{
    fill(ctx, std::move(invoices), load);
    section<BillingScreen>(ctx, DashboardSection::billing, std::move(then));
}

// Loads and the expense create mode are passed straight to fill. expenseCreate defaults to
// `fails`, so the add-expense renders show a refused save.
void financial(RenderContext &ctx, QList<Invoice> invoices, QList<Expense> expenses, Load invoiceLoad = Load::data,
    Load expenseLoad = Load::data, std::function<void(FinancialSheetScreen *)> then = {},
    Load expenseCreate = Load::fails)
{
    fill(ctx, std::move(invoices), invoiceLoad, std::move(expenses), expenseLoad, expenseCreate);
    section<FinancialSheetScreen>(ctx, DashboardSection::financialSheet, std::move(then));
}

// The detail of `invoiceId` over the billing section; `then` runs on the top dialog once shown.
void detail(RenderContext &ctx, const char *invoiceId, std::function<void(QWidget *)> then = {})
{
    // Raw addresses are captured instead of the context. This relies on the context living until
    // the afterShow callbacks have run.
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    const QString id = QString::fromLatin1(invoiceId);
    // Once shown, opens the invoice through the card list's model, as a tap on the card with this
    // id would.
    billing(ctx, sampleInvoices(), Load::data, [container, id](BillingScreen *screen) {
        openTappedInvoice(*container, screen, *screen->cardList()->cardsModel(), id);
    });
    // Queued after the callback billing queued, so it runs once the open has been started. It
    // receives whatever the navigator then has on top, which is the detail dialog if the open
    // pushed it.
    if (then)
        ctx.afterShow.push_back([navigator, then] { then(navigator->topScreen()); });
}

// Matches p1, Amelia Hart, number 12 in sampleInvoices, so this patient owns i1 and i4.
Patient samplePatient()
{
    Patient patient;
    patient.id = QStringLiteral("p1");
    patient.fullName = QStringLiteral("Amelia Hart");
    patient.patientNumber = 12;
    return patient;
}

// The dashboard keeps its default section. After it is shown, the patient's billing opens over the
// navigator's top screen.
void patientBilling(RenderContext &ctx, QList<Invoice> invoices, Load load = Load::data)
{
    fill(ctx, std::move(invoices), load);
    ctx.setScreen(new DashboardScreen(ctx.container));
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    ctx.afterShow.push_back(
        [navigator, container] { openPatientBilling(navigator->topScreen(), *container, samplePatient()); });
}

// Opens the financial sheet and, once it is shown, starts the add-expense dialog from it. `create`
// becomes the store's create mode.
void addExpense(RenderContext &ctx, std::function<void(AddExpenseDialog *)> then = {}, Load create = Load::fails)
{
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    financial(
        ctx, sampleInvoices(), sampleExpenses(), Load::data, Load::data,
        [container](FinancialSheetScreen *screen) {
            fireAndForget(showAddExpenseDialog(*container, screen), QStringLiteral("render: add expense"));
        },
        create);
    if (then) {
        // Queued after the dialog was started. qobject_cast gives null when the top screen is not
        // an AddExpenseDialog, and then `then` is skipped.
        ctx.afterShow.push_back([navigator, then] {
            if (auto *dialog = qobject_cast<AddExpenseDialog *>(navigator->topScreen()))
                then(dialog);
        });
    }
}

// Thirty invoices: the sample four over and over, for a list longer than the window.
QList<Invoice> manyInvoices()
{
    const QList<Invoice> sample = sampleInvoices();
    QList<Invoice> invoices;
    // i % 4 cycles i1 to i4, while the ids m0 to m29 and the numbers 100 down to 71 keep each copy
    // distinct.
    for (int i = 0; i < 30; ++i) {
        Invoice copy = sample.at(i % sample.size());
        copy.id = QStringLiteral("m%1").arg(i);
        copy.invoiceNumber = 100 - i;
        invoices.append(copy);
    }
    return invoices;
}

} // namespace

QUORVEL_RENDERABLE("billing.many", "thirty invoices, the top of the list", QSize(1280, 720),
    [](RenderContext &ctx) { billing(ctx, manyInvoices()); });

QUORVEL_RENDERABLE("billing.many_scrolled", "thirty invoices, the page scrolled by 420 pixels", QSize(1280, 720),
    [](RenderContext &ctx) {
        // Scrolls the section page 420 pixels down once shown.
        billing(ctx, manyInvoices(), Load::data, [](BillingScreen *s) { scrollSectionPage(s, 420); });
    });

QUORVEL_RENDERABLE(
    "billing.many_end", "thirty invoices, the page scrolled to its end", QSize(1280, 720), [](RenderContext &ctx) {
        // Passes -1 for the render described as scrolled to the page's end.
        billing(ctx, manyInvoices(), Load::data, [](BillingScreen *s) { scrollSectionPage(s, -1); });
    });

QUORVEL_RENDERABLE("billing.wide", "the billing section with four invoices", QSize(1280, 800),
    [](RenderContext &ctx) { billing(ctx, sampleInvoices()); });

QUORVEL_RENDERABLE("billing.narrow", "the billing section at 420 wide", QSize(420, 900),
    [](RenderContext &ctx) { billing(ctx, sampleInvoices()); });

QUORVEL_RENDERABLE(
    "billing.search", "the billing section searching \" inv-0004 \"", QSize(1280, 800), [](RenderContext &ctx) {
        // The query keeps its surrounding spaces exactly as typed into the field.
        billing(ctx, sampleInvoices(), Load::data,
            [](BillingScreen *s) { s->filterBar()->searchField()->setQuery(QStringLiteral(" inv-0004 ")); });
    });

QUORVEL_RENDERABLE("billing.no_matches", "a status filter that matches none: \"Partially Paid\" without such invoices",
    QSize(1280, 800), [](RenderContext &ctx) {
        // mid(1) drops i1, the only invoice with a payment that covers part of its total. i2 is
        // paid in full and i3 and i4 have no payments, so no invoice can match "Partially Paid".
        billing(ctx, sampleInvoices().mid(1), Load::data,
            [](BillingScreen *s) {
                s->filterBar()->setStatus(InvoiceStatus::partiallyPaid);
                // "No results" once the lab's list has been searched, after the pause.
                const QDeadlineTimer deadline(5000);
                while (s->content() == BillingScreen::Content::searching && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            });
    });

QUORVEL_RENDERABLE("billing.empty", "the billing section of a lab without invoices", QSize(1280, 800),
    [](RenderContext &ctx) { billing(ctx, {}); });

// The load never completes, so the capture shows the loading state.
QUORVEL_RENDERABLE("billing.loading", "the billing section while the invoices load", QSize(1280, 800),
    [](RenderContext &ctx) { billing(ctx, sampleInvoices(), Load::never); });

// getInvoices throws, so the section shows its load failure.
QUORVEL_RENDERABLE("billing.error", "the billing section after the invoices failed to load", QSize(1280, 800),
    [](RenderContext &ctx) { billing(ctx, sampleInvoices(), Load::fails); });

// i1: part paid, with the 200 discount and its notes.
QUORVEL_RENDERABLE("billing.detail", "the detail of a part-paid invoice with a discount and notes", QSize(1280, 800),
    [](RenderContext &ctx) { detail(ctx, "i1"); });

// i2: 2500 paid of 2500.
QUORVEL_RENDERABLE("billing.detail_paid", "the detail of an invoice paid in full: no \"Record Payment\"",
    QSize(1280, 800), [](RenderContext &ctx) { detail(ctx, "i2"); });

// i3: three items and no payment.
QUORVEL_RENDERABLE("billing.detail_narrow", "the detail of an unpaid invoice at 420 by 700", QSize(420, 700),
    [](RenderContext &ctx) { detail(ctx, "i3"); });

QUORVEL_RENDERABLE("billing.delete_confirm", "the confirmation before an invoice is deleted", QSize(1280, 800),
    [](RenderContext &ctx) {
        detail(ctx, "i1", [](QWidget *top) {
            // Skipped when the top screen is not the detail dialog, for example if the open did
            // not push one.
            if (auto *dialog = qobject_cast<InvoiceDetailDialog *>(top))
                fireAndForget(dialog->handleDelete(dialog->invoice()), QStringLiteral("render: delete"));
        });
    });

QUORVEL_RENDERABLE(
    "billing.record_payment", "recording a payment on a part-paid invoice", QSize(1280, 800), [](RenderContext &ctx) {
        detail(ctx, "i1", [](QWidget *top) {
            if (auto *dialog = qobject_cast<InvoiceDetailDialog *>(top))
                fireAndForget(dialog->handleRecordPayment(dialog->invoice()), QStringLiteral("render: pay"));
        });
    });

// Checks the top screen right after the start. The payment dialog is found only if
// handleRecordPayment pushes it before its first suspension.
QUORVEL_RENDERABLE("billing.record_payment_errors", "recording \"1,500\", then a failed save of 300 in \"Card\"",
    QSize(1280, 800), [](RenderContext &ctx) {
        Navigator *navigator = &ctx.navigator;
        detail(ctx, "i1", [navigator](QWidget *top) {
            auto *dialog = qobject_cast<InvoiceDetailDialog *>(top);
            if (!dialog)
                return;
            fireAndForget(dialog->handleRecordPayment(dialog->invoice()), QStringLiteral("render: pay"));
            if (auto *pay = qobject_cast<RecordPaymentDialog *>(navigator->topScreen())) {
                pay->amountField()->setText(QStringLiteral("300"));
                // Index 1 picks the method the description names "Card". The save then meets
                // addPayment, which always throws, so the dialog shows the failed save.
                pay->methodBox()->setCurrentIndex(1);
                fireAndForget(pay->handleSave(), QStringLiteral("render: save payment"));
            }
        });
    });

// Of the four invoices, i1 and i4 belong to the sample patient.
QUORVEL_RENDERABLE("patient_billing.wide", "a patient's billing: two invoices and the three sums", QSize(1280, 800),
    [](RenderContext &ctx) { patientBilling(ctx, sampleInvoices()); });

QUORVEL_RENDERABLE("patient_billing.narrow", "a patient's billing at 420 wide", QSize(420, 900),
    [](RenderContext &ctx) { patientBilling(ctx, sampleInvoices()); });

// mid(1, 2) keeps i2 and i3, owned by p2 and p3, so the sample patient has no invoices.
QUORVEL_RENDERABLE("patient_billing.empty", "a patient without invoices", QSize(1280, 800),
    [](RenderContext &ctx) { patientBilling(ctx, sampleInvoices().mid(1, 2)); });

// The shared billing store throws, so the patient view shows its load failure.
QUORVEL_RENDERABLE("patient_billing.error", "a patient's billing when the invoices failed to load", QSize(1280, 800),
    [](RenderContext &ctx) { patientBilling(ctx, sampleInvoices(), Load::fails); });

QUORVEL_RENDERABLE("financial.wide", "the financial sheet for today", QSize(1280, 900),
    [](RenderContext &ctx) { financial(ctx, sampleInvoices(), sampleExpenses()); });

QUORVEL_RENDERABLE("financial.narrow", "the financial sheet at 420 wide", QSize(420, 1400),
    [](RenderContext &ctx) { financial(ctx, sampleInvoices(), sampleExpenses()); });

QUORVEL_RENDERABLE("financial.month", "the financial sheet for this month: expenses above receipts", QSize(1280, 1000),
    [](RenderContext &ctx) {
        // Clicks the month pill, as a user would.
        financial(ctx, sampleInvoices(), sampleExpenses(), Load::data, Load::data,
            [](FinancialSheetScreen *s) { s->filterBar()->pill(FinancialFilterPeriod::month)->click(); });
    });

QUORVEL_RENDERABLE("financial.custom", "the financial sheet over a stored custom range of several days",
    QSize(1280, 900), [](RenderContext &ctx) {
        AppContainer *container = &ctx.container;
        // Sets the range before switching the period to custom, so the switch already finds a
        // ten-day range ending now.
        financial(ctx, sampleInvoices(), sampleExpenses(), Load::data, Load::data, [container](FinancialSheetScreen *) {
            container->read(financialCustomRangeProvider)
                ->set(FinancialCustomRange {hoursAgo(24 * 10), QDateTime::currentDateTime()});
            container->read(financialFilterPeriodProvider)->set(FinancialFilterPeriod::custom);
        });
    });

QUORVEL_RENDERABLE("financial.empty", "the financial sheet with no payments and no expenses", QSize(1280, 800),
    [](RenderContext &ctx) { financial(ctx, {}, {}); });

// Both stores throw. Per the description, the invoice failure is the one shown.
QUORVEL_RENDERABLE("financial.error", "the financial sheet when both lists failed: the invoice failure shows",
    QSize(1280, 800),
    [](RenderContext &ctx) { financial(ctx, sampleInvoices(), sampleExpenses(), Load::fails, Load::fails); });

// Only the invoices hang; the expenses load normally.
QUORVEL_RENDERABLE("financial.loading", "the financial sheet while the invoices load", QSize(1280, 800),
    [](RenderContext &ctx) { financial(ctx, sampleInvoices(), sampleExpenses(), Load::never); });

QUORVEL_RENDERABLE("financial.delete_confirm", "the confirmation before an expense is deleted", QSize(1280, 800),
    [](RenderContext &ctx) {
        financial(ctx, sampleInvoices(), sampleExpenses(), Load::data, Load::data, [](FinancialSheetScreen *s) {
            // Asks to delete e1, taken from a fresh sample list equal to what the store serves.
            fireAndForget(s->handleDeleteExpense(sampleExpenses().first()), QStringLiteral("render: delete"));
        });
    });

QUORVEL_RENDERABLE(
    "expense.add", "the add-expense dialog as it opens", QSize(1280, 800), [](RenderContext &ctx) { addExpense(ctx); });

// Picks the last category, which the description calls "Other", enters 1200 and saves without a
// name.
QUORVEL_RENDERABLE("expense.add_other", "the add-expense dialog on \"Other\" saved without a name", QSize(1280, 800),
    [](RenderContext &ctx) {
        addExpense(ctx, [](AddExpenseDialog *d) {
            d->amountField()->setText(QStringLiteral("1200"));
            d->categoryBox()->setCurrentIndex(int(AddExpenseDialog::kCategories.size()) - 1);
            fireAndForget(d->handleSave(), QStringLiteral("render: save"));
        });
    });

// Saves with the non-numeric amount "abc".
QUORVEL_RENDERABLE("expense.add_errors", "the add-expense dialog saved with \"abc\", then failing to store",
    QSize(1280, 800), [](RenderContext &ctx) {
        addExpense(ctx, [](AddExpenseDialog *d) {
            d->amountField()->setText(QStringLiteral("abc"));
            fireAndForget(d->handleSave(), QStringLiteral("render: save"));
        });
    });

// The spaced amount is handed over unchanged. The save reaches createExpense, which throws in the
// default `fails` mode.
QUORVEL_RENDERABLE("expense.add_failed", "the add-expense dialog after the store refused it", QSize(1280, 800),
    [](RenderContext &ctx) {
        addExpense(ctx, [](AddExpenseDialog *d) {
            d->amountField()->setText(QStringLiteral(" 12.50 "));
            fireAndForget(d->handleSave(), QStringLiteral("render: save"));
        });
    });

// `never` makes createExpense hang, so the dialog stays in its saving state.
QUORVEL_RENDERABLE("expense.add_saving", "the add-expense dialog while the expense is stored", QSize(1280, 800),
    [](RenderContext &ctx) {
        addExpense(
            ctx,
            [](AddExpenseDialog *d) {
                d->amountField()->setText(QStringLiteral("450"));
                fireAndForget(d->handleSave(), QStringLiteral("render: save"));
            },
            Load::never);
    });

QUORVEL_RENDERABLE(
    "expense.time_picker", "the time picker of the add-expense dialog", QSize(1280, 800), [](RenderContext &ctx) {
        // Opens the dialog's time picker without awaiting it.
        addExpense(ctx, [](AddExpenseDialog *d) { fireAndForget(d->pickTime(), QStringLiteral("render: time")); });
    });

} // namespace quorvel::render

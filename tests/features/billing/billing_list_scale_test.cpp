// The billing list at a lab's size: a hundred thousand invoices shown through the cards' model
// build no widget per invoice and draw only the cards in view, and the search and status found
// through the model keep the invoices the filter rules keep.

#include "core/widgets/list_page.h"
#include "core/widgets/search_field.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/invoice_search.h"
#include "support/counting_cards.h"
#include "support/fake_finance_repositories.h"
#include "support/section_host.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QSet>

namespace quorvel::test {
namespace {

// Four patient names, picked by `i % 4` in `ledger`; the Turkish and German letters make the
// search cases below exercise case folding beyond ASCII.
const char *const kNames[] = {"Amelia Hart", "İlknur Şahin", "Jürgen Straße", "Rahul Verma"};
// Test names for the two lines of each non-empty invoice, taken at `i % 4` and `(i + 1) % 4`; for
// example i = 1 bills "Lipid Profile" and then "HbA1c".
const char *const kTests[] = {"Complete Blood Count", "Lipid Profile", "HbA1c", "Thyroid Panel (T3, T4, TSH)"};

// `count` invoices, newest first, unpaid, part paid, paid and empty in turn.
QList<Invoice> ledger(int count)
{
    QList<Invoice> invoices;
    // Reserving up front keeps the hundred-thousand-invoice ledger from growing the list step by
    // step.
    invoices.reserve(count);
    // A fixed UTC start makes every creation time, and so the list's order, the same on every run.
    const QDateTime start(QDate(2021, 1, 4), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        Invoice invoice;
        invoice.id = QStringLiteral("i%1").arg(i);
        // Numbers count down as `i` rises, so index 0 is the newest; with count 2000, i0 gets 2000
        // and i1999 gets 1.
        invoice.invoiceNumber = count - i;
        // Patient ids repeat every 70000 invoices, so in the hundred-thousand ledger i5 and i70005
        // share patient p5; ledgers of 70000 or fewer have one invoice per patient.
        invoice.patientId = QStringLiteral("p%1").arg(i % 70000);
        // The number after the name is the patient's, not the invoice's; i5 becomes "İlknur Şahin
        // 6".
        invoice.patientName = QStringLiteral("%1 %2").arg(QString::fromUtf8(kNames[i % 4])).arg(i % 70000 + 1);
        // Five digits padded with zeros, so i11 gives PT-00012 and the last patient of a cycle
        // gives PT-70000.
        invoice.patientDisplayId = QStringLiteral("PT-%1").arg(i % 70000 + 1, 5, 10, QLatin1Char('0'));
        // Fifteen minutes per step and earlier indexes get later times, so sorting newest first
        // gives back index order; for count 2000, i0 lies 500 hours after `start`.
        invoice.createdAt = start.addSecs(qint64(count - i) * 900);
        // Every fourth invoice (i % 4 == 3) gets no lines and totals 0; the rest bill 500 + 300 =
        // 800.
        if (i % 4 != 3) {
            invoice.invoiceItems.append(InvoiceItem {QString::fromUtf8(kTests[i % 4]), 500});
            invoice.invoiceItems.append(InvoiceItem {QString::fromUtf8(kTests[(i + 1) % 4]), 300});
        }
        // i % 4 == 1 pays 200 of its 800, so it is part paid.
        if (i % 4 == 1)
            invoice.payments.append(Payment {200, QStringLiteral("Cash"), invoice.createdAt, std::nullopt});
        // i % 4 == 2 pays the full 800, so it is paid; i % 4 == 0 stays unpaid.
        if (i % 4 == 2)
            invoice.payments.append(Payment {800, QStringLiteral("Card"), invoice.createdAt, std::nullopt});
        invoices.append(invoice);
    }
    return invoices;
}

// Lists are compared by id alone and in order, so a failure shows which invoices differ or moved
// rather than whole records.
QStringList idsOf(const QList<Invoice> &invoices)
{
    QStringList ids;
    for (const Invoice &invoice : invoices)
        ids << invoice.id;
    return ids;
}

TEST(InvoiceCardsModel, KeepsTheInvoicesTheFilterRulesKeepInTheirOrder)
{
    // Two thousand invoices hold every status, name and both id formats many times over while the
    // filter stays quick.
    const QList<Invoice> invoices = ledger(2000);
    using S = InvoiceStatus;
    // Each case is one query and optional status, fed both to the model and to the screen's filter
    // rules.
    const struct
    {
        const char *name;
        QString query;
        std::optional<S> status;
    } cases[] = {
        {"everything", QString(), std::nullopt},
        {"blanks", QStringLiteral("   "), std::nullopt},
        {"a name in another case", QStringLiteral(" HART 1"), std::nullopt},
        {"a dotted capital I", QStringLiteral("i̇lknur"), std::nullopt},
        {"a sharp s", QStringLiteral("straße"), std::nullopt},
        {"a patient id", QStringLiteral("pt-0001"), std::nullopt},
        {"an invoice id", QStringLiteral("inv-0019"), std::nullopt},
        {"digits of both", QStringLiteral("0012"), std::nullopt},
        {"a test name", QStringLiteral("(t3, t4"), std::nullopt},
        {"unpaid, the empty ones included", QString(), S::unpaid},
        {"part paid", QString(), S::partiallyPaid},
        {"paid", QString(), S::paid},
        {"a search within a status", QStringLiteral("lipid"), S::paid},
        {"nothing left", QStringLiteral("nobody"), std::nullopt},
    };
    // One model serves all the cases, so each `setFilters` must fully replace the previous query
    // and status.
    InvoiceCardsModel model;
    model.setInvoices(invoices);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model.setFilters(c.query, c.status);
        // The filter rules applied to the same list are the expected answer, order included.
        EXPECT_EQ(idsOf(model.invoices()), idsOf(BillingScreen::applyFilters(invoices, c.query, c.status)));
    }
    // A new list is searched afresh with the filters set.
    model.setInvoices(ledger(8));
    // The last case left the query "nobody", so the new eight-invoice list must come back already
    // filtered by it.
    EXPECT_EQ(idsOf(model.invoices()), idsOf(BillingScreen::applyFilters(ledger(8), QStringLiteral("nobody"), {})));
    model.setFilters(QStringLiteral("verma"), std::nullopt);
    // "Rahul Verma" sits at i % 4 == 3, so among i0..i7 only i3 and i7 match, both of them empty
    // invoices.
    EXPECT_EQ(idsOf(model.invoices()), QStringList({"i3", "i7"}));
}

// Puts a real billing screen over a fake repository whose stored invoices each test chooses.
class BillingListAtScale : public UiTest
{
protected:
    // Each call builds a fresh fake repository that holds `invoices`, wires it with an empty
    // expense fake into the container, and shows the screen's list at 1000 by 800.
    BillingScreen *show(QList<Invoice> invoices)
    {
        auto billing = std::make_shared<FakeBillingRepository>();
        billing->stored = std::move(invoices);
        return host.show<BillingScreen>(
            QSize(1000, 800),
            [billing](
                AppContainer &container) { useFinance(container, billing, std::make_shared<FakeExpenseRepository>()); },
            BillingScreen::Content::list);
    }

    // The host is reset before the base fixture's own teardown runs.
    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    SectionHost host;
};

TEST_F(BillingListAtScale, AHundredThousandInvoicesAreReadAPageAtATimeAndOnlyTheCardsInViewAreDrawn)
{
    // Baseline widget count with four invoices, to compare with the count at a hundred thousand.
    const qsizetype few = show(ledger(4))->findChildren<QWidget *>().size();
    const QList<Invoice> invoices = ledger(100000);
    BillingScreen *screen = show(invoices);
    InvoiceCardList *cards = screen->cardList();
    const int page = BillingController::kPageSize;
    // Only the first `kPageSize` invoices are read into the cards' model at first.
    ASSERT_EQ(idsOf(cards->cardsModel()->invoices()), idsOf(invoices.mid(0, page))) << "the first page, in order";
    // The widget count does not grow with the invoices, so cards are painted by a delegate rather
    // than built as widgets.
    EXPECT_EQ(screen->findChildren<QWidget *>().size(), few) << "the same widgets as for four invoices";
    const int viewport = screen->page()->viewport()->height();
    EXPECT_LE(cards->height(), viewport) << "a window over the page";

    // The counting delegate records each row it is asked to paint, so the paint below shows how
    // many cards were drawn.
    auto *counting = new CountingCards(cards->cardDelegate());
    cards->setCardDelegate(counting);
    // One card's height plus the gap is a row's slot; with an 800-pixel viewport and 100-pixel
    // slots, at most 10 cards, one cut at each edge.
    const int slot = cards->cardRect(0).height() + cards->gap();
    // Grabbing the window forces a full paint through the counting delegate.
    host.window->window()->grab();
    EXPECT_FALSE(counting->rows.isEmpty());
    EXPECT_LE(counting->rows.size(), viewport / slot + 2);

    // Scrolled to its end, the list reads its next page and goes on in order.
    counting->rows.clear();
    QScrollBar *bar = screen->page()->verticalScrollBar();
    // Scrolled to the very end, the list asks for its next page.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(processEventsUntil([&] { return cards->model()->rowCount() >= 2 * page; }));
    // The held invoices stay a prefix of the ledger, in order and without repeats.
    EXPECT_EQ(idsOf(cards->cardsModel()->invoices()), idsOf(invoices.mid(0, cards->model()->rowCount())));
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    host.window->window()->grab();
    EXPECT_LE(counting->rows.size(), viewport / slot + 2);

    // A search narrows what shows at once, then finds its matches in the whole list, in order.
    const QString query = QStringLiteral("hart 6999");
    // The number of rows held when typing starts is what the immediate local filter works on.
    const qsizetype held = cards->model()->rowCount();
    QTest::keyClicks(screen->filterBar()->searchField()->editor(), query);
    // Right after typing, before the database answers, the held rows are filtered in place with
    // the same rules.
    EXPECT_EQ(idsOf(cards->cardsModel()->invoices()),
        idsOf(BillingScreen::applyFilters(invoices.mid(0, held), query, std::nullopt)));
    ASSERT_TRUE(processEventsUntil([&] {
        return screen->search()->isActive() && !screen->search()->state().isLoading();
    }));
    const QList<Invoice> matches = BillingScreen::applyFilters(invoices, query, std::nullopt);
    ASSERT_FALSE(matches.isEmpty());
    // The database search then replaces the local result with every match in the whole ledger.
    EXPECT_EQ(idsOf(cards->cardsModel()->invoices()), idsOf(matches)) << "fewer than a round's worth: all of them";
    // Matches were found, so the screen stays on the list rather than the no-results content.
    EXPECT_EQ(screen->content(), BillingScreen::Content::list);
}

TEST_F(BillingListAtScale, ASearchWithManyMatchesReadsOnAsItIsScrolledAndOneWithNoneSaysSo)
{
    const QList<Invoice> invoices = ledger(20000);
    BillingScreen *screen = show(invoices);
    InvoiceCardList *cards = screen->cardList();
    // A search is done once it is active and no longer loading.
    const auto searched = [&] { return screen->search()->isActive() && !screen->search()->state().isLoading(); };

    // Choosing a status alone starts a database search; a quarter of the 20000 invoices, 5000, are
    // paid.
    screen->filterBar()->setStatus(InvoiceStatus::paid);
    ASSERT_TRUE(processEventsUntil(searched));
    const QList<Invoice> paid = BillingScreen::applyFilters(invoices, {}, InvoiceStatus::paid);
    const qsizetype first = cards->model()->rowCount();
    // The first answer brings at least one round of matches.
    EXPECT_GE(first, InvoiceSearch::kMatchesPerRound);
    EXPECT_EQ(idsOf(cards->cardsModel()->invoices()), idsOf(paid.mid(0, first)));
    // To the end of the page as it is now laid out (the range follows the cards a turn later).
    QScrollBar *bar = screen->page()->verticalScrollBar();
    QCoreApplication::processEvents();
    bar->setValue(bar->maximum());
    // Scrolling to the end asks the search for more matches.
    ASSERT_TRUE(processEventsUntil([&] { return cards->model()->rowCount() > first; }));
    ASSERT_TRUE(processEventsUntil(searched));
    EXPECT_EQ(idsOf(cards->cardsModel()->invoices()), idsOf(paid.mid(0, cards->model()->rowCount())));

    // A patient deleted while the search shows their invoice, found beyond the pages the list holds:
    // it leaves the matches.
    const Invoice deep = cards->cardsModel()->invoices().last();
    ASSERT_GE(idsOf(invoices).indexOf(deep.id), BillingController::kPageSize);
    const qsizetype matched = cards->model()->rowCount();
    // With 20000 invoices every patient id appears once, so dropping this patient removes exactly
    // one match.
    host.container->read(billingControllerProvider)->dropPatient(deep.patientId);
    EXPECT_EQ(cards->model()->rowCount(), matched - 1);
    EXPECT_FALSE(idsOf(cards->cardsModel()->invoices()).contains(deep.id));

    // A search that matches nothing says so once the database has answered.
    screen->filterBar()->setStatus(std::nullopt);
    screen->filterBar()->searchField()->setQuery(QStringLiteral("nobody at all"));
    // A query with no match ends on the no-results content once the database search is done.
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == BillingScreen::Content::noResults; }));
    EXPECT_FALSE(screen->search()->hasMore());

    // Cleared, the list is the held pages again.
    screen->filterBar()->searchField()->setQuery(QString());
    // Clearing the query switches back at once, with no search left active.
    EXPECT_EQ(screen->content(), BillingScreen::Content::list);
    EXPECT_FALSE(screen->search()->isActive());
    EXPECT_EQ(idsOf(cards->cardsModel()->invoices()), idsOf(invoices.mid(0, cards->model()->rowCount())));
}

} // namespace
} // namespace quorvel::test

// The stock screen: what it shows for each state of the list, the search and the filters, the
// table and the cards, and adding, editing and deleting from it.

#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/search_field.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/stock/presentation/stock_screen.h"
#include "features/stock/presentation/stock_table.h"
#include "support/fake_stock_repository.h"
#include "support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace quorvel::test {
namespace stock_screen_test {
namespace {

StockItem stockItem(const QString &id, const QString &name, std::optional<QString> category, double quantity,
    double minimum, std::optional<QDate> expiry = std::nullopt)
{
    return StockItem {id, name, std::move(category), quantity, QStringLiteral("pcs"), minimum, expiry};
}

// In stock, low (at its minimum), out (0 with a minimum of 0), low (a fraction), out (below 0).
QList<StockItem> labStock()
{
    return {stockItem(QStringLiteral("a"), QStringLiteral("Alcohol Swabs"), QStringLiteral("Consumables"), 450, 100,
                QDate(2026, 3, 5)),
        stockItem(QStringLiteral("b"), QStringLiteral("Disposable Syringes"), QStringLiteral("Consumables"), 20, 20),
        stockItem(QStringLiteral("c"), QStringLiteral("CBC Reagent"), QStringLiteral("Reagents"), 0, 0),
        stockItem(QStringLiteral("d"), QStringLiteral("Glucose Oxidase"), std::nullopt, 2.5, 5),
        stockItem(QStringLiteral("e"), QStringLiteral("Slides"), QStringLiteral("Glass"), -3, 4)};
}

QStringList idsOf(const QList<StockItem> &items)
{
    QStringList ids;
    for (const StockItem &item : items)
        ids << item.id;
    return ids;
}

// ---- filtering, without a screen ---------------------------------------------------------------

struct FilterCase
{
    const char *name;
    QString query;
    StockFilter filter;
    QStringList expected;
};

TEST(StockFilters, KeepTheItemsThatPassBothTheSearchAndTheFilterInOrder)
{
    const FilterCase cases[] = {
        {"everything", QString(), StockFilter::all, {"a", "b", "c", "d", "e"}},
        {"a name, trimmed, any case", QStringLiteral("  SYR "), StockFilter::all, {"b"}},
        {"a category", QStringLiteral("consum"), StockFilter::all, {"a", "b"}},
        {"blanks only search nothing", QStringLiteral("   "), StockFilter::all, {"a", "b", "c", "d", "e"}},
        // Out of stock is not low stock, though its quantity is below the minimum too.
        {"low stock only", QString(), StockFilter::lowStock, {"b", "d"}},
        {"out of stock, zero and below", QString(), StockFilter::outOfStock, {"c", "e"}},
        {"a search within a filter", QStringLiteral("reagent"), StockFilter::outOfStock, {"c"}},
        {"an item without category", QStringLiteral("glass"), StockFilter::all, {"e"}},
        {"nothing", QStringLiteral("pipette"), StockFilter::all, {}},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(StockScreen::applyFilters(labStock(), c.query, c.filter)), c.expected);
    }
}

TEST(StockFilters, NoResultsSayWhy)
{
    EXPECT_EQ(StockScreen::noResultsText(QStringLiteral(" zzz ")), QStringLiteral("No matches for \" zzz \""));
    EXPECT_EQ(StockScreen::noResultsText(QStringLiteral("  ")), QStringLiteral("No items match this filter"));
    EXPECT_EQ(StockScreen::noResultsText(QString()), QStringLiteral("No items match this filter"));
}

// ---- the table and the cards -----------------------------------------------------------------

TEST(StockTableText, CellsAndCardsShowTheItemAsTheLabReadsIt)
{
    StockItemsModel model;
    model.setItems(labStock());
    auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, StockItemsModel::quantityColumn), QStringLiteral("450 pcs"));
    EXPECT_EQ(cell(3, StockItemsModel::quantityColumn), QStringLiteral("2.50 pcs"));
    EXPECT_EQ(cell(0, StockItemsModel::expiryColumn), QStringLiteral("2026-03-05"));
    EXPECT_EQ(cell(3, StockItemsModel::expiryColumn), QStringLiteral("\u2014"));
    EXPECT_EQ(cell(3, StockItemsModel::categoryColumn), QStringLiteral("\u2014"));
    EXPECT_EQ(model.headerData(StockItemsModel::actionsColumn, Qt::Horizontal, Qt::TextAlignmentRole).toInt()
            & Qt::AlignHorizontal_Mask,
        Qt::AlignRight);

    // An empty category reads like none; the card also shows the minimum level.
    const auto details = StockCard::details(stockItem(QStringLiteral("x"), QStringLiteral("Tips"), QString(), 12, 2.5));
    const QList<std::pair<QString, QString>> expected {{QStringLiteral("Category"), QStringLiteral("\u2014")},
        {QStringLiteral("Quantity"), QStringLiteral("12 pcs")},
        {QStringLiteral("Min. Level"), QStringLiteral("2.50 pcs")},
        {QStringLiteral("Expiry"), QStringLiteral("\u2014")}};
    EXPECT_EQ(details, expected);
}

TEST(StockTableText, StatusBadgesNameAndColourTheStatus)
{
    const std::tuple<double, double, const char *, QColor> cases[] = {
        {20.5, 20, "In Stock", AppTheme::successGreen},
        {20, 20, "Low Stock", AppTheme::warningAmber},
        {0, 0, "Out of Stock", AppTheme::dangerRed},
        {-1, 5, "Out of Stock", AppTheme::dangerRed},
    };
    StockItemsModel model;
    for (const auto &[quantity, minimum, text, color] : cases) {
        SCOPED_TRACE(text);
        model.setItems({stockItem(QStringLiteral("x"), QStringLiteral("x"), std::nullopt, quantity, minimum)});
        const StockStatus status = model.item(0).status();
        EXPECT_EQ(model.index(0, StockItemsModel::statusColumn).data().toString(), QString::fromLatin1(text));
        EXPECT_EQ(stockStatusColor(status), color);
        EXPECT_EQ(StockStatusBadge(status).sizeHint(), StockStatusBadge::sizeFor(status));
    }
}

class StockTableLayoutTest : public UiTest
{
};

TEST_F(StockTableLayoutTest, ATableFrom600PixelsAndCardsBelow)
{
    QWidget window;
    window.resize(1000, 900);
    auto *table = new StockTable({}, {}, &window);
    table->setItems(labStock());
    window.show();
    table->setGeometry(0, 0, 600, table->heightForWidth(600));
    EXPECT_TRUE(table->isShowingTable());
    EXPECT_TRUE(table->dataTable()->isVisible());
    EXPECT_FALSE(table->cardList()->isVisible());
    EXPECT_EQ(table->dataTable()->table()->model()->rowCount(), 5) << "every item at once";

    table->setGeometry(0, 0, 599, table->heightForWidth(599));
    EXPECT_FALSE(table->isShowingTable());
    EXPECT_TRUE(table->cardList()->isVisible());
    EXPECT_FALSE(table->dataTable()->isVisible());
    // Each card and its gap; cards wrap their details, so a narrower list is taller.
    EXPECT_GT(table->heightForWidth(300), table->heightForWidth(599));
    EXPECT_EQ(
        table->dataTable()->table()->sizeHint().height(), RegistryTable::kHeaderHeight + 5 * RegistryTable::kRowHeight);
}

// ---- the screen ----------------------------------------------------------------------------------

class StockScreenTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        stock->stored = labStock();
        useStock(container, stock, audit);
    }
    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    // The screen as the only page of a window `width` wide, once its list has loaded (or failed).
    StockScreen *show(int width = 1000)
    {
        if (host) {
            // The last screen goes, and with it (on the next turn) its list: a new one loads.
            host.reset();
            QCoreApplication::processEvents();
        }
        host = std::make_unique<NavigatorWindow>(QSize(width, 900));
        screen = new StockScreen(container);
        host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([this] { return screen->content() != StockScreen::Content::loading; }));
        return screen;
    }

    QStringList shownIds() const { return idsOf(screen->table()->items()); }
    FloatingMessenger *messenger() const { return host->navigator()->messenger(); }

    // Presses and releases the left button at `point` of the table's rows.
    void clickRow(const QPoint &point)
    {
        QWidget *viewport = screen->table()->dataTable()->table()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
    }
    QRect actionButton(int row, int action) const
    {
        return screen->table()->dataTable()->table()->rowActions()->buttonRectsOf(row).value(action);
    }

    AppContainer container;
    std::shared_ptr<FakeStockRepository> stock = std::make_shared<FakeStockRepository>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::unique_ptr<NavigatorWindow> host;
    QPointer<StockScreen> screen;
};

TEST_F(StockScreenTest, ShowsTheLabsItemsUnderItsHeader)
{
    show();
    EXPECT_EQ(screen->header()->title(), QStringLiteral("Lab Stock"));
    EXPECT_EQ(screen->header()->subtitle(), QStringLiteral("Track reagents, consumables, and other lab inventory"));
    EXPECT_EQ(screen->header()->trailing(), screen->addButton());
    EXPECT_EQ(screen->addButton()->text(), QStringLiteral("Add Stock Item"));
    EXPECT_EQ(screen->searchField()->editor()->placeholderText(), QStringLiteral("Search by item or category"));
    EXPECT_EQ(screen->content(), StockScreen::Content::list);
    EXPECT_EQ(shownIds(), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(screen->table()->isShowingTable());
    const QStringList labels {stockFilterLabel(StockFilter::all), stockFilterLabel(StockFilter::lowStock),
        stockFilterLabel(StockFilter::outOfStock)};
    EXPECT_EQ(labels, QStringList({"All", "Low Stock", "Out of Stock"}));
    EXPECT_TRUE(screen->filterChips()->chip(StockFilter::all)->isSelected());
}

TEST_F(StockScreenTest, ThePageScrollsAsOneWithTheWheelOverTheTable)
{
    for (int i = 0; i < 40; ++i)
        stock->stored.append(stockItem(QStringLiteral("n%1").arg(i), QStringLiteral("Item %1").arg(i), {}, 5, 1));
    show();
    RegistryTable *table = screen->table()->dataTable()->table();
    EXPECT_EQ(table->height(), RegistryTable::kHeaderHeight + 45 * RegistryTable::kRowHeight)
        << "every row, no inner bar";
    QScrollBar *page = screen->scrollArea()->verticalScrollBar();
    ASSERT_GT(page->maximum(), 0);
    ASSERT_EQ(page->value(), 0);
    const QPoint at(50, 50);
    QWheelEvent wheel(at, table->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    // As the window system delivers it: a spontaneous event, which Qt passes up until one takes it.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(table->viewport(), &wheel);
    EXPECT_GT(page->value(), 0);
}

TEST_F(StockScreenTest, AtANarrowWidthTheItemsAreCards)
{
    show(420);
    EXPECT_EQ(screen->content(), StockScreen::Content::list);
    EXPECT_FALSE(screen->table()->isShowingTable());
    EXPECT_TRUE(screen->header()->isNarrow());
}

TEST_F(StockScreenTest, SearchAndChipsNarrowTheListAndSayWhenNothingIsLeft)
{
    show();
    QTest::keyClicks(screen->searchField()->editor(), QStringLiteral(" SYR "));
    EXPECT_EQ(shownIds(), QStringList({"b"}));

    // The chip narrows within the search; tapping the selected chip keeps it.
    AppChip *out = screen->filterChips()->chip(StockFilter::outOfStock);
    QTest::mouseClick(out, Qt::LeftButton);
    EXPECT_EQ(screen->content(), StockScreen::Content::noResults);
    EXPECT_EQ(screen->noResults()->text(), QStringLiteral("No matches for \" SYR \""));
    QTest::mouseClick(out, Qt::LeftButton);
    EXPECT_TRUE(out->isSelected());
    EXPECT_EQ(screen->filter(), StockFilter::outOfStock);

    screen->searchField()->clear();
    EXPECT_EQ(screen->content(), StockScreen::Content::list);
    EXPECT_EQ(shownIds(), QStringList({"c", "e"}));
    QTest::mouseClick(screen->filterChips()->chip(StockFilter::lowStock), Qt::LeftButton);
    EXPECT_FALSE(out->isSelected());
    EXPECT_EQ(shownIds(), QStringList({"b", "d"}));

    stock->stored = {labStock().first()};
    container.invalidate(stockControllerProvider);
    ASSERT_TRUE(processEventsUntil([this] { return screen->content() == StockScreen::Content::noResults; }));
    EXPECT_EQ(screen->noResults()->text(), QStringLiteral("No items match this filter"));
}

TEST_F(StockScreenTest, ALabWithoutItemsSeesTheEmptyPanelWhateverTheSearch)
{
    stock->stored.clear();
    show();
    EXPECT_EQ(screen->content(), StockScreen::Content::empty);
    screen->searchField()->setQuery(QStringLiteral("syr"));
    screen->filterChips()->setFilter(StockFilter::outOfStock);
    EXPECT_EQ(screen->content(), StockScreen::Content::empty);
    EXPECT_TRUE(screen->emptyState()->isVisible());
    EXPECT_TRUE(screen->searchField()->isVisible());
    EXPECT_TRUE(screen->filterChips()->isVisible());

    PreAnsweredDialogs answers({QVariant(false)});
    auto *add = screen->emptyState()->findChild<PrimaryButton *>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->label(), QStringLiteral("+ Add Stock Item"));
    add->click();
    EXPECT_EQ(answers.answered(), QStringList {QStringLiteral("Add Stock Item")});
}

struct LoadFailureCase
{
    const char *name;
    std::exception_ptr failure;
    QString message;
};

TEST_F(StockScreenTest, ALoadFailureShowsItsMessageAndTryAgainLoadsAgain)
{
    const LoadFailureCase cases[] = {
        {"stock failure", std::make_exception_ptr(StockFailure(stock_failure::kLoad)), stock_failure::kLoad},
        {"any other error", std::make_exception_ptr(std::runtime_error("disk I/O error")),
            QStringLiteral("Unable to load stock items right now.")},
    };
    for (const LoadFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        stock->loadFailure = c.failure;
        stock->loads = 0;
        show();
        ASSERT_EQ(screen->content(), StockScreen::Content::error);
        ASSERT_NE(screen->errorState(), nullptr);
        EXPECT_EQ(screen->errorState()->message(), c.message);
        EXPECT_TRUE(screen->addButton()->isEnabled());

        stock->loadFailure = nullptr;
        screen->errorState()->retryButton()->click();
        ASSERT_TRUE(processEventsUntil([this] { return screen->content() == StockScreen::Content::list; }));
        EXPECT_EQ(stock->loads, 2);
        EXPECT_EQ(shownIds().size(), 5);
    }
}

TEST_F(StockScreenTest, DeletingAsksFirstAndOnlyYesDeletes)
{
    show();
    const std::pair<const char *, RouteResult> refusals[] = {{"Cancel", QVariant(false)}, {"dismissed", RouteResult()}};
    for (const auto &[name, answer] : refusals) {
        SCOPED_TRACE(name);
        PreAnsweredDialogs answers({answer});
        clickRow(actionButton(1, 1).center());
        EXPECT_EQ(answers.answered(), QStringList {QStringLiteral("Delete stock item?")});
        EXPECT_TRUE(stock->deleted.isEmpty());
    }

    PreAnsweredDialogs yes({QVariant(true)});
    clickRow(actionButton(1, 1).center());
    ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
    EXPECT_EQ(stock->deleted, QStringList {QStringLiteral("b")});
    EXPECT_EQ(shownIds(), QStringList({"a", "c", "d", "e"}));
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Stock item deleted."));
    EXPECT_EQ(messenger()->currentKind(), MessageKind::Success);
    ASSERT_EQ(audit->actions.size(), 1);
    EXPECT_EQ(audit->actions[0].description, QStringLiteral("Deleted stock item Disposable Syringes"));
}

TEST_F(StockScreenTest, TheConfirmationDialogAsksInTheLabsWords)
{
    show();
    clickRow(actionButton(0, 1).center());
    QWidget *dialog = host->navigator()->topScreen();
    ASSERT_NE(dialog, screen.data());
    EXPECT_EQ(dialog->objectName(), QStringLiteral("Delete stock item?"));
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Are you sure you want to delete this stock item? This cannot be undone.")));
    auto *confirm = dialog->findChild<AppButton *>(QStringLiteral("confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete"));
    EXPECT_EQ(confirm->accent(), AppTheme::dangerRed);
    dialog->findChild<AppButton *>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(processEventsUntil([this] { return host->navigator()->topScreen() == screen.data(); }));
    EXPECT_TRUE(stock->deleted.isEmpty());
}

TEST_F(StockScreenTest, AFailedDeleteLeavesTheListAndSaysWhy)
{
    const LoadFailureCase cases[] = {
        {"stock failure", std::make_exception_ptr(StockFailure(stock_failure::kDelete)), stock_failure::kDelete},
        {"any other error", std::make_exception_ptr(std::runtime_error("timeout")),
            QStringLiteral("Unable to delete this stock item.")},
    };
    show();
    for (const LoadFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        stock->deleteFailure = c.failure;
        messenger()->hideCurrent();
        PreAnsweredDialogs yes({QVariant(true)});
        clickRow(actionButton(0, 1).center());
        ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
        EXPECT_EQ(messenger()->currentText(), c.message);
        EXPECT_EQ(messenger()->currentKind(), MessageKind::Failure);
        EXPECT_EQ(shownIds().size(), 5);
    }
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(StockScreenTest, ADeleteThatEndsAfterTheScreenWentShowsNothing)
{
    show();
    stock->gate.emplace();
    PreAnsweredDialogs yes({QVariant(true)});
    clickRow(actionButton(0, 1).center());
    ASSERT_TRUE(processEventsUntil([this] { return stock->deleted.size() == 1; }));
    delete screen.data();
    stock->gate->setValue();
    QCoreApplication::processEvents();
    EXPECT_FALSE(messenger()->isShowing());
    EXPECT_EQ(stock->stored.size(), 4) << "the delete itself went through";
}

TEST_F(StockScreenTest, TheEditButtonOrAPressOnTheRowEditsThatItem)
{
    show();
    PreAnsweredDialogs answers({QVariant(true), QVariant(false)});
    clickRow(actionButton(2, 0).center());
    ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Changes saved."));
    EXPECT_EQ(messenger()->currentKind(), MessageKind::Success);

    // The name cell of the fourth row: not an action, so the row edits.
    RegistryTable *table = screen->table()->dataTable()->table();
    clickRow(table->visualRect(table->model()->index(3, StockItemsModel::itemNameColumn)).center());
    EXPECT_EQ(answers.answered(), QStringList({"Edit Stock Item", "Edit Stock Item"}));
}

TEST_F(StockScreenTest, AddingSaysSoOnlyWhenSaved)
{
    show();
    PreAnsweredDialogs answers({QVariant(false), RouteResult(), QVariant(true)});
    screen->addButton()->click();
    screen->addButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(messenger()->isShowing());
    screen->addButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return messenger()->isShowing(); }));
    EXPECT_EQ(messenger()->currentText(), QStringLiteral("Stock item saved successfully."));
    EXPECT_EQ(answers.answered(), QStringList({"Add Stock Item", "Add Stock Item", "Add Stock Item"}));
}

TEST_F(StockScreenTest, AnItemSavedInTheFormShowsUnderTheSameSearchAndFilter)
{
    show();
    QTest::mouseClick(screen->filterChips()->chip(StockFilter::lowStock), Qt::LeftButton);
    ASSERT_EQ(shownIds(), QStringList({"b", "d"}));
    // Through the controller, as the form saves: a new low item joins, sorted by name.
    StockItemFormData data {QStringLiteral("Buffer"), std::nullopt, 1, QStringLiteral("L"), 2, std::nullopt};
    runTask(screen->controller()->addStockItem(data));
    EXPECT_EQ(shownIds(), QStringList({"new-1", "b", "d"}));
    EXPECT_EQ(screen->filter(), StockFilter::lowStock);
}

} // namespace
} // namespace stock_screen_test
} // namespace quorvel::test

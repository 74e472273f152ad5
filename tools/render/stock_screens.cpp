// The stock section: the list wide and narrow, each filter, a search, the empty, loading and
// error states, the item form (adding, editing, with errors and after a failed save) and the
// delete confirmation.

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/search_field.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/stock/presentation/stock_item_form_dialog.h"
#include "features/stock/presentation/stock_providers.h"
#include "features/stock/presentation/stock_screen.h"

#include "core/widgets/registry_table.h"
#include "features/stock/presentation/stock_table.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPointer>

namespace quorvel::render {
namespace {

StockItem item(const char *id, const char *name, std::optional<QString> category, double quantity, const char *unit,
    double minimum, std::optional<QDate> expiry = std::nullopt)
{
    return StockItem {QString::fromLatin1(id), QString::fromUtf8(name), std::move(category), quantity,
        QString::fromLatin1(unit), minimum, expiry};
}

QList<StockItem> sampleItems()
{
    const QDate today = QDate::currentDate();
    return {
        item("1", "Alcohol Swabs", QStringLiteral("Consumables"), 450, "pcs", 100, today.addDays(400)),
        item("2", "Blood Collection Tubes (EDTA, 3 ml, lavender top)", QStringLiteral("Consumables"), 60, "pcs", 200,
            today.addDays(210)),
        item("3", "CBC Reagent Pack", QStringLiteral("Reagents"), 0, "kits", 2, today.addDays(35)),
        item("4", "Disposable Syringes", QStringLiteral("Consumables"), 1200, "pcs", 300),
        item("5", "Glucose Oxidase Reagent", QStringLiteral("Reagents"), 2.5, "L", 5, today.addDays(90)),
        item("6", "Lancets", std::nullopt, 20, "boxes", 20),
        item("7", "Microscope Slides", QStringLiteral("Glassware"), 8, "boxes", 4),
        item("8", "Nitrile Gloves (M)", QStringLiteral("Protective"), 0, "boxes", 10),
        item("9", "Urine Containers", QStringLiteral("Consumables"), 340, "pcs", 50, today.addDays(700)),
    };
}

// The lab's stock in memory. `load` decides how the list loads: given, failing, or never.
class SampleStock : public StockRepository
{
public:
    enum class Load { items, fails, never };

    explicit SampleStock(QList<StockItem> items, Load load = Load::items)
        : m_items(std::move(items))
        , m_load(load)
    { }

    QCoro::Task<QList<StockItem>> getStockItems() override
    {
        if (m_load == Load::fails)
            throw StockFailure(stock_failure::kLoad);
        if (m_load == Load::never) {
            Completion<void> never = m_never;
            co_await never;
        }
        co_return m_items;
    }
    QCoro::Task<StockItem> addStockItem(StockItemFormData) override { throw StockFailure(stock_failure::kAdd); }
    QCoro::Task<StockItem> updateStockItem(QString, StockItemFormData) override
    {
        throw StockFailure(stock_failure::kUpdate);
    }
    QCoro::Task<> deleteStockItem(QString) override { co_return; }

private:
    QList<StockItem> m_items;
    Load m_load;
    Completion<void> m_never;
};

void fillStock(RenderContext &ctx, QList<StockItem> items, SampleStock::Load load = SampleStock::Load::items)
{
    ctx.container.overrideWithValue<LabNameSource>(
        labNameSourceProvider, std::make_shared<SettableLabName>(QStringLiteral("Sunrise Diagnostics")));
    ctx.container.overrideWithValue<StockRepository>(
        stockRepositoryProvider, std::make_shared<SampleStock>(std::move(items), load));
}

// The dashboard on the stock section; `then` runs on the stock screen once it shows.
void stockSection(RenderContext &ctx, QList<StockItem> items, std::function<void(StockScreen *)> then = {},
    SampleStock::Load load = SampleStock::Load::items)
{
    fillStock(ctx, std::move(items), load);
    auto *dashboard = new DashboardScreen(ctx.container);
    dashboard->selectSection(DashboardSection::stock);
    ctx.setScreen(dashboard);
    if (!then)
        return;
    QPointer<DashboardScreen> guard(dashboard);
    ctx.afterShow.push_back([guard, then] {
        if (auto *screen = guard ? guard->findChild<StockScreen *>() : nullptr)
            then(screen);
    });
}

void setFilter(StockScreen *screen, StockFilter filter)
{
    screen->filterChips()->setFilter(filter);
}

// Opens the item form over the stock screen; `then` runs on the form once it shows.
void openForm(
    RenderContext &ctx, std::optional<StockItem> existing, std::function<void(StockItemFormDialog *)> then = {})
{
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    stockSection(ctx, sampleItems(), [container, existing](StockScreen *screen) {
        fireAndForget(
            [](AppContainer *c, QPointer<StockScreen> s, std::optional<StockItem> e) -> QCoro::Task<> {
                QCoro::Task<std::optional<bool>> dialog = showStockItemFormDialog(*c, s, e);
                co_await std::move(dialog);
            }(container, screen, existing),
            QStringLiteral("render: stock item form"));
    });
    if (!then)
        return;
    ctx.afterShow.push_back([navigator, then] {
        if (auto *form = qobject_cast<StockItemFormDialog *>(navigator->topScreen()))
            then(form);
    });
}

} // namespace

QUORVEL_RENDERABLE("stock.wide", "the stock section, wide: nine items in the table", QSize(1280, 800),
    [](RenderContext &ctx) { stockSection(ctx, sampleItems()); });

QUORVEL_RENDERABLE("stock.narrow", "the stock section at 420 wide: the items as cards", QSize(420, 900),
    [](RenderContext &ctx) { stockSection(ctx, sampleItems()); });

QUORVEL_RENDERABLE("stock.medium", "the stock section at 900 wide: beside the sidebar the items show as cards",
    QSize(900, 800), [](RenderContext &ctx) { stockSection(ctx, sampleItems()); });

QUORVEL_RENDERABLE("stock.row_hover", "the pointer resting on the delete button of the third row: its tooltip",
    QSize(1280, 800), [](RenderContext &ctx) {
        stockSection(ctx, sampleItems(), [](StockScreen *s) {
            RegistryTable *table = s->table()->dataTable()->table();
            QWidget *viewport = table->viewport();
            const QRect area = table->visualRect(table->model()->index(2, StockItemsModel::actionsColumn));
            const QPoint at(area.right() - 18, area.center().y());
            QMouseEvent move(
                QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &move);
            QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
            QCoreApplication::sendEvent(viewport, &help);
        });
    });

QUORVEL_RENDERABLE(
    "stock.filter_low", "the stock section with the \"Low Stock\" filter", QSize(1280, 800), [](RenderContext &ctx) {
        stockSection(ctx, sampleItems(), [](StockScreen *s) { setFilter(s, StockFilter::lowStock); });
    });

QUORVEL_RENDERABLE(
    "stock.filter_out", "the stock section with the \"Out of Stock\" filter", QSize(1280, 800), [](RenderContext &ctx) {
        stockSection(ctx, sampleItems(), [](StockScreen *s) { setFilter(s, StockFilter::outOfStock); });
    });

QUORVEL_RENDERABLE("stock.filter_out_narrow", "the stock section at 420 wide with the \"Out of Stock\" filter",
    QSize(420, 900), [](RenderContext &ctx) {
        stockSection(ctx, sampleItems(), [](StockScreen *s) { setFilter(s, StockFilter::outOfStock); });
    });

QUORVEL_RENDERABLE("stock.filter_nothing", "a filter that leaves nothing: \"No items match this filter\"",
    QSize(1280, 800), [](RenderContext &ctx) {
        QList<StockItem> plenty {sampleItems().first()};
        stockSection(ctx, plenty, [](StockScreen *s) { setFilter(s, StockFilter::lowStock); });
    });

QUORVEL_RENDERABLE("stock.search", "the stock section searching \" SYR \"", QSize(1280, 800), [](RenderContext &ctx) {
    stockSection(ctx, sampleItems(), [](StockScreen *s) { s->searchField()->setQuery(QStringLiteral(" SYR ")); });
});

QUORVEL_RENDERABLE("stock.no_matches", "a search that finds nothing", QSize(1280, 800), [](RenderContext &ctx) {
    stockSection(ctx, sampleItems(), [](StockScreen *s) { s->searchField()->setQuery(QStringLiteral("pipette ")); });
});

QUORVEL_RENDERABLE("stock.empty", "the stock section of a lab without stock items", QSize(1280, 800),
    [](RenderContext &ctx) { stockSection(ctx, {}); });

QUORVEL_RENDERABLE("stock.empty_narrow", "the empty stock section at 420 wide", QSize(420, 900),
    [](RenderContext &ctx) { stockSection(ctx, {}); });

QUORVEL_RENDERABLE("stock.loading", "the stock section while the list loads", QSize(1280, 800),
    [](RenderContext &ctx) { stockSection(ctx, sampleItems(), {}, SampleStock::Load::never); });

QUORVEL_RENDERABLE("stock.error", "the stock section after the list failed to load", QSize(1280, 800),
    [](RenderContext &ctx) { stockSection(ctx, sampleItems(), {}, SampleStock::Load::fails); });

QUORVEL_RENDERABLE("stock.delete_confirm", "the confirmation before a stock item is deleted", QSize(1280, 800),
    [](RenderContext &ctx) {
        stockSection(ctx, sampleItems(), [](StockScreen *s) {
            fireAndForget(s->handleDeleteStockItem(sampleItems().first()), QStringLiteral("render: delete"));
        });
    });

QUORVEL_RENDERABLE("stock.form_new", "the item form, adding", QSize(1280, 800),
    [](RenderContext &ctx) { openForm(ctx, std::nullopt); });

QUORVEL_RENDERABLE("stock.form_edit", "the item form editing Glucose Oxidase Reagent (2.5 L, with a date)",
    QSize(1280, 800), [](RenderContext &ctx) { openForm(ctx, sampleItems().at(4)); });

QUORVEL_RENDERABLE("stock.form_errors", "the item form saved with a blank name, \"abc\" and \"-1\"", QSize(1280, 800),
    [](RenderContext &ctx) {
        openForm(ctx, std::nullopt, [](StockItemFormDialog *form) {
            form->quantityField()->setText(QStringLiteral("abc"));
            form->unitField()->setText(QStringLiteral("pcs"));
            form->minimumStockField()->setText(QStringLiteral("-1"));
            form->saveButton()->click();
        });
    });

QUORVEL_RENDERABLE("stock.form_save_failed", "the item form after the save failed: the banner over the entries",
    QSize(1280, 800), [](RenderContext &ctx) {
        openForm(ctx, std::nullopt, [](StockItemFormDialog *form) {
            form->itemNameField()->setText(QStringLiteral("Pipette Tips"));
            form->quantityField()->setText(QStringLiteral("500"));
            form->unitField()->setText(QStringLiteral("pcs"));
            form->minimumStockField()->setText(QStringLiteral("100"));
            form->saveButton()->click();
        });
    });

QUORVEL_RENDERABLE("stock.form_short_window", "the item form in a short window: the form scrolls inside",
    QSize(900, 520), [](RenderContext &ctx) { openForm(ctx, sampleItems().at(1)); });

} // namespace quorvel::render

#include "features/stock/presentation/stock_screen.h"

#include "core/widgets/registry_flows.h"

#include "core/async/shared_task.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "core/widgets/wrap_layout.h"
#include "features/stock/presentation/stock_item_form_dialog.h"
#include "features/stock/presentation/stock_providers.h"
#include "features/stock/presentation/stock_table.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr std::array<StockFilter, 3> kFilters {StockFilter::all, StockFilter::lowStock, StockFilter::outOfStock};
const QString kLoadFailed = QStringLiteral("Unable to load stock items right now.");
const QString kDeleteFailed = QStringLiteral("Unable to delete this stock item.");

} // namespace

QString stockFilterLabel(StockFilter filter)
{
    switch (filter) {
    case StockFilter::all:
        return QStringLiteral("All");
    case StockFilter::lowStock:
        return QStringLiteral("Low Stock");
    case StockFilter::outOfStock:
        return QStringLiteral("Out of Stock");
    }
    return {};
}

// ---- FilterChips ---------------------------------------------------------------------------------

FilterChips::FilterChips(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Exclusive: tapping the selected chip keeps it selected.
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (std::size_t i = 0; i < kFilters.size(); ++i) {
        const StockFilter filter = kFilters[i];
        auto *chip = new AppChip(stockFilterLabel(filter), QString(), AppChip::Look::Filter, this);
        chip->setSelected(filter == m_filter);
        group->addButton(chip);
        layout->addWidget(chip);
        m_chips[i] = chip;
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { setFilter(filter); });
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

AppChip *FilterChips::chip(StockFilter filter) const
{
    return m_chips[std::size_t(filter)];
}

void FilterChips::setFilter(StockFilter filter)
{
    chip(filter)->setSelected(true);
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged(filter);
}

// ---- StockScreen ---------------------------------------------------------------------------------

QList<StockItem> StockScreen::applyFilters(const QList<StockItem> &items, const QString &query, StockFilter filter)
{
    const QString needle = query.trimmed().toLower();
    QList<StockItem> result;
    for (const StockItem &item : items) {
        const bool found = needle.isEmpty() || item.itemName.toLower().contains(needle)
            || (item.category && item.category->toLower().contains(needle));
        if (!found)
            continue;
        const StockStatus status = item.status();
        if ((filter == StockFilter::lowStock && status != StockStatus::lowStock)
            || (filter == StockFilter::outOfStock && status != StockStatus::outOfStock))
            continue;
        result.append(item);
    }
    return result;
}

QString StockScreen::noResultsText(const QString &query)
{
    if (!query.trimmed().isEmpty())
        return NoSearchResults::textFor(query);
    return QStringLiteral("No items match this filter");
}

StockScreen::StockScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("StockScreen"));
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("stockPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_addButton = new AppButton(QStringLiteral("Add Stock Item"), AppButton::Variant::Filled, QStringLiteral("add"));
    m_addButton->setObjectName(QStringLiteral("AddStockItemButton"));
    m_header = new LabPageHeader(QStringLiteral("Lab Stock"),
        QStringLiteral("Track reagents, consumables, and other lab inventory"), m_addButton,
        container.read(labNameSourceProvider), page);
    column->addWidget(m_header);
    column->addSpacing(20);

    auto *toolbar = new QWidget(page);
    auto *wrap = new WrapLayout(16, 12, toolbar);
    m_search = new SearchField(QStringLiteral("Search by item or category"), toolbar);
    m_chips = new FilterChips(toolbar);
    wrap->addWidget(m_search);
    wrap->addWidget(m_chips);
    QSizePolicy toolbarPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    toolbarPolicy.setHeightForWidth(true);
    toolbar->setSizePolicy(toolbarPolicy);
    column->addWidget(toolbar);
    column->addSpacing(20);

    m_contentHost = new QWidget(page);
    auto *content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_table = new StockTable(
        [this](
            const StockItem &item) { fireAndForget(handleEditStockItem(item), QStringLiteral("StockScreen: edit")); },
        [this](const StockItem &item) {
            fireAndForget(handleDeleteStockItem(item), QStringLiteral("StockScreen: delete"));
        },
        m_contentHost);
    m_table->hide();
    content->addWidget(m_table);
    m_states = new ListStates(content, 0, this);
    m_states->setListWidgets({m_table});
    column->addWidget(m_contentHost);
    column->addStretch(1);

    m_scroll = setSectionPage(this, page);

    connect(m_addButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleAddStockItem(), QStringLiteral("StockScreen: add")); });
    connect(m_search, &SearchField::queryChanged, this, [this](const QString &query) {
        m_query = query;
        refresh();
    });
    connect(m_chips, &FilterChips::filterChanged, this, [this](StockFilter filter) {
        m_filter = filter;
        refresh();
    });

    // The list lives while this screen watches it; a rebuilt one (another session) is followed.
    m_watch = std::make_unique<ProviderWatch<StockController>>(
        container, stockControllerProvider, [this] { attachController(); });
    attachController();
}

StockScreen::~StockScreen()
{
    disconnect(m_controllerConnection);
}

void StockScreen::attachController()
{
    disconnect(m_controllerConnection);
    m_controller = m_watch->get();
    m_controllerConnection = connect(m_controller.get(), &StateNotifier::changed, this, &StockScreen::refresh);
    refresh();
}

void StockScreen::refresh()
{
    const AsyncValue<QList<StockItem>> &state = m_controller->state();
    if (state.hasError()) {
        m_states->showError(failureMessageOr<StockFailure>(state.error(), kLoadFailed),
            [this] { m_container.invalidate(stockControllerProvider); });
        return;
    }
    if (!state.hasValue()) {
        m_states->showLoading();
        return;
    }
    const QList<StockItem> &items = state.value();
    if (items.isEmpty()) {
        m_states->showEmpty([this] {
            return new EmptyStatePanel(QStringLiteral("inventory_2_outlined"), QStringLiteral("No stock items yet"),
                QStringLiteral("Reagents, consumables, and other stock will appear here once you add them."),
                QStringLiteral("+ Add Stock Item"),
                [this] { fireAndForget(handleAddStockItem(), QStringLiteral("StockScreen: add")); });
        });
        return;
    }
    QList<StockItem> shown = applyFilters(items, m_query, m_filter);
    if (shown.isEmpty()) {
        m_states->showNoResults(noResultsText(m_query));
        return;
    }
    m_table->setItems(std::move(shown));
    m_states->showList();
}

QCoro::Task<> StockScreen::handleAddStockItem()
{
    return showMessageWhenSaved(
        this, showStockItemFormDialog(m_container, this), QStringLiteral("Stock item saved successfully."));
}

QCoro::Task<> StockScreen::handleEditStockItem(StockItem item)
{
    return showMessageWhenSaved(
        this, showStockItemFormDialog(m_container, this, std::move(item)), QStringLiteral("Changes saved."));
}

QCoro::Task<> StockScreen::handleDeleteStockItem(StockItem item)
{
    // The controller is held for the call: the screen may go while the delete runs.
    return confirmAndDelete<StockFailure>(this,
        {QStringLiteral("Delete stock item?"),
            QStringLiteral("Are you sure you want to delete this stock item? This cannot be undone."),
            QStringLiteral("Stock item deleted."), kDeleteFailed},
        [controller = m_controller, id = item.id] { return controller->deleteStockItem(id); });
}

} // namespace quorvel

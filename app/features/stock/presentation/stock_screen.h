#pragma once

#include "core/di/app_container.h"
#include "core/widgets/list_states.h"
#include "features/stock/domain/stock_item.h"

#include <QList>
#include <QWidget>

#include <array>
#include <memory>

#include <qcoro/qcorotask.h>

class QScrollArea;

namespace quorvel {

class AppButton;
class AppChip;
class LabPageHeader;
class SearchField;
class StockController;
class StockTable;

enum class StockFilter { all, lowStock, outOfStock };

QString stockFilterLabel(StockFilter filter);

// The three status filters as choice chips; exactly one is selected.
class FilterChips : public QWidget
{
    Q_OBJECT
public:
    explicit FilterChips(QWidget *parent = nullptr);

    StockFilter filter() const { return m_filter; }
    void setFilter(StockFilter filter);
    AppChip *chip(StockFilter filter) const;

Q_SIGNALS:
    void filterChanged(StockFilter filter);

private:
    std::array<AppChip *, 3> m_chips {};
    StockFilter m_filter = StockFilter::all;
};

// The "Lab Stock" section: the lab's stock items under a search box and the status filters, as a
// table or cards, with adding, editing and deleting. The list is the stock controller's, held
// for as long as the screen shows it; the search and the filter start afresh with each screen.
class StockScreen : public QWidget
{
    Q_OBJECT
public:
    using Content = ListStates::State;

    explicit StockScreen(AppContainer &container, QWidget *parent = nullptr);
    ~StockScreen() override;

    // The items that pass the search (name or category containing the trimmed query, ignoring
    // case) and the filter (by exact status), in the list's order.
    static QList<StockItem> applyFilters(const QList<StockItem> &items, const QString &query, StockFilter filter);
    // What the no-results panel says for a query as typed.
    static QString noResultsText(const QString &query);

    QCoro::Task<> handleAddStockItem();
    QCoro::Task<> handleEditStockItem(StockItem item);
    QCoro::Task<> handleDeleteStockItem(StockItem item);

    Content content() const { return m_states->state(); }
    QString query() const { return m_query; }
    StockFilter filter() const { return m_filter; }
    LabPageHeader *header() const { return m_header; }
    AppButton *addButton() const { return m_addButton; }
    SearchField *searchField() const { return m_search; }
    FilterChips *filterChips() const { return m_chips; }
    StockTable *table() const { return m_table; }
    // The panel of the state that shows, or null in another state.
    ErrorState *errorState() const { return m_states->panelAs<ErrorState>(); }
    EmptyStatePanel *emptyState() const { return m_states->panelAs<EmptyStatePanel>(); }
    NoResultsPanel *noResults() const { return m_states->panelAs<NoResultsPanel>(); }
    QScrollArea *scrollArea() const { return m_scroll; }
    std::shared_ptr<StockController> controller() const { return m_controller; }

private:
    void attachController();
    void refresh();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<StockController>> m_watch;
    std::shared_ptr<StockController> m_controller;
    QMetaObject::Connection m_controllerConnection;
    QString m_query;
    StockFilter m_filter = StockFilter::all;

    QScrollArea *m_scroll;
    LabPageHeader *m_header;
    AppButton *m_addButton;
    SearchField *m_search;
    FilterChips *m_chips;
    StockTable *m_table;
    QWidget *m_contentHost;
    ListStates *m_states;
};

} // namespace quorvel

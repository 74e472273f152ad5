#pragma once

#include "core/di/app_container.h"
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
class EmptyStatePanel;
class ErrorState;
class LabPageHeader;
class NoResultsPanel;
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
    enum class Content { loading, error, empty, items, noResults };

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

    Content content() const { return m_content; }
    QString query() const { return m_query; }
    StockFilter filter() const { return m_filter; }
    LabPageHeader *header() const { return m_header; }
    AppButton *addButton() const { return m_addButton; }
    SearchField *searchField() const { return m_search; }
    FilterChips *filterChips() const { return m_chips; }
    StockTable *table() const { return m_table; }
    ErrorState *errorState() const { return m_error; }
    EmptyStatePanel *emptyState() const { return m_empty; }
    NoResultsPanel *noResults() const { return m_noResults; }
    QScrollArea *scrollArea() const { return m_scroll; }
    std::shared_ptr<StockController> controller() const { return m_controller; }

private:
    void attachController();
    void refresh();
    void showContent(Content content);

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<StockController>> m_watch;
    std::shared_ptr<StockController> m_controller;
    QMetaObject::Connection m_controllerConnection;
    QString m_query;
    StockFilter m_filter = StockFilter::all;
    Content m_content = Content::loading;

    QScrollArea *m_scroll;
    LabPageHeader *m_header;
    AppButton *m_addButton;
    SearchField *m_search;
    FilterChips *m_chips;
    QWidget *m_loading;
    ErrorState *m_error = nullptr;
    EmptyStatePanel *m_empty;
    StockTable *m_table;
    NoResultsPanel *m_noResults;
    QWidget *m_contentHost;
};

} // namespace quorvel

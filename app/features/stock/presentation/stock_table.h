#pragma once

#include "core/widgets/painting.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_views.h"
#include "features/stock/domain/stock_item.h"

#include <QAbstractTableModel>
#include <QList>
#include <QWidget>

#include <functional>

namespace quorvel {

class RegistryTable;

// Shown for a quantity or a minimum level: the amount (20, 2.50), a blank and the unit.
QString stockQuantityText(double amount, const QString &unit);
QString stockStatusText(StockStatus status);
QColor stockStatusColor(StockStatus status);

// The status pill: the status text in bold in the status colour, on that colour at 10 %.
class StockStatusBadge : public QWidget
{
    Q_OBJECT
public:
    explicit StockStatusBadge(StockStatus status, QWidget *parent = nullptr);
    StockStatus status() const { return m_status; }

    static QSize sizeFor(StockStatus status);
    // Draws the pill at `topLeft`.
    static void paint(QPainter &painter, const QPoint &topLeft, StockStatus status);

    QSize sizeHint() const override { return sizeFor(m_status); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StockStatus m_status;
};

// The items a StockTable shows, one row each, in the table's six columns.
class StockItemsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { itemNameColumn, categoryColumn, quantityColumn, expiryColumn, statusColumn, actionsColumn };
    static constexpr int kColumnCount = 6;

    using QAbstractTableModel::QAbstractTableModel;

    void setItems(QList<StockItem> items);
    const QList<StockItem> &items() const { return m_items; }
    const StockItem &item(int row) const { return m_items.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }
    // The text of a cell as shown (the status column gives the badge's text, actions nothing).
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<StockItem> m_items;
};

// One item on a narrow layout: the name with the status badge at the end of its line; under
// them the category, quantity, minimum level and expiry, each a small label over its value,
// wrapping as space requires, with the edit and delete buttons at the end.
class StockCard : public CardDelegate
{
    Q_OBJECT
public:
    static constexpr int kPadding = 16;

    using CardDelegate::CardDelegate;

    // "—" without a date, otherwise the local date as 2026-03-05.
    static QString formatExpiry(const std::optional<QDate> &date);
    // The label and value pairs of an item's card, in order.
    static QList<std::pair<QString, QString>> details(const StockItem &item);

    int cardHeight(const QModelIndex &index, int width) const override;
    void paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const override;
    QRect actionsArea(const QRect &card, const QModelIndex &index) const override;

private:
    // Lays out the details of `item` for a card of `width` (when `painter` is given, draws them
    // with their top left at `origin`); returns the height they take.
    int layoutDetails(const StockItem &item, int width, QPainter *painter, const QPoint &origin) const;
};

// The wide layout: a bordered panel holding the table.
class StockDataTable : public RoundedBox
{
    Q_OBJECT
public:
    explicit StockDataTable(StockItemsModel *model, QWidget *parent = nullptr);
    RegistryTable *table() const { return m_table; }

private:
    RegistryTable *m_table;
};

// The narrow layout: one card per item.
class StockCardList : public RegistryCardList
{
    Q_OBJECT
public:
    explicit StockCardList(StockItemsModel *model, QWidget *parent = nullptr);
};

// The items as a table from 600 pixels of its own width, as cards below that; every item at
// once, in the order given. A row's edit button or a press elsewhere on it edits the item.
class StockTable : public RegistryViews
{
    Q_OBJECT
public:
    using ItemAction = std::function<void(const StockItem &)>;

    StockTable(ItemAction onEdit, ItemAction onDelete, QWidget *parent = nullptr);

    void setItems(QList<StockItem> items);
    const QList<StockItem> &items() const { return m_model->items(); }
    StockDataTable *dataTable() const { return m_dataTable; }
    StockCardList *cardList() const { return m_cardList; }
    StockItemsModel *model() const { return m_model; }

private:
    void act(int row, int action);

    ItemAction m_onEdit;
    ItemAction m_onDelete;
    StockItemsModel *m_model;
    StockDataTable *m_dataTable;
    StockCardList *m_cardList;
};

} // namespace quorvel

#pragma once

#include "core/widgets/painting.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_views.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvel {

class RegistryTable;

// Shown for an absent or empty value of a registry of people.
QString staffValueText(const std::optional<QString> &value);

// The people a StaffRegistryTable shows, one row each: the name first, then the other columns' texts as
// shown ("—" for none), then the actions column.
class StaffRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    StaffRowsModel(QStringList headers, QObject *parent = nullptr);

    void setRows(QList<QStringList> rows);
    const QList<QStringList> &rows() const { return m_rows; }
    const QStringList &headers() const { return m_headers; }
    int actionsColumn() const { return int(m_headers.size()); }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_headers.size()) + 1;
    }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList m_headers;
    QList<QStringList> m_rows;
};

// One person on a narrow layout: the name in bold; under it each other column as a small label
// over its value, wrapping as space requires; the view, edit and delete buttons at the end.
class StaffCard : public CardDelegate
{
    Q_OBJECT
public:
    static constexpr int kPadding = 16;

    using CardDelegate::CardDelegate;

    int cardHeight(const QModelIndex &index, int width) const override;
    void paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const override;
    QRect actionsArea(const QRect &card, const QModelIndex &index) const override;

private:
    int layoutDetails(const QModelIndex &index, int width, QPainter *painter, const QPoint &origin) const;
};

// A registry of people as a table from 600 pixels of its own width, as cards below that. Each
// row offers view, edit and delete; a press elsewhere on a row views it.
class StaffRegistryTable : public RegistryViews
{
    Q_OBJECT
public:
    enum Action { viewAction, editAction, deleteAction };
    using ActionHandler = std::function<void(int row, Action action)>;

    // `stretches` gives the relative widths of the header columns and then the actions column.
    StaffRegistryTable(QStringList headers, QList<int> stretches, ActionHandler onAction, QWidget *parent = nullptr);

    void setRows(QList<QStringList> rows);
    RoundedBox *dataTable() const { return m_dataTable; }
    RegistryTable *table() const { return m_table; }
    RegistryCardList *cardList() const { return m_cardList; }
    StaffRowsModel *model() const { return m_model; }

private:
    void act(int row, int action);

    ActionHandler m_onAction;
    StaffRowsModel *m_model;
    RoundedBox *m_dataTable;
    RegistryTable *m_table;
    RegistryCardList *m_cardList;
};

} // namespace quorvel

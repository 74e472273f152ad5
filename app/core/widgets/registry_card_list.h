#pragma once

#include "core/widgets/list_page.h"
#include "core/widgets/row_actions.h"

#include <QListView>
#include <QStyledItemDelegate>

#include <optional>
#include <utility>

namespace quorvel {

// Draws the items of a RegistryCardList as cards: says how tall a card is at a width, draws it,
// and says where its icon actions stand.
class CardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    virtual int cardHeight(const QModelIndex &index, int width) const = 0;
    virtual void paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const = 0;
    virtual QRect actionsArea(const QRect &card, const QModelIndex &index) const = 0;
    // A card that draws its own controls in its actions area (a switch) is given only their hit
    // area: the list draws no icon buttons over it.
    virtual bool drawsOwnActions() const { return false; }
    // Every card is as tall at a width, whatever it shows: the list then measures one card only.
    virtual bool uniformHeight() const { return false; }
};

// The list of a registry screen on narrow layouts: one card per item, each followed by a
// 12-pixel gap, with icon actions drawn on each card; a press elsewhere on a card activates it.
// It is as tall as all its cards at its width for the page around to scroll: either it is given
// that height, or it stands on a ListPage as a window over the cards in view. Either way it draws
// only the cards in view.
class RegistryCardList : public QListView, public PagedList
{
    Q_OBJECT
public:
    static constexpr int kGap = 12;

    explicit RegistryCardList(QList<RowAction> actions, QWidget *parent = nullptr);

    // Takes `delegate` as the list's item delegate; set it before the model.
    void setCardDelegate(CardDelegate *delegate);
    CardDelegate *cardDelegate() const { return m_delegate; }
    // The gap under each card (kGap unless a screen asks for another).
    int gap() const { return m_gap; }
    void setGap(int gap);
    RowActions *rowActions() const { return m_actions; }
    // The card of a row (its item's rectangle without the gap), in the viewport.
    QRect cardRect(int row) const;

    // Scrolls the cards by `offset` pixels inside the list (shown as a window over a page).
    void setContentOffset(int offset);
    void placeWindow(int top, int width, int viewportHeight) override;

    void setModel(QAbstractItemModel *model) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void actionTriggered(int row, int action);
    void rowActivated(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The page around scrolls, not the list.
    void wheelEvent(QWheelEvent *event) override;

private:
    CardDelegate *m_delegate = nullptr;
    int m_gap = kGap;
    RowActions *m_actions;
    QList<QMetaObject::Connection> m_modelConnections;
    // The height of all cards at a width, for the list and width it was summed at.
    mutable std::optional<std::pair<int, int>> m_height;
};

} // namespace quorvel

#pragma once

#include "core/widgets/row_actions.h"

#include <QListView>
#include <QStyledItemDelegate>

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
};

// The list of a registry screen on narrow layouts: one card per item, each followed by a
// 12-pixel gap, with icon actions drawn on each card; a press elsewhere on a card activates it.
// It is as tall as all its cards at its width: the page around it scrolls, and it draws only the
// cards in view.
class RegistryCardList : public QListView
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

    void setModel(QAbstractItemModel *model) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void actionTriggered(int row, int action);
    void rowActivated(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    CardDelegate *m_delegate = nullptr;
    int m_gap = kGap;
    RowActions *m_actions;
};

} // namespace quorvel

#pragma once

// A card delegate that draws as another does and counts the cards it draws: what a long list
// really draws, told apart from what it holds.

#include "core/widgets/registry_card_list.h"

#include <QSet>

namespace quorvel::test {

class CountingCards : public CardDelegate
{
public:
    explicit CountingCards(CardDelegate *inner)
        : m_inner(inner)
    { }
    int cardHeight(const QModelIndex &index, int width) const override { return m_inner->cardHeight(index, width); }
    void paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const override
    {
        rows.insert(index.row());
        m_inner->paintCard(painter, card, index, hovered);
    }
    QRect actionsArea(const QRect &card, const QModelIndex &index) const override
    {
        return m_inner->actionsArea(card, index);
    }
    bool drawsOwnActions() const override { return m_inner->drawsOwnActions(); }
    bool uniformHeight() const override { return m_inner->uniformHeight(); }

    // The rows drawn since the last clear.
    mutable QSet<int> rows;

private:
    CardDelegate *m_inner;
};

} // namespace quorvel::test

#pragma once

#include "core/widgets/list_page.h"

#include <QWidget>

namespace quorvel {

class RegistryCardList;
class RegistryTable;

// A registry's items as a table (in its panel `wide`) from `tableFrom` pixels of its own width,
// as cards below that; as tall as all the items need, for the page around to scroll: either it
// is given that height, or it stands on a ListPage as a window over the rows in view. The actions
// and activations of either view arrive as one pair of signals.
class RegistryViews : public QWidget, public PagedList
{
    Q_OBJECT
public:
    static constexpr int kTableFrom = 600;

    RegistryViews(int tableFrom, QWidget *parent);

    bool isShowingTable() const { return m_showingTable; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }
    void placeWindow(int top, int width, int viewportHeight) override;

Q_SIGNALS:
    void actionTriggered(int row, int action);
    void rowActivated(int row);

protected:
    // Once, from the subclass's constructor: the table's panel, the table in it and the cards.
    void setViews(QWidget *wide, RegistryTable *table, RegistryCardList *cards);
    void resizeEvent(QResizeEvent *event) override;

private:
    void showLayoutFor(int width);
    // Where the table stands in its panel (under the panel's frame).
    int tableTop() const;

    int m_tableFrom;
    QWidget *m_wide = nullptr;
    RegistryTable *m_table = nullptr;
    RegistryCardList *m_cards = nullptr;
    bool m_showingTable = true;
    bool m_windowed = false;
};

} // namespace quorvel

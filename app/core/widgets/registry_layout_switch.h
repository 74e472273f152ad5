#pragma once

#include <QWidget>

namespace quorvel {

class RegistryCardList;
class RegistryTable;

// A registry's list as a table from 600 pixels of its own width and as cards below that; as tall
// as the form it shows. Subclasses build the two forms and hand them over once.
class RegistryLayoutSwitch : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTableFrom = 600;

    explicit RegistryLayoutSwitch(QWidget *parent = nullptr);

    bool isShowingTable() const { return m_showingTable; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    // `tablePanel` holds `table` (in a 1-pixel border); both forms are children of this widget.
    void setForms(QWidget *tablePanel, RegistryTable *table, RegistryCardList *cards);
    void resizeEvent(QResizeEvent *event) override;

private:
    void showLayoutFor(int width);

    QWidget *m_tablePanel = nullptr;
    RegistryTable *m_table = nullptr;
    RegistryCardList *m_cards = nullptr;
    bool m_showingTable = true;
};

} // namespace quorvel

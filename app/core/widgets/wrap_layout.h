#pragma once

#include <QLayout>
#include <QList>

namespace quorvel {

// Lays its items in a row and starts a new row when the next one does not fit. An item that
// expands horizontally takes up to its maximum width, as much as the row still has; any other
// takes its preferred width. No item is wider than the layout.
class WrapLayout : public QLayout
{
public:
    explicit WrapLayout(int horizontalSpacing = 12, int verticalSpacing = 12, QWidget *parent = nullptr);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

    // How many rows the items take at `width`.
    int rowsFor(int width) const;

private:
    // Places the items in `rect` (when `apply`) and returns the height they need.
    int arrange(const QRect &rect, bool apply, int *rows = nullptr) const;

    QList<QLayoutItem *> m_items;
    int m_hSpacing;
    int m_vSpacing;
};

} // namespace quorvel

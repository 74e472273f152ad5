#pragma once

#include "core/widgets/painting.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QLabel;

namespace quorvel {

// A figure on a white card: an icon on a tinted 40-pixel tile, the value large and bold, the label
// under it.
class SummaryCard : public BorderedPanel
{
    Q_OBJECT
public:
    SummaryCard(const QString &icon, const QColor &iconColor, const QColor &iconBackgroundColor, const QString &value,
        const QString &label, QWidget *parent = nullptr);

    QString value() const;
    QString label() const;
    void setValue(const QString &value);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    QLabel *m_value;
    QLabel *m_label;
};

// Cards in a wrapping grid: 4 a row from 900 pixels of width, 2 from 480, else 1; each card
// (W - (columns - 1) x 16) / columns wide, 16 between cards and between rows.
class SummaryCardsRow : public QWidget
{
    Q_OBJECT
public:
    explicit SummaryCardsRow(const QList<SummaryCard *> &cards = {}, QWidget *parent = nullptr);

    void setCards(const QList<SummaryCard *> &cards);
    QList<SummaryCard *> cards() const { return m_cards; }
    static int columnsFor(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Lays the cards out for `width` (when `apply`) and returns the height they need.
    int arrange(int width, bool apply) const;

    QList<SummaryCard *> m_cards;
};

} // namespace quorvel

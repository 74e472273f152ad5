#include "core/widgets/summary_card.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/text_label.h"

#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kInset = 20;
constexpr int kTile = 40;
constexpr int kGap = 16;

} // namespace

SummaryCard::SummaryCard(const QString &icon, const QColor &iconColor, const QColor &iconBackgroundColor,
    const QString &value, const QString &label, QWidget *parent)
    : BorderedPanel(parent)
{
    m_value = makeLabel(value, AppTextStyles::brandTitle().withSize(24), this);
    m_label = makeLabel(label, AppTextStyles::caption(), this, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(0);
    layout->addWidget(new IconTile(icon, 20, iconColor, iconBackgroundColor, kTile, 10, this), 0, Qt::AlignLeft);
    layout->addSpacing(16);
    layout->addWidget(m_value);
    layout->addSpacing(4);
    layout->addWidget(m_label);
    // Preferred, not Fixed: a fixed policy would cap the height at sizeHint(), taken at another width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString SummaryCard::value() const
{
    return m_value->text();
}

QString SummaryCard::label() const
{
    return m_label->text();
}

void SummaryCard::setValue(const QString &value)
{
    m_value->setText(value);
}

int SummaryCard::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

QSize SummaryCard::sizeHint() const
{
    return layout()->totalSizeHint();
}

SummaryCardsRow::SummaryCardsRow(const QList<SummaryCard *> &cards, QWidget *parent)
    : QWidget(parent)
{
    // Preferred, not Fixed: a fixed policy would cap the height at sizeHint(), taken at another width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCards(cards);
}

void SummaryCardsRow::setCards(const QList<SummaryCard *> &cards)
{
    for (SummaryCard *card : std::as_const(m_cards)) {
        if (!cards.contains(card))
            card->deleteLater();
    }
    m_cards = cards;
    for (SummaryCard *card : cards) {
        card->setParent(this);
        card->show();
    }
    arrange(width(), true);
    updateGeometry();
}

int SummaryCardsRow::columnsFor(int width)
{
    if (width >= 900)
        return 4;
    if (width >= 480)
        return 2;
    return 1;
}

int SummaryCardsRow::arrange(int width, bool apply) const
{
    if (m_cards.isEmpty() || width <= 0)
        return 0;
    const int columns = columnsFor(width);
    const int cardWidth = qMax(0, (width - (columns - 1) * kGap) / columns);
    int y = 0;
    for (int start = 0; start < m_cards.size(); start += columns) {
        int rowHeight = 0;
        for (int i = start; i < qMin(start + columns, int(m_cards.size())); ++i)
            rowHeight = qMax(rowHeight, m_cards[i]->heightForWidth(cardWidth));
        if (apply) {
            for (int i = start; i < qMin(start + columns, int(m_cards.size())); ++i)
                m_cards[i]->setGeometry(
                    (i - start) * (cardWidth + kGap), y, cardWidth, m_cards[i]->heightForWidth(cardWidth));
        }
        y += rowHeight + kGap;
    }
    return y - kGap;
}

int SummaryCardsRow::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize SummaryCardsRow::sizeHint() const
{
    const int w = width() > 0 ? width() : 960;
    return QSize(w, heightForWidth(w));
}

QSize SummaryCardsRow::minimumSizeHint() const
{
    return QSize(0, 0);
}

void SummaryCardsRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

} // namespace quorvel

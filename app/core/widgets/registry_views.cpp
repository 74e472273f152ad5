#include "core/widgets/registry_views.h"

#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_table.h"

#include <QResizeEvent>

namespace quorvel {

RegistryViews::RegistryViews(int tableFrom, QWidget *parent)
    : QWidget(parent)
    , m_tableFrom(tableFrom)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RegistryViews::setViews(QWidget *wide, RegistryTable *table, RegistryCardList *cards)
{
    m_wide = wide;
    m_table = table;
    m_cards = cards;
    m_wide->setParent(this);
    m_cards->setParent(this);
    m_cards->hide();
    connect(m_table, &RegistryTable::actionTriggered, this, &RegistryViews::actionTriggered);
    connect(m_cards, &RegistryCardList::actionTriggered, this, &RegistryViews::actionTriggered);
    connect(m_table, &RegistryTable::rowActivated, this, &RegistryViews::rowActivated);
    connect(m_cards, &RegistryCardList::rowActivated, this, &RegistryViews::rowActivated);
}

int RegistryViews::heightForWidth(int width) const
{
    if (width >= m_tableFrom)
        return m_table->sizeHint().height() + 2;
    return m_cards->heightForWidth(width);
}

QSize RegistryViews::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 800;
    return QSize(width, heightForWidth(width));
}

void RegistryViews::showLayoutFor(int width)
{
    const bool table = width >= m_tableFrom;
    if (table != m_showingTable) {
        m_showingTable = table;
        m_wide->setVisible(table);
        m_cards->setVisible(!table);
    }
    QWidget *shown = table ? m_wide : static_cast<QWidget *>(m_cards);
    shown->setGeometry(0, 0, width, heightForWidth(width));
}

void RegistryViews::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showLayoutFor(event->size().width());
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

} // namespace quorvel

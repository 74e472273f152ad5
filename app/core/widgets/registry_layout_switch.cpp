#include "core/widgets/registry_layout_switch.h"

#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_table.h"

#include <QResizeEvent>

namespace quorvel {

RegistryLayoutSwitch::RegistryLayoutSwitch(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RegistryLayoutSwitch::setForms(QWidget *tablePanel, RegistryTable *table, RegistryCardList *cards)
{
    m_tablePanel = tablePanel;
    m_table = table;
    m_cards = cards;
    m_cards->hide();
}

int RegistryLayoutSwitch::heightForWidth(int width) const
{
    if (width >= kTableFrom)
        return m_table->sizeHint().height() + 2;
    return m_cards->heightForWidth(width);
}

QSize RegistryLayoutSwitch::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 800;
    return QSize(width, heightForWidth(width));
}

void RegistryLayoutSwitch::showLayoutFor(int width)
{
    const bool table = width >= kTableFrom;
    if (table != m_showingTable) {
        m_showingTable = table;
        m_tablePanel->setVisible(table);
        m_cards->setVisible(!table);
    }
    QWidget *shown = table ? m_tablePanel : static_cast<QWidget *>(m_cards);
    shown->setGeometry(0, 0, width, heightForWidth(width));
}

void RegistryLayoutSwitch::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showLayoutFor(event->size().width());
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

} // namespace quorvel

#include "core/widgets/registry_views.h"

#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_table.h"

#include <QHeaderView>
#include <QLayout>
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

int RegistryViews::tableTop() const
{
    return m_wide->layout() ? m_wide->layout()->contentsMargins().top() : 0;
}

void RegistryViews::placeWindow(int top, int width, int viewportHeight)
{
    if (!m_windowed) {
        m_windowed = true;
        // The table takes the height of its panel's window, not that of all its rows.
        m_table->setSizePolicy(m_table->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        m_table->setRevealer([this](int rowTop, int rowBottom) {
            if (m_reveal)
                m_reveal(tableTop() + rowTop, tableTop() + rowBottom);
        });
        m_cards->setRevealer([this](int cardTop, int cardBottom) {
            if (m_reveal)
                m_reveal(cardTop, cardBottom);
        });
    }
    showLayoutFor(width);
    if (m_showingTable) {
        // The panel's frame and the header row scroll away with the page before the rows scroll
        // inside the table; the panel's bottom edge stays below the page until the rows end.
        const int above = tableTop() + m_table->horizontalHeader()->height();
        const ListWindow window = ListWindow::of(top, heightForWidth(width), viewportHeight, above, 2 * above);
        setGeometry(0, window.y, width, window.height);
        m_wide->setGeometry(0, 0, width, window.height);
        m_table->setContentOffset(window.offset);
    } else {
        const ListWindow window = ListWindow::of(top, heightForWidth(width), viewportHeight);
        setGeometry(0, window.y, width, window.height);
        m_cards->setGeometry(0, 0, width, window.height);
        m_cards->setContentOffset(window.offset);
    }
}

void RegistryViews::showLayoutFor(int width)
{
    const bool table = width >= m_tableFrom;
    if (table != m_showingTable) {
        m_showingTable = table;
        m_wide->setVisible(table);
        m_cards->setVisible(!table);
    }
    if (m_windowed)
        return;
    QWidget *shown = table ? m_wide : static_cast<QWidget *>(m_cards);
    shown->setGeometry(0, 0, width, heightForWidth(width));
}

void RegistryViews::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_windowed)
        showLayoutFor(event->size().width());
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

} // namespace quorvel

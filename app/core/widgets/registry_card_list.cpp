#include "core/widgets/registry_card_list.h"

#include "core/widgets/list_page.h"
#include "core/widgets/quorvel_scroll_behavior.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace quorvel {

namespace {

// Hands the view's card delegate the width of the list and the pointer's row.
class CardItemDelegate : public QStyledItemDelegate
{
public:
    explicit CardItemDelegate(RegistryCardList *list)
        : QStyledItemDelegate(list)
        , m_list(list)
    { }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int width = m_list->viewport()->width();
        return QSize(width, m_list->cardDelegate()->cardHeight(index, width) + m_list->gap());
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const bool hovered = m_list->rowActions()->hoveredRow() == index.row();
        m_list->cardDelegate()->paintCard(*painter, m_list->cardRect(index.row()), index, hovered);
    }

private:
    RegistryCardList *m_list;
};

} // namespace

RegistryCardList::RegistryCardList(QList<RowAction> actions, QWidget *parent)
    : QListView(parent)
{
    setItemDelegate(new CardItemDelegate(this));
    setUniformItemSizes(false);
    // Laid out again when the width changes (below), not when only the height does: a window
    // over a page changes its height as the page scrolls.
    setResizeMode(QListView::Fixed);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSpacing(0);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QuorvelScrollBehavior::exclude(this);

    m_actions = new RowActions(
        this, std::move(actions),
        [this](int row) { return m_delegate->actionsArea(cardRect(row), model()->index(row, 0)); },
        [this](const QPoint &point) {
            // The gap under a card belongs to no card.
            const QModelIndex index = indexAt(point);
            return index.isValid() && cardRect(index.row()).contains(point) ? index.row() : -1;
        });
    connect(m_actions, &RowActions::triggered, this, &RegistryCardList::actionTriggered);
    connect(m_actions, &RowActions::activated, this, &RegistryCardList::rowActivated);
    connect(m_actions, &RowActions::hoverChanged, viewport(), qOverload<>(&QWidget::update));
    connect(m_actions, &RowActions::rowsChanged, this, &QWidget::updateGeometry);
}

void RegistryCardList::setCardDelegate(CardDelegate *delegate)
{
    m_delegate = delegate;
    delegate->setParent(this);
    setUniformItemSizes(delegate->uniformHeight());
    m_height.reset();
}

void RegistryCardList::setGap(int gap)
{
    m_gap = gap;
    m_height.reset();
    doItemsLayout();
    updateGeometry();
}

QRect RegistryCardList::cardRect(int row) const
{
    return visualRect(model()->index(row, 0)).adjusted(0, 0, 0, -m_gap);
}

void RegistryCardList::setModel(QAbstractItemModel *model)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_height.reset();
    QListView::setModel(model);
    m_actions->followRows(model);
    if (!model)
        return;
    // Any change of the rows may change the cards' heights.
    const auto forget = [this] { m_height.reset(); };
    m_modelConnections = {connect(model, &QAbstractItemModel::modelReset, this, forget),
        connect(model, &QAbstractItemModel::rowsInserted, this, forget),
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget),
        connect(model, &QAbstractItemModel::rowsMoved, this, forget),
        connect(model, &QAbstractItemModel::layoutChanged, this, forget),
        connect(model, &QAbstractItemModel::dataChanged, this, forget)};
}

void RegistryCardList::setContentOffset(int offset)
{
    // The cards laid out and the range set for the height just given, before the offset is set.
    executeDelayedItemsLayout();
    updateGeometries();
    verticalScrollBar()->setValue(offset);
}

void RegistryCardList::placeWindow(int top, int width, int viewportHeight)
{
    const ListWindow window = ListWindow::of(top, heightForWidth(width), viewportHeight);
    setGeometry(0, window.y, width, window.height);
    setContentOffset(window.offset);
}

void RegistryCardList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!m_reveal || !index.isValid()) {
        QListView::scrollTo(index, hint);
        return;
    }
    const QRect item = visualRect(index).translated(0, verticalOffset());
    m_reveal(item.top(), item.bottom() + 1);
}

void RegistryCardList::wheelEvent(QWheelEvent *event)
{
    passWheelToPage(this, event);
}

int RegistryCardList::heightForWidth(int width) const
{
    if (!model() || !m_delegate)
        return 0;
    const int rows = model()->rowCount();
    if (m_delegate->uniformHeight())
        return rows == 0 ? 0 : rows * (m_delegate->cardHeight(model()->index(0, 0), width) + m_gap);
    // A long list's heights are summed once per width and list, not at every layout pass.
    if (m_height && m_height->first == width)
        return m_height->second;
    int height = 0;
    for (int row = 0; row < rows; ++row)
        height += m_delegate->cardHeight(model()->index(row, 0), width) + m_gap;
    m_height = std::pair {width, height};
    return height;
}

QSize RegistryCardList::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 400;
    return QSize(width, heightForWidth(width));
}

QSize RegistryCardList::minimumSizeHint() const
{
    return QSize(0, 0);
}

void RegistryCardList::changeEvent(QEvent *event)
{
    // Another font or style measures the cards anew.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_height.reset();
    QListView::changeEvent(event);
}

void RegistryCardList::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Cards wrap their details anew at another width.
    if (event->oldSize().width() != event->size().width()) {
        scheduleDelayedItemsLayout();
        updateGeometry();
    }
}

void RegistryCardList::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (!model() || !m_delegate || m_delegate->drawsOwnActions())
        return;
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    const QModelIndex first = indexAt(QPoint(exposed.left(), exposed.top()));
    for (int row = first.isValid() ? first.row() : 0; row < model()->rowCount(); ++row) {
        const QRect card = cardRect(row);
        if (card.top() > exposed.bottom())
            break;
        if (card.intersects(exposed))
            m_actions->paint(painter, row);
    }
}

} // namespace quorvel

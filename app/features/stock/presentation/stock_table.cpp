#include "features/stock/presentation/stock_table.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/numbers.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/text_label.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kNone = QStringLiteral("\u2014");
constexpr int kBadgePadH = 10;
constexpr int kBadgePadV = 4;
constexpr int kPanelRadius = 16;
constexpr int kDetailGapH = 24;
constexpr int kDetailGapV = 12;
constexpr int kDetailLabelGap = 2;
constexpr int kNameToDetails = 12;
constexpr int kDetailsToActions = 8;

enum ActionIndex { editAction, deleteAction };

QList<RowAction> stockRowActions()
{
    return {RowAction {QStringLiteral("edit_outlined"), AppTheme::muted, QStringLiteral("Edit")},
        RowAction {QStringLiteral("delete_outline"), AppTheme::dangerRed, QStringLiteral("Delete")}};
}

int actionsWidth()
{
    return 2 * RowActions::kButtonSize + RowActions::kSpacing;
}

TextStyle badgeStyle(StockStatus status)
{
    return AppTextStyles::caption().withSize(12).withWeight(700).withColor(stockStatusColor(status));
}

TextStyle nameStyle()
{
    return AppTextStyles::body().withWeight(600);
}

TextStyle detailLabelStyle()
{
    return AppTextStyles::caption().withSize(11.5);
}

QString categoryText(const StockItem &item)
{
    return item.category && !item.category->isEmpty() ? *item.category : kNone;
}

// The table's cells; the actions column is drawn by the table itself.
class StockCellDelegate : public QStyledItemDelegate
{
public:
    StockCellDelegate(StockItemsModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    { }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect area = RegistryTable::contentRect(option.rect);
        switch (index.column()) {
        case StockItemsModel::actionsColumn:
            return;
        case StockItemsModel::statusColumn: {
            const StockStatus status = m_model->item(index.row()).status();
            const QSize badge = StockStatusBadge::sizeFor(status);
            StockStatusBadge::paint(
                *painter, QPoint(area.left(), area.top() + (area.height() - badge.height()) / 2), status);
            return;
        }
        default: {
            const TextStyle style
                = index.column() == StockItemsModel::itemNameColumn ? nameStyle() : AppTextStyles::body();
            const QString text = index.data().toString();
            drawStyledText(
                *painter, area, Qt::AlignLeft | Qt::AlignVCenter, elideStyledText(text, style, area.width()), style);
        }
        }
    }

private:
    StockItemsModel *m_model;
};

} // namespace

QString stockQuantityText(double amount, const QString &unit)
{
    return formatAmount(amount) + QLatin1Char(' ') + unit;
}

QString stockStatusText(StockStatus status)
{
    switch (status) {
    case StockStatus::inStock:
        return QStringLiteral("In Stock");
    case StockStatus::lowStock:
        return QStringLiteral("Low Stock");
    case StockStatus::outOfStock:
        return QStringLiteral("Out of Stock");
    }
    return {};
}

QColor stockStatusColor(StockStatus status)
{
    switch (status) {
    case StockStatus::inStock:
        return AppTheme::successGreen;
    case StockStatus::lowStock:
        return AppTheme::warningAmber;
    case StockStatus::outOfStock:
        return AppTheme::dangerRed;
    }
    return AppTheme::muted;
}

// ---- StockStatusBadge --------------------------------------------------------------------------

StockStatusBadge::StockStatusBadge(StockStatus status, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StockStatusBadge::sizeFor(StockStatus status)
{
    const TextStyle style = badgeStyle(status);
    return QSize(qCeil(styledTextWidth(stockStatusText(status), style)) + 2 * kBadgePadH,
        qCeil(styledLineHeight(style)) + 2 * kBadgePadV);
}

void StockStatusBadge::paint(QPainter &painter, const QPoint &topLeft, StockStatus status)
{
    const QRect box(topLeft, sizeFor(status));
    const QColor color = stockStatusColor(status);
    paintRoundedBox(painter, box, box.height() / 2.0, AppTheme::withOpacity(color, 0.10));
    drawStyledText(painter, box, Qt::AlignCenter, stockStatusText(status), badgeStyle(status));
}

void StockStatusBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QPoint(0, (height() - sizeFor(m_status).height()) / 2), m_status);
}

// ---- StockItemsModel ---------------------------------------------------------------------------

void StockItemsModel::setItems(QList<StockItem> items)
{
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

QVariant StockItemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size() || role != Qt::DisplayRole)
        return {};
    const StockItem &item = m_items.at(index.row());
    switch (index.column()) {
    case itemNameColumn:
        return item.itemName;
    case categoryColumn:
        return categoryText(item);
    case quantityColumn:
        return stockQuantityText(item.quantity, item.unit);
    case expiryColumn:
        return StockCard::formatExpiry(item.expiryDate);
    case statusColumn:
        return stockStatusText(item.status());
    default:
        return {};
    }
}

QVariant StockItemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles {QStringLiteral("Item Name"), QStringLiteral("Category"),
        QStringLiteral("Quantity"), QStringLiteral("Expiry"), QStringLiteral("Status"), QStringLiteral("Actions")};
    return registryHeaderData(titles, section, orientation, role);
}

// ---- StockCard ---------------------------------------------------------------------------------

QString StockCard::formatExpiry(const std::optional<QDate> &date)
{
    if (!date || !date->isValid())
        return kNone;
    return date->toString(QStringLiteral("yyyy-MM-dd"));
}

QList<std::pair<QString, QString>> StockCard::details(const StockItem &item)
{
    return {{QStringLiteral("Category"), categoryText(item)},
        {QStringLiteral("Quantity"), stockQuantityText(item.quantity, item.unit)},
        {QStringLiteral("Min. Level"), stockQuantityText(item.minimumStockLevel, item.unit)},
        {QStringLiteral("Expiry"), formatExpiry(item.expiryDate)}};
}

int StockCard::layoutDetails(const StockItem &item, int width, QPainter *painter, const QPoint &origin) const
{
    const TextStyle labelStyle = detailLabelStyle();
    const TextStyle valueStyle = AppTextStyles::body();
    const int labelHeight = qCeil(styledLineHeight(labelStyle));
    const int valueHeight = qCeil(styledLineHeight(valueStyle));
    const int pairHeight = labelHeight + kDetailLabelGap + valueHeight;
    int x = 0;
    int y = 0;
    for (const auto &[label, value] : details(item)) {
        const int natural = qCeil(qMax(styledTextWidth(label, labelStyle), styledTextWidth(value, valueStyle)));
        const int pairWidth = qMin(natural, width);
        if (x > 0 && x + pairWidth > width) {
            x = 0;
            y += pairHeight + kDetailGapV;
        }
        if (painter) {
            const QRect labelBox(origin.x() + x, origin.y() + y, pairWidth, labelHeight);
            const QRect valueBox(labelBox.left(), labelBox.bottom() + 1 + kDetailLabelGap, pairWidth, valueHeight);
            drawStyledText(*painter, labelBox, Qt::AlignLeft | Qt::AlignVCenter,
                elideStyledText(label, labelStyle, pairWidth), labelStyle);
            drawStyledText(*painter, valueBox, Qt::AlignLeft | Qt::AlignVCenter,
                elideStyledText(value, valueStyle, pairWidth), valueStyle);
        }
        x += pairWidth + kDetailGapH;
    }
    return y + pairHeight;
}

namespace {

// The width the details may take beside the buttons.
int detailsWidth(int cardWidth)
{
    return qMax(0, cardWidth - 2 * StockCard::kPadding - actionsWidth() - kDetailsToActions);
}

int nameLineHeight()
{
    return qMax(
        qCeil(styledLineHeight(nameStyle().withSize(15))), StockStatusBadge::sizeFor(StockStatus::inStock).height());
}

const StockItem &itemOf(const QModelIndex &index)
{
    return static_cast<const StockItemsModel *>(index.model())->item(index.row());
}

} // namespace

int StockCard::cardHeight(const QModelIndex &index, int width) const
{
    const int details = layoutDetails(itemOf(index), detailsWidth(width), nullptr, QPoint());
    return kPadding + nameLineHeight() + kNameToDetails + qMax(details, RowActions::kButtonSize) + kPadding;
}

void StockCard::paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const
{
    const StockItem &item = itemOf(index);
    paintRoundedBox(painter, card, kPanelRadius, hovered ? AppTheme::lightFill : AppTheme::white, AppTheme::border);

    const StockStatus status = item.status();
    const QSize badge = StockStatusBadge::sizeFor(status);
    const int lineHeight = nameLineHeight();
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    StockStatusBadge::paint(
        painter, QPoint(inner.right() + 1 - badge.width(), inner.top() + (lineHeight - badge.height()) / 2), status);
    const TextStyle name = nameStyle().withSize(15);
    const QRect nameBox(inner.left(), inner.top(), qMax(0, inner.width() - badge.width() - 12), lineHeight);
    drawStyledText(painter, nameBox, Qt::AlignLeft | Qt::AlignVCenter,
        elideStyledText(item.itemName, name, nameBox.width()), name);

    layoutDetails(
        item, detailsWidth(card.width()), &painter, QPoint(inner.left(), inner.top() + lineHeight + kNameToDetails));
}

QRect StockCard::actionsArea(const QRect &card, const QModelIndex &index) const
{
    const int top = card.top() + kPadding + nameLineHeight() + kNameToDetails;
    const int details = layoutDetails(itemOf(index), detailsWidth(card.width()), nullptr, QPoint());
    const int height = qMax(details, RowActions::kButtonSize);
    // The icons' own edges line up with the padding; their round buttons reach past it.
    const int overhang = (RowActions::kButtonSize - RowActions::kIconSize) / 2;
    return QRect(card.left(), top, card.width() - kPadding + overhang, height);
}

// ---- StockDataTable, StockCardList ---------------------------------------------------------------

StockDataTable::StockDataTable(StockItemsModel *model, QWidget *parent)
    : RoundedBox(AppTheme::white, AppTheme::border, kPanelRadius, parent)
    , m_table(new RegistryTable({3, 2, 2, 2, 2, 2}, stockRowActions(), kPanelRadius - 1, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_table);
    m_table->setItemDelegate(new StockCellDelegate(model, m_table));
    m_table->setModel(model);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

StockCardList::StockCardList(StockItemsModel *model, QWidget *parent)
    : RegistryCardList(stockRowActions(), parent)
{
    setCardDelegate(new StockCard(this));
    setModel(model);
}

// ---- StockTable --------------------------------------------------------------------------------

StockTable::StockTable(ItemAction onEdit, ItemAction onDelete, QWidget *parent)
    : RegistryViews(RegistryViews::kTableFrom, parent)
    , m_onEdit(std::move(onEdit))
    , m_onDelete(std::move(onDelete))
    , m_model(new StockItemsModel(this))
    , m_dataTable(new StockDataTable(m_model, this))
    , m_cardList(new StockCardList(m_model, this))
{
    setViews(m_dataTable, m_dataTable->table(), m_cardList);
    connect(m_dataTable->table(), &RegistryTable::actionTriggered, this, &StockTable::act);
    connect(m_cardList, &RegistryCardList::actionTriggered, this, &StockTable::act);
    connect(m_dataTable->table(), &RegistryTable::rowActivated, this, [this](int row) { act(row, editAction); });
    connect(m_cardList, &RegistryCardList::rowActivated, this, [this](int row) { act(row, editAction); });
}

void StockTable::setItems(QList<StockItem> items)
{
    m_model->setItems(std::move(items));
    updateGeometry();
}

void StockTable::act(int row, int action)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // A copy: the action may change the list (a delete) while it runs.
    const StockItem item = m_model->item(row);
    const ItemAction &handler = action == deleteAction ? m_onDelete : m_onEdit;
    if (handler)
        handler(item);
}

} // namespace quorvel

#include "features/staff/presentation/staff_table.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/text_label.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kPanelRadius = 16;
constexpr int kDetailGapH = 24;
constexpr int kDetailGapV = 12;
constexpr int kDetailLabelGap = 2;
constexpr int kNameToDetails = 12;
constexpr int kDetailsToActions = 8;

QList<RowAction> staffRowActions()
{
    return {RowAction {QStringLiteral("visibility_outlined"), AppTheme::muted, QStringLiteral("View")},
        RowAction {QStringLiteral("edit_outlined"), AppTheme::muted, QStringLiteral("Edit")},
        RowAction {QStringLiteral("delete_outline"), AppTheme::dangerRed, QStringLiteral("Delete")}};
}

int actionsWidth()
{
    return 3 * RowActions::kButtonSize + 2 * RowActions::kSpacing;
}

TextStyle nameStyle()
{
    return AppTextStyles::body().withWeight(600);
}

const StaffRowsModel &modelOf(const QModelIndex &index)
{
    return *static_cast<const StaffRowsModel *>(index.model());
}

// The table's cells; the actions column is drawn by the table itself.
class StaffCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.column() >= modelOf(index).actionsColumn())
            return;
        const QRect area = RegistryTable::contentRect(option.rect);
        const TextStyle style = index.column() == 0 ? nameStyle() : AppTextStyles::body();
        drawStyledText(*painter, area, Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(index.data().toString(), style, area.width()), style);
    }
};

int detailsWidth(int cardWidth)
{
    return qMax(0, cardWidth - 2 * StaffCard::kPadding - actionsWidth() - kDetailsToActions);
}

int nameLineHeight()
{
    return qCeil(styledLineHeight(nameStyle().withSize(15)));
}

} // namespace

QString staffValueText(const std::optional<QString> &value)
{
    return value && !value->isEmpty() ? *value : QStringLiteral("\u2014");
}

// ---- StaffRowsModel ----------------------------------------------------------------------------

StaffRowsModel::StaffRowsModel(QStringList headers, QObject *parent)
    : QAbstractTableModel(parent)
    , m_headers(std::move(headers))
{ }

void StaffRowsModel::setRows(QList<QStringList> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QVariant StaffRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return {};
    return m_rows.at(index.row()).value(index.column());
}

QVariant StaffRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int((section == actionsColumn() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    return section == actionsColumn() ? QStringLiteral("Actions") : m_headers.value(section);
}

// ---- StaffCard ---------------------------------------------------------------------------------

int StaffCard::layoutDetails(const QModelIndex &index, int width, QPainter *painter, const QPoint &origin) const
{
    const StaffRowsModel &model = modelOf(index);
    const QStringList &row = model.rows().at(index.row());
    const TextStyle labelStyle = AppTextStyles::caption().withSize(11.5);
    const TextStyle valueStyle = AppTextStyles::body();
    const int labelHeight = qCeil(styledLineHeight(labelStyle));
    const int valueHeight = qCeil(styledLineHeight(valueStyle));
    const int pairHeight = labelHeight + kDetailLabelGap + valueHeight;
    int x = 0;
    int y = 0;
    for (int column = 1; column < model.actionsColumn(); ++column) {
        const QString &label = model.headers().at(column);
        const QString value = row.value(column);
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

int StaffCard::cardHeight(const QModelIndex &index, int width) const
{
    const int details = layoutDetails(index, detailsWidth(width), nullptr, QPoint());
    return kPadding + nameLineHeight() + kNameToDetails + qMax(details, RowActions::kButtonSize) + kPadding;
}

void StaffCard::paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const
{
    paintRoundedBox(painter, card, kPanelRadius, hovered ? AppTheme::lightFill : AppTheme::white, AppTheme::border);
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const TextStyle name = nameStyle().withSize(15);
    const QRect nameBox(inner.left(), inner.top(), inner.width(), nameLineHeight());
    drawStyledText(painter, nameBox, Qt::AlignLeft | Qt::AlignVCenter,
        elideStyledText(modelOf(index).rows().at(index.row()).value(0), name, nameBox.width()), name);
    layoutDetails(index, detailsWidth(card.width()), &painter,
        QPoint(inner.left(), inner.top() + nameLineHeight() + kNameToDetails));
}

QRect StaffCard::actionsArea(const QRect &card, const QModelIndex &index) const
{
    const int top = card.top() + kPadding + nameLineHeight() + kNameToDetails;
    const int details = layoutDetails(index, detailsWidth(card.width()), nullptr, QPoint());
    // The icons' own edges line up with the padding; their round buttons reach past it.
    const int overhang = (RowActions::kButtonSize - RowActions::kIconSize) / 2;
    return QRect(card.left(), top, card.width() - kPadding + overhang, qMax(details, RowActions::kButtonSize));
}

// ---- StaffRegistryTable --------------------------------------------------------------------------------

StaffRegistryTable::StaffRegistryTable(
    QStringList headers, QList<int> stretches, ActionHandler onAction, QWidget *parent)
    : RegistryViews(RegistryViews::kTableFrom, parent)
    , m_onAction(std::move(onAction))
    , m_model(new StaffRowsModel(std::move(headers), this))
    , m_dataTable(new RoundedBox(AppTheme::white, AppTheme::border, kPanelRadius, this))
    , m_table(new RegistryTable(std::move(stretches), staffRowActions(), kPanelRadius - 1, m_dataTable))
    , m_cardList(new RegistryCardList(staffRowActions(), this))
{
    auto *layout = new QVBoxLayout(m_dataTable);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_table);
    m_table->setItemDelegate(new StaffCellDelegate(m_table));
    m_table->setModel(m_model);
    m_cardList->setCardDelegate(new StaffCard(m_cardList));
    m_cardList->setModel(m_model);
    setViews(m_dataTable, m_table, m_cardList);
    connect(m_table, &RegistryTable::actionTriggered, this, &StaffRegistryTable::act);
    connect(m_cardList, &RegistryCardList::actionTriggered, this, &StaffRegistryTable::act);
    connect(m_table, &RegistryTable::rowActivated, this, [this](int row) { act(row, viewAction); });
    connect(m_cardList, &RegistryCardList::rowActivated, this, [this](int row) { act(row, viewAction); });
}

void StaffRegistryTable::setRows(QList<QStringList> rows)
{
    m_model->setRows(std::move(rows));
    updateGeometry();
}

void StaffRegistryTable::act(int row, int action)
{
    if (row >= 0 && row < m_model->rowCount() && m_onAction)
        m_onAction(row, Action(action));
}

} // namespace quorvel

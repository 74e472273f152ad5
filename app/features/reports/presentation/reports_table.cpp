#include "features/reports/presentation/reports_table.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/text_label.h"
#include "features/reports/presentation/result_badges.h"

#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kNone = QStringLiteral("\u2014");
const QString kSeparator = QStringLiteral(" \u00B7 ");
constexpr int kPanelRadius = 16;
constexpr int kCellGap = 8;
constexpr int kDetailGapX = 20;
constexpr int kDetailGapY = 10;
constexpr int kDetailLabelGap = 2;
constexpr int kTitleToName = 4;
constexpr int kNameToDetails = 12;
constexpr int kDetailsToActions = 8;
constexpr int kTitleToPill = 12;

QString orNone(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? *text : kNone;
}

QList<RowAction> groupRowActions(const ReportGroupsModel *model)
{
    RowAction pdf {QStringLiteral("picture_as_pdf_outlined"), AppTheme::brandBlue, QStringLiteral("Generate PDF")};
    pdf.tooltipOf = [model](int row) {
        return row >= 0 && row < model->rowCount() ? ReportsTable::pdfActionText(model->group(row))
                                                   : QStringLiteral("Generate PDF");
    };
    return {RowAction {QStringLiteral("visibility_outlined"), AppTheme::muted, QStringLiteral("View")}, pdf,
        RowAction {QStringLiteral("print_outlined"), AppTheme::muted, QStringLiteral("Print")},
        RowAction {QStringLiteral("chat_outlined"), AppTheme::successGreen, QStringLiteral("Send via WhatsApp")}};
}

TextStyle titleStyle()
{
    return AppTextStyles::body().withSize(15).withWeight(600);
}

TextStyle detailLabelStyle()
{
    return AppTextStyles::caption().withSize(11.5);
}

const PatientReportGroup &groupOf(const QModelIndex &index)
{
    return static_cast<const ReportGroupsModel *>(index.model())->group(index.row());
}

class ReportCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect area = static_cast<const RegistryTable *>(parent())->cellContentRect(option.rect, index.column());
        switch (index.column()) {
        case ReportGroupsModel::actionsColumn:
            return;
        case ReportGroupsModel::statusColumn: {
            const StatusPillLook look = ReportStatusBadge::lookFor(groupOf(index).status());
            const QSize size = StatusPillLook::sizeFor(look.text);
            painter->save();
            look.paint(*painter, QPointF(area.left(), area.top() + (area.height() - size.height()) / 2.0));
            painter->restore();
            return;
        }
        default: {
            const int column = index.column();
            const TextStyle style = column == ReportGroupsModel::idColumn ? AppTextStyles::body().withWeight(600)
                : column == ReportGroupsModel::registeredColumn || column == ReportGroupsModel::resultColumn
                ? AppTextStyles::caption()
                : AppTextStyles::body();
            drawStyledText(*painter, area, Qt::AlignLeft | Qt::AlignVCenter,
                elideStyledText(index.data().toString(), style, area.width()), style);
        }
        }
    }
};

// Where each detail of a card stands, in a row of `width` starting at the origin: side by side,
// wrapping onto further lines.
QList<QRect> detailRects(const QList<std::pair<QString, QString>> &details, int width)
{
    const int labelHeight = qCeil(styledLineHeight(detailLabelStyle()));
    const int valueHeight = qCeil(styledLineHeight(AppTextStyles::body()));
    const int height = labelHeight + kDetailLabelGap + valueHeight;
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (const auto &[label, value] : details) {
        const int natural
            = qCeil(qMax(styledTextWidth(label, detailLabelStyle()), styledTextWidth(value, AppTextStyles::body())));
        const int w = qMin(natural, width);
        if (x > 0 && x + w > width) {
            x = 0;
            y += height + kDetailGapY;
        }
        rects.append(QRect(x, y, w, height));
        x += w + kDetailGapX;
    }
    return rects;
}

int detailsHeight(const PatientReportGroup &group, int width)
{
    const QList<QRect> rects = detailRects(ReportCard::details(group), width);
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1;
}

int lineHeight(const TextStyle &style)
{
    return qCeil(styledLineHeight(style));
}

int headHeight()
{
    return lineHeight(titleStyle()) + kTitleToName + lineHeight(AppTextStyles::caption()) + kNameToDetails;
}

} // namespace

QString reportShortDateTime(const std::optional<QDateTime> &instant)
{
    if (!instant || !instant->isValid())
        return kNone;
    return QLocale::c().toString(instant->toLocalTime(), QStringLiteral("MMM d, h:mm AP"));
}

// ---- ReportGroupsModel --------------------------------------------------------------------------

void ReportGroupsModel::setGroups(QList<PatientReportGroup> groups)
{
    beginResetModel();
    m_groups = std::move(groups);
    endResetModel();
}

QVariant ReportGroupsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const PatientReportGroup &g = m_groups.at(index.row());
    QString text;
    bool withTooltip = false;
    switch (index.column()) {
    case idColumn:
        text = g.patientDisplayId();
        break;
    case nameColumn:
        text = g.fullName;
        withTooltip = true;
        break;
    case doctorColumn:
        text = orNone(g.doctorName);
        withTooltip = true;
        break;
    case testColumn:
        text = g.testNamesSummary();
        withTooltip = true;
        break;
    case registeredColumn:
        text = reportShortDateTime(g.createdAt);
        break;
    case resultColumn:
        text = reportShortDateTime(g.latestResultEnteredAt());
        break;
    case technicianColumn:
        text = orNone(g.representativeTechnicianName());
        withTooltip = true;
        break;
    case statusColumn:
        text = reportStatusText(g.status());
        break;
    default:
        return {};
    }
    if (role == Qt::ToolTipRole)
        return withTooltip && text != kNone ? QVariant(text) : QVariant();
    return text;
}

QVariant ReportGroupsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles {QStringLiteral("Patient ID"), QStringLiteral("Patient Name"),
        QStringLiteral("Doctor"), QStringLiteral("Test"), QStringLiteral("Registered"),
        QStringLiteral("Result Date/Time"), QStringLiteral("Technician"), QStringLiteral("Status"),
        QStringLiteral("Action")};
    return registryHeaderData(titles, section, orientation, role);
}

// ---- ReportCard ----------------------------------------------------------------------------------

QList<std::pair<QString, QString>> ReportCard::details(const PatientReportGroup &group)
{
    return {{QStringLiteral("Doctor"), orNone(group.doctorName)},
        {QStringLiteral("Technician"), orNone(group.representativeTechnicianName())},
        {QStringLiteral("Registered"), reportShortDateTime(group.createdAt)},
        {QStringLiteral("Result"), reportShortDateTime(group.latestResultEnteredAt())}};
}

int ReportCard::cardHeight(const QModelIndex &index, int width) const
{
    const int inner = qMax(0, width - 2 * kPadding);
    return kPadding + headHeight() + detailsHeight(groupOf(index), inner) + kDetailsToActions + RowActions::kButtonSize
        + kPadding;
}

void ReportCard::paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const
{
    const PatientReportGroup &group = groupOf(index);
    paintRoundedBox(painter, card, kPanelRadius, hovered ? AppTheme::lightFill : AppTheme::white, AppTheme::border);
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);

    const int titleHeight = lineHeight(titleStyle());
    const StatusPillLook look = ReportStatusBadge::lookFor(group.status());
    const QSize pill = StatusPillLook::sizeFor(look.text);
    painter.save();
    look.paint(painter, QPointF(inner.right() + 1 - pill.width(), inner.top() + (titleHeight - pill.height()) / 2.0));
    painter.restore();
    const QRect titleBox(inner.left(), inner.top(), qMax(0, inner.width() - pill.width() - kTitleToPill), titleHeight);
    drawStyledText(painter, titleBox, Qt::AlignLeft | Qt::AlignVCenter,
        elideStyledText(group.testNamesSummary(), titleStyle(), titleBox.width()), titleStyle());

    const TextStyle caption = AppTextStyles::caption();
    const QRect nameBox(inner.left(), titleBox.bottom() + 1 + kTitleToName, inner.width(), lineHeight(caption));
    drawStyledText(painter, nameBox, Qt::AlignLeft | Qt::AlignVCenter,
        elideStyledText(group.fullName + kSeparator + group.patientDisplayId(), caption, nameBox.width()), caption);

    const QList<std::pair<QString, QString>> items = details(group);
    const QList<QRect> rects = detailRects(items, inner.width());
    const QPoint origin(inner.left(), inner.top() + headHeight());
    const int labelHeight = lineHeight(detailLabelStyle());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QRect box = rects[i].translated(origin);
        drawStyledText(painter, QRect(box.left(), box.top(), box.width(), labelHeight),
            Qt::AlignLeft | Qt::AlignVCenter, elideStyledText(items[i].first, detailLabelStyle(), box.width()),
            detailLabelStyle());
        const QRect valueBox(box.left(), box.top() + labelHeight + kDetailLabelGap, box.width(),
            box.height() - labelHeight - kDetailLabelGap);
        drawStyledText(painter, valueBox, Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(items[i].second, AppTextStyles::body(), box.width()), AppTextStyles::body());
    }
}

QRect ReportCard::actionsArea(const QRect &card, const QModelIndex &index) const
{
    const int inner = qMax(0, card.width() - 2 * kPadding);
    const int top = card.top() + kPadding + headHeight() + detailsHeight(groupOf(index), inner) + kDetailsToActions;
    const int overhang = (RowActions::kButtonSize - RowActions::kIconSize) / 2;
    return QRect(card.left(), top, card.width() - kPadding + overhang, RowActions::kButtonSize);
}

// ---- ReportsDataTable, ReportsCardList -------------------------------------------------------------

ReportsDataTable::ReportsDataTable(ReportGroupsModel *model, QWidget *parent)
    : RoundedBox(AppTheme::white, AppTheme::border, kPanelRadius, parent)
    , m_table(new RegistryTable(
          QList<RegistryColumn> {{92, 0}, {0, 3}, {0, 2}, {0, 2}, {124, 0}, {124, 0}, {0, 2}, {100, 0}, {136, 0}},
          groupRowActions(model), kPanelRadius - 1, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_table);
    m_table->setCompactCells(RegistryTable::kCellPadding, kCellGap);
    // Four buttons in the 136 pixels of the actions column.
    m_table->rowActions()->setButtonMetrics(32, 2);
    m_table->setItemDelegate(new ReportCellDelegate(m_table));
    m_table->setModel(model);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ReportsCardList::ReportsCardList(ReportGroupsModel *model, QWidget *parent)
    : RegistryCardList(groupRowActions(model), parent)
{
    setCardDelegate(new ReportCard(this));
    setModel(model);
}

// ---- ReportsTable --------------------------------------------------------------------------------

ReportsTable::ReportsTable(ReportGroupActions actions, QWidget *parent)
    : RegistryViews(kTableFrom, parent)
    , m_actions(std::move(actions))
    , m_model(new ReportGroupsModel(this))
    , m_dataTable(new ReportsDataTable(m_model, this))
    , m_cardList(new ReportsCardList(m_model, this))
{
    setViews(m_dataTable, m_dataTable->table(), m_cardList);
    connect(this, &RegistryViews::actionTriggered, this, &ReportsTable::act);
    connect(this, &RegistryViews::rowActivated, this, [this](int row) { act(row, viewAction); });
}

QString ReportsTable::pdfActionText(const PatientReportGroup &group)
{
    return group.isSingleTest() ? QStringLiteral("Generate PDF") : QStringLiteral("Generate Combined PDF");
}

void ReportsTable::setGroups(QList<PatientReportGroup> groups)
{
    m_model->setGroups(std::move(groups));
    updateGeometry();
}

void ReportsTable::act(int row, int action)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // A copy: the list may be replaced while the action runs.
    const PatientReportGroup group = m_model->group(row);
    const ReportGroupActions::Handler &handler = action == pdfAction ? m_actions.generatePdf
        : action == printAction                                      ? m_actions.print
        : action == whatsAppAction                                   ? m_actions.sendWhatsApp
                                                                     : m_actions.view;
    if (handler)
        handler(group);
}

} // namespace quorvel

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
#include <QtMath>

#include <algorithm>
#include <array>
#include <limits>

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

int lineHeight(const TextStyle &style)
{
    return qCeil(styledLineHeight(style));
}

// A detail's label over its value: the height of one line of details. (Heights are summed over
// every card of a long list: the fonts are measured once.)
int detailHeight()
{
    static const int height = lineHeight(detailLabelStyle()) + kDetailLabelGap + lineHeight(AppTextStyles::body());
    return height;
}

// How wide a detail stands: its label or its value, whichever is wider.
int detailNatural(const QString &label, qreal valueWidth)
{
    static QHash<QString, qreal> labels;
    auto found = labels.constFind(label);
    if (found == labels.cend())
        found = labels.insert(label, styledTextWidth(label, detailLabelStyle()));
    return qCeil(qMax(*found, valueWidth));
}

// Where each detail of a card stands, in a row of `width` starting at the origin: side by side,
// wrapping onto further lines.
QList<QRect> detailRects(const QList<std::pair<QString, QString>> &details, int width)
{
    const int height = detailHeight();
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (const auto &[label, value] : details) {
        const int w = qMin(detailNatural(label, styledTextWidth(value, AppTextStyles::body())), width);
        if (x > 0 && x + w > width) {
            x = 0;
            y += height + kDetailGapY;
        }
        rects.append(QRect(x, y, w, height));
        x += w + kDetailGapX;
    }
    return rects;
}

// The lines details of these widths take, placed as detailRects places them.
int detailLineCount(const std::array<int, 4> &naturals, int width)
{
    int lines = 1;
    int x = 0;
    for (int natural : naturals) {
        const int w = qMin(natural, width);
        if (x > 0 && x + w > width) {
            ++lines;
            x = 0;
        }
        x += w + kDetailGapX;
    }
    return lines;
}

int detailsHeight(int lines)
{
    return lines * detailHeight() + (lines - 1) * kDetailGapY;
}

// The narrowest and widest a short date-time ("Mar 7, 9:05 AM") can be, with a margin for
// kerning across its parts: a card's lines need a date measured only when its wrap falls between.
std::pair<qreal, qreal> shortDateTimeWidths()
{
    static const std::pair<qreal, qreal> widths = [] {
        const TextStyle style = AppTextStyles::body();
        auto range = [&style](const QStringList &texts) {
            qreal low = std::numeric_limits<qreal>::max();
            qreal high = 0;
            for (const QString &text : texts) {
                const qreal width = styledTextWidth(text, style);
                low = qMin(low, width);
                high = qMax(high, width);
            }
            return std::pair(low, high);
        };
        QStringList months;
        QStringList days;
        QStringList hours;
        QStringList minutes;
        for (int month = 1; month <= 12; ++month)
            months << QLocale::c().monthName(month, QLocale::ShortFormat);
        for (int day = 1; day <= 31; ++day)
            days << QString::number(day);
        for (int hour = 1; hour <= 12; ++hour)
            hours << QString::number(hour);
        for (int minute = 0; minute < 60; ++minute)
            minutes << QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0'));
        const QList<std::pair<qreal, qreal>> parts {range(months), range({QStringLiteral(" ")}), range(days),
            range({QStringLiteral(", ")}), range(hours), range({QStringLiteral(":")}), range(minutes),
            range({QStringLiteral(" AM"), QStringLiteral(" PM")})};
        constexpr qreal kKerning = 6;
        qreal low = -kKerning;
        qreal high = kKerning;
        for (const auto &[partLow, partHigh] : parts) {
            low += partLow;
            high += partHigh;
        }
        return std::pair(low, high);
    }();
    return widths;
}

int headHeight()
{
    static const int height
        = lineHeight(titleStyle()) + kTitleToName + lineHeight(AppTextStyles::caption()) + kNameToDetails;
    return height;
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
    m_index.setGroups(std::move(groups));
    ++m_generation;
    applyFilters();
    endResetModel();
}

void ReportGroupsModel::setFilters(ReportsFilters filters)
{
    beginResetModel();
    m_filters = std::move(filters);
    applyFilters();
    endResetModel();
}

void ReportGroupsModel::applyFilters()
{
    m_filtered = m_filters.hasActiveFilters();
    m_rows = m_filtered ? m_index.matching(m_filters) : QList<int>();
}

QList<PatientReportGroup> ReportGroupsModel::groups() const
{
    if (!m_filtered)
        return m_index.groups();
    QList<PatientReportGroup> shown;
    shown.reserve(m_rows.size());
    for (int row : m_rows)
        shown.append(m_index.groups().at(row));
    return shown;
}

QVariant ReportGroupsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const PatientReportGroup &g = group(index.row());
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

qreal ReportCard::valueWidth(const QString &text) const
{
    auto found = m_valueWidths.constFind(text);
    if (found == m_valueWidths.cend())
        found = m_valueWidths.insert(text, styledTextWidth(text, AppTextStyles::body()));
    return *found;
}

int ReportCard::detailLinesMeasured(const PatientReportGroup &group, int width)
{
    const QList<QRect> rects = detailRects(details(group), width);
    return int(std::count_if(rects.begin(), rects.end(), [](const QRect &rect) { return rect.x() == 0; }));
}

int ReportCard::lineCountFor(const PatientReportGroup &group, int width) const
{
    // Cards whose doctor, technician and dates' presence agree wrap alike unless a date's own
    // width decides: the lines are worked out once per such look and width (a lab has a few
    // doctors and technicians), and a date is measured only when the narrowest and the widest
    // date wrap differently.
    const QString doctor = orNone(group.doctorName);
    const QString technician = orNone(group.representativeTechnicianName());
    const std::optional<QDateTime> result = group.latestResultEnteredAt();
    const bool registered = group.createdAt.isValid();
    const bool entered = result && result->isValid();
    if (m_looksWidth != width) {
        m_looks.clear();
        m_looksWidth = width;
    }
    const QString look = doctor + QChar(0x1F) + technician + QChar(0x1F) + QChar(registered ? u'1' : u'0')
        + QChar(entered ? u'1' : u'0');
    auto found = m_looks.constFind(look);
    if (found == m_looks.cend()) {
        const auto [dateLow, dateHigh] = shortDateTimeWidths();
        std::array<int, 4> narrow {detailNatural(QStringLiteral("Doctor"), valueWidth(doctor)),
            detailNatural(QStringLiteral("Technician"), valueWidth(technician)), 0, 0};
        std::array<int, 4> wide = narrow;
        const std::pair<QString, bool> dates[] = {{QStringLiteral("Registered"), registered}, {QStringLiteral("Result"), entered}};
        for (int i = 0; i < 2; ++i) {
            const auto &[label, present] = dates[i];
            if (!present) {
                narrow[2 + i] = wide[2 + i] = detailNatural(label, valueWidth(kNone));
            } else {
                narrow[2 + i] = detailNatural(label, dateLow);
                wide[2 + i] = detailNatural(label, dateHigh);
            }
        }
        const int lines = detailLineCount(narrow, width);
        found = m_looks.insert(look, lines == detailLineCount(wide, width) ? qint8(lines) : qint8(0));
    }
    return *found != 0 ? *found : detailLinesMeasured(group, width);
}

int ReportCard::detailLines(const QModelIndex &index, int width) const
{
    const auto *model = static_cast<const ReportGroupsModel *>(index.model());
    const qsizetype count = model->allGroups().size();
    if (m_linesWidth != width || m_linesGeneration != model->generation() || m_lines.size() != count) {
        m_lines = QList<qint8>(count, 0);
        m_linesWidth = width;
        m_linesGeneration = model->generation();
    }
    qint8 &lines = m_lines[model->sourceRow(index.row())];
    if (lines == 0)
        lines = qint8(lineCountFor(model->group(index.row()), width));
    return lines;
}

int ReportCard::cardHeight(const QModelIndex &index, int width) const
{
    const int inner = qMax(0, width - 2 * kPadding);
    return kPadding + headHeight() + detailsHeight(detailLines(index, inner)) + kDetailsToActions
        + RowActions::kButtonSize + kPadding;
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
    const int top = card.top() + kPadding + headHeight() + detailsHeight(detailLines(index, inner)) + kDetailsToActions;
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

void ReportsTable::setFilters(ReportsFilters filters)
{
    m_model->setFilters(std::move(filters));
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

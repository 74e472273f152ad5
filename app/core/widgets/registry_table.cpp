#include "core/widgets/registry_table.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/list_page.h"
#include "core/widgets/quorvel_scroll_behavior.h"
#include "core/widgets/text_label.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>

namespace quorvel {

namespace {

// The header row: muted semi-bold titles on the light fill, its top corners rounded with the
// panel's, a line under it.
class RegistryHeader : public QHeaderView
{
public:
    RegistryHeader(qreal radius, RegistryTable *table)
        : QHeaderView(Qt::Horizontal, table)
        , m_table(table)
        , m_radius(radius)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(false);
        setHighlightSections(false);
        setFixedHeight(RegistryTable::kHeaderHeight);
        setStyleSheet(QStringLiteral("QHeaderView { background: transparent; border: none; }"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = viewport()->rect();
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(box, m_radius, m_radius);
        path.addRect(box.adjusted(0, m_radius, 0, 0));
        painter.fillPath(path.simplified(), AppTheme::lightFill);
        painter.fillRect(QRectF(box.left(), box.bottom() - 1, box.width(), 1), AppTheme::border);
        if (!model())
            return;
        for (int i = 0; i < count(); ++i) {
            const QRect cell(sectionViewportPosition(i), 0, sectionSize(i), height());
            paintSection(&painter, cell, i);
        }
    }

    void paintSection(QPainter *painter, const QRect &cell, int section) const override
    {
        const QString text = model()->headerData(section, orientation(), Qt::DisplayRole).toString();
        const QVariant align = model()->headerData(section, orientation(), Qt::TextAlignmentRole);
        const int horizontal = align.isValid() ? (align.toInt() & Qt::AlignHorizontal_Mask) : Qt::AlignLeft;
        const TextStyle style = AppTextStyles::caption().withWeight(600);
        const QRect area = m_table->cellContentRect(cell, section);
        drawStyledText(
            *painter, area, horizontal | Qt::AlignVCenter, elideStyledText(text, style, area.width()), style);
    }

private:
    const RegistryTable *m_table;
    qreal m_radius;
};

} // namespace

namespace {

QList<RegistryColumn> sharedColumns(const QList<int> &stretches)
{
    QList<RegistryColumn> columns;
    for (int stretch : stretches)
        columns.append(RegistryColumn {0, stretch});
    return columns;
}

} // namespace

QVariant registryHeaderData(const QStringList &titles, int section, Qt::Orientation orientation, int role)
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int((section == titles.size() - 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    return titles.value(section);
}

RegistryTable::RegistryTable(QList<int> stretches, QList<RowAction> actions, qreal cornerRadius, QWidget *parent)
    : RegistryTable(sharedColumns(stretches), std::move(actions), cornerRadius, parent)
{ }

RegistryTable::RegistryTable(
    QList<RegistryColumn> columns, QList<RowAction> actions, qreal cornerRadius, QWidget *parent)
    : QTableView(parent)
    , m_columns(std::move(columns))
    , m_cornerRadius(cornerRadius)
{
    setHorizontalHeader(new RegistryHeader(cornerRadius, this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QuorvelScrollBehavior::exclude(this);

    m_actions = new RowActions(this, std::move(actions), [this](int row) {
        const int last = model() ? model()->columnCount() - 1 : 0;
        const QRect cell = visualRect(model()->index(row, last));
        // The icons' own edges line up with the padding; their round buttons reach past it.
        const int overhang = (m_actions->buttonSize() - RowActions::kIconSize) / 2;
        return cellContentRect(cell, last).adjusted(0, 0, overhang, 0);
    });
    m_actions->setCellToolTip([this](const QPoint &point) -> std::pair<QString, QRect> {
        const QModelIndex index = indexAt(point);
        if (!index.isValid())
            return {};
        return {index.data(Qt::ToolTipRole).toString(), visualRect(index)};
    });
    connect(m_actions, &RowActions::triggered, this, &RegistryTable::actionTriggered);
    connect(m_actions, &RowActions::activated, this, &RegistryTable::rowActivated);
    connect(m_actions, &RowActions::rowsChanged, this, [this] {
        m_contentWidths.clear();
        applyColumnWidths();
        updateGeometry();
    });
}

void RegistryTable::setModel(QAbstractItemModel *model)
{
    m_contentWidths.clear();
    QTableView::setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::dataChanged, this, [this] {
            m_contentWidths.clear();
            applyColumnWidths();
        });
    m_actions->followRows(model);
}

void RegistryTable::setContentOffset(int offset)
{
    // The range follows the rows and the height just given, before the offset is set in it.
    updateGeometries();
    verticalScrollBar()->setValue(offset);
}

void RegistryTable::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!m_reveal || !index.isValid()) {
        QTableView::scrollTo(index, hint);
        return;
    }
    const int top = horizontalHeader()->height() + verticalHeader()->sectionPosition(index.row());
    m_reveal(top, top + rowHeight(index.row()));
}

void RegistryTable::wheelEvent(QWheelEvent *event)
{
    passWheelToPage(this, event);
}

QSize RegistryTable::sizeHint() const
{
    const int rows = model() ? model()->rowCount() : 0;
    return QSize(600, kHeaderHeight + rows * kRowHeight);
}

QSize RegistryTable::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void RegistryTable::setCompactCells(int edge, int gap)
{
    m_edge = edge;
    m_gap = gap;
    applyColumnWidths();
}

QRect RegistryTable::cellContentRect(const QRect &cell, int column) const
{
    if (m_edge < 0)
        return contentRect(cell);
    const int last = model() ? model()->columnCount() - 1 : 0;
    return cell.adjusted(column == 0 ? m_edge : 0, 0, column == last ? -m_edge : -m_gap, 0);
}

int RegistryTable::cellSidePadding() const
{
    return m_edge < 0 ? 2 * kCellPadding : m_gap;
}

const QList<RegistryTable::ContentWidth> &RegistryTable::contentWidths()
{
    const int columns = model() ? model()->columnCount() : 0;
    if (m_contentWidths.size() == columns)
        return m_contentWidths;
    // Cells are set in the body text (at most semi-bold), headings in the caption's; the first
    // rows stand for the list, so a long list costs no more than they do.
    constexpr int kMeasuredRows = 300;
    const TextStyle cell = AppTextStyles::body().withWeight(600);
    const TextStyle heading = AppTextStyles::caption().withWeight(600);
    m_contentWidths.clear();
    const int rows = qMin(model()->rowCount(), kMeasuredRows);
    // The body's size is a whole number of pixels: one set of metrics serves every cell.
    const QFontMetricsF cellMetrics(cell.font());
    for (int c = 0; c < columns; ++c) {
        ContentWidth width;
        width.heading = qCeil(styledTextWidth(model()->headerData(c, Qt::Horizontal).toString(), heading));
        width.widest = width.heading;
        for (int r = 0; r < rows; ++r)
            width.widest
                = qMax(width.widest, qCeil(cellMetrics.horizontalAdvance(model()->index(r, c).data().toString())));
        // The last column holds the row's icon actions: they need their buttons' width.
        if (c == columns - 1)
            width.widest = qMax(width.widest, m_actions->width());
        m_contentWidths.append(width);
    }
    return m_contentWidths;
}

void RegistryTable::applyColumnWidths()
{
    const int columns = model() ? model()->columnCount() : 0;
    if (columns == 0)
        return;
    const QList<ContentWidth> &content = contentWidths();
    const int padding = cellSidePadding();
    // A fixed column is never narrower than its heading.
    QList<int> fixedWidths(columns, 0);
    int fixed = 0;
    int shares = 0;
    int lastShared = -1;
    for (int i = 0; i < columns; ++i) {
        const RegistryColumn column = m_columns.value(i);
        if (column.fixed > 0)
            fixedWidths[i] = qMax(column.fixed, content[i].heading + padding);
        fixed += fixedWidths[i];
        shares += column.fixed > 0 ? 0 : column.share;
        if (column.fixed <= 0 && column.share > 0)
            lastShared = i;
    }
    const int edges = m_edge > 0 ? 2 * m_edge : 0;
    const int available = viewport()->width() - edges;
    const int forShares = qMax(0, available - fixed);
    QList<int> widths(columns, 0);
    int used = 0;
    for (int i = 0; i < columns; ++i) {
        const RegistryColumn column = m_columns.value(i);
        widths[i] = column.fixed > 0 ? fixedWidths[i] : shares > 0 ? forShares * column.share / shares : 0;
        used += widths[i];
    }
    // Shared columns whose texts would be cut take what the others hold beyond their widest text,
    // each side in proportion, so that nothing is cut while the row has room. (A pixel or two more
    // than measured: a text set at a fractional size rounds when it is drawn.)
    constexpr int kMeasureSlack = 2;
    int missing = 0;
    int spare = 0;
    for (int i = 0; i < columns; ++i) {
        if (m_columns.value(i).fixed > 0 || m_columns.value(i).share <= 0)
            continue;
        const int need = content[i].widest + padding + kMeasureSlack;
        missing += qMax(0, need - widths[i]);
        spare += qMax(0, widths[i] - need);
    }
    const int moved = qMin(missing, spare);
    if (moved > 0) {
        // The shortest deficits are filled first: the more columns show their texts whole, the
        // better; what is left goes to the longest. The givers give exactly what was taken.
        QList<int> gain(columns, 0);
        QList<int> room(columns, 0);
        QList<int> shortOnes;
        for (int i = 0; i < columns; ++i) {
            if (m_columns.value(i).fixed > 0 || m_columns.value(i).share <= 0)
                continue;
            const int need = content[i].widest + padding + kMeasureSlack;
            if (need > widths[i]) {
                gain[i] = need - widths[i];
                shortOnes.append(i);
            } else {
                room[i] = widths[i] - need;
            }
        }
        std::stable_sort(shortOnes.begin(), shortOnes.end(), [&gain](int a, int b) { return gain[a] < gain[b]; });
        int gained = 0;
        for (const int i : shortOnes) {
            gain[i] = qMin(gain[i], moved - gained);
            gained += gain[i];
        }
        int given = 0;
        for (int i = 0; i < columns; ++i) {
            const int loss = int(qint64(room[i]) * gained / spare);
            room[i] -= loss;
            widths[i] -= loss;
            given += loss;
        }
        for (int i = 0; i < columns && given < gained; ++i) {
            const int more = qMin(room[i], gained - given);
            widths[i] -= more;
            given += more;
        }
        for (int i = 0; i < columns; ++i)
            widths[i] += gain[i];
        used = 0;
        for (int i = 0; i < columns; ++i)
            used += widths[i];
    }
    // What rounding left over goes to the last shared column (or the last column).
    widths[lastShared >= 0 ? lastShared : columns - 1] += available - used;
    if (edges > 0) {
        widths[0] += m_edge;
        widths[columns - 1] += m_edge;
    }
    for (int i = 0; i < columns; ++i)
        horizontalHeader()->resizeSection(i, qMax(0, widths[i]));
}

void RegistryTable::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    applyColumnWidths();
}

void RegistryTable::paintEvent(QPaintEvent *event)
{
    const int rows = model() ? model()->rowCount() : 0;
    const int hovered = m_actions->hoveredRow();
    if (hovered >= 0 && hovered < rows) {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF band(0, rowViewportPosition(hovered), viewport()->width(), rowHeight(hovered));
        QPainterPath path;
        if (hovered == rows - 1) {
            // Square at the top, rounded with the panel at the bottom.
            path.setFillRule(Qt::WindingFill);
            path.addRoundedRect(band, m_cornerRadius, m_cornerRadius);
            path.addRect(band.adjusted(0, 0, 0, -m_cornerRadius));
            path = path.simplified();
        } else {
            path.addRect(band);
        }
        painter.fillPath(path, AppTheme::lightFill);
    }

    QTableView::paintEvent(event);

    if (rows == 0)
        return;
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    int first = rowAt(exposed.top());
    int last = rowAt(exposed.bottom());
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    for (int row = first; row <= last; ++row) {
        const int bottom = rowViewportPosition(row) + rowHeight(row);
        if (row < rows - 1)
            painter.fillRect(QRect(0, bottom - 1, viewport()->width(), 1), AppTheme::border);
        m_actions->paint(painter, row);
    }
}

} // namespace quorvel

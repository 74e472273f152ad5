/*
 * Shows the lab-test catalogue in two forms that share one filtered list model: a table with fixed
 * columns and, below the width kTableFrom, a list of cards. TestsListModel keeps the tests,
 * lower-cased search keys and a list of visible indices, which setQuery either narrows or
 * rebuilds. TestsItemView is a QListView that does its own hit testing through its delegate's
 * actionRect, tracks hover and press, and emits edit or delete when a left release lands on the
 * same target as the press. The delegates set item height and paint each item. TestsDataTable adds
 * a painted header around one view, and TestsTable holds both forms, shows one and forwards both
 * views' signals.
 */
#include "features/tests/presentation/tests_table.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/numbers.h"
#include "core/widgets/painting.h"
#include "core/widgets/tooltips.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>

namespace quorvel {

namespace {

// Action buttons are squares of kActionSize holding a kActionIcon glyph, so paintActions insets
// the icon by (36 - 20) / 2 = 8 on each side.
constexpr int kActionSize = 36;
constexpr int kActionIcon = 20;
constexpr int kCardGap = 12;
constexpr int kCardPadding = 16;
constexpr int kCardRadius = 16;
constexpr int kTableRadius = 16;
constexpr int kTablePadH = 16;
constexpr int kColumnGap = 12;
constexpr int kDetailGapH = 16;
constexpr int kDetailGapV = 12;
constexpr int kMinDetailWidth = 110;
constexpr int kNameLine = 24;
constexpr int kDetailLabelLine = 16;
constexpr int kDetailValueLine = 20;

const QString kDash = QStringLiteral("\u2014");

// Relative widths of the table's columns: name, short name, sample type, price, parameters,
// status, actions.
constexpr std::array<int, 7> kColumnUnits {3, 2, 2, 2, 2, 2, 2};

// Splits a row into seven cells in proportion to kColumnUnits, which total 15. Each boundary comes
// from the running unit count, so rounding never builds up. Example: a 332-wide row has a 300-wide
// inner area; column 0 runs 0..60 and is 48 wide after the 12 gap; the last runs 260..300 and is
// 40 wide with no gap.
std::array<QRect, 7> tableColumns(const QRect &row)
{
    const QRect inner = row.adjusted(kTablePadH, 0, -kTablePadH, 0);
    int total = 0;
    for (int units : kColumnUnits)
        total += units;
    std::array<QRect, 7> cells;
    int done = 0;
    for (size_t i = 0; i < kColumnUnits.size(); ++i) {
        const int left = inner.left() + inner.width() * done / total;
        done += kColumnUnits[i];
        const int right = inner.left() + inner.width() * done / total;
        // Every column but the last keeps a gap before the next one.
        const int gap = i + 1 < kColumnUnits.size() ? kColumnGap : 0;
        // qMax keeps a cell from getting a negative width when the row is narrower than the gaps.
        cells[i] = QRect(left, row.top(), qMax(0, right - left - gap), row.height());
    }
    return cells;
}

// Sets font and pen on each call, then elides to the box width so text never spills into the next
// cell.
void drawElided(QPainter &painter, const QRect &box, const QString &text, const TextStyle &style,
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    const QFont font = style.font();
    painter.setFont(font);
    painter.setPen(style.color);
    painter.drawText(box, int(alignment), QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
}

QString parameterCount(const LabTest &test)
{
    return QString::number(test.parameters.size());
}

TextStyle cellStyle()
{
    return AppTextStyles::body();
}

TextStyle nameCellStyle()
{
    return AppTextStyles::body().withWeight(600);
}

TextStyle headerStyle()
{
    return AppTextStyles::caption().withWeight(600);
}

} // namespace

// A missing price shows the dash; any present value, zero included, goes through formatAmount.
QString formatPrice(const std::optional<double> &price)
{
    return price ? formatAmount(*price) : kDash;
}

// An empty string shows the dash just as a missing one does.
QString textOrDash(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? *text : kDash;
}

StatusPillLook testStatusLook(bool isActive)
{
    return isActive ? StatusPillLook {QStringLiteral("Active"), AppTheme::successGreen}
                    : StatusPillLook {QStringLiteral("Inactive"), AppTheme::muted};
}

// ---- TestsListModel ---------------------------------------------------------------------------

TestsListModel::TestsListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

// Search keys are lower-cased once here and kept in the same order as m_tests, so each keystroke
// compares without converting again. m_visible is cleared because its old indices point into the
// replaced list, which makes refilter rescan in full under the current query.
void TestsListModel::setTests(QList<LabTest> tests)
{
    beginResetModel();
    m_tests = std::move(tests);
    m_nameKeys.clear();
    m_shortNameKeys.clear();
    m_nameKeys.reserve(size_t(m_tests.size()));
    m_shortNameKeys.reserve(size_t(m_tests.size()));
    for (const LabTest &test : std::as_const(m_tests)) {
        m_nameKeys.push_back(test.name.toLower());
        m_shortNameKeys.push_back(test.shortName ? test.shortName->toLower() : QString());
    }
    m_visible.clear();
    refilter();
    endResetModel();
}

// Example: going from "gl" to "glu" narrows, because any key that contains "glu" also contains
// "gl", so only the shown rows are checked. Going from "glu" to "gl", or from an empty query,
// rescans every test. Both paths send a model reset, which the views handle in countChanged.
void TestsListModel::setQuery(const QString &query)
{
    const QString needle = query.trimmed().toLower();
    if (needle == m_needle)
        return;
    // Typing on narrows what is shown: only the rows shown now can still match.
    const bool narrows = !m_needle.isEmpty() && needle.contains(m_needle);
    beginResetModel();
    m_needle = needle;
    if (!narrows)
        m_visible.clear();
    refilter();
    endResetModel();
}

// There are three cases. An empty needle shows every index in order. A kept m_visible is pruned in
// place. Otherwise every test is scanned. Each path leaves the indices ascending, so the list
// order matches the catalogue order.
void TestsListModel::refilter()
{
    const auto matches = [this](int i) {
        return m_nameKeys[size_t(i)].contains(m_needle) || m_shortNameKeys[size_t(i)].contains(m_needle);
    };
    if (m_needle.isEmpty()) {
        m_visible.resize(size_t(m_tests.size()));
        for (size_t i = 0; i < m_visible.size(); ++i)
            m_visible[i] = int(i);
        return;
    }
    if (!m_visible.empty()) {
        std::erase_if(m_visible, [&](int i) { return !matches(i); });
        return;
    }
    for (int i = 0; i < int(m_tests.size()); ++i) {
        if (matches(i))
            m_visible.push_back(i);
    }
}

// Copies the tests in the order they are shown.
QList<LabTest> TestsListModel::visibleTests() const
{
    QList<LabTest> tests;
    tests.reserve(qsizetype(m_visible.size()));
    for (int i : m_visible)
        tests.append(m_tests[i]);
    return tests;
}

// A flat list: any valid parent has no children.
int TestsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

// Only the display role gets a value, the test name. The delegates read the whole test through
// testAt instead.
QVariant TestsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return testAt(index.row()).name;
}

// ---- TestsItemDelegate ------------------------------------------------------------------------

TestsItemDelegate::TestsItemDelegate(TestsItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{ }

// Each item spans the viewport. Its height comes from the concrete delegate for the view's current
// width.
QSize TestsItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(m_view->viewport()->width(), itemHeight(m_view->width()));
}

bool TestsItemDelegate::isHovered(int row) const
{
    return m_view->hoveredRow() == row;
}

// Edit sits left of delete. The faint circle behind a button is drawn only when this row is
// hovered and the pointer is on that very button.
void TestsItemDelegate::paintActions(QPainter &painter, const QRect &item, int row) const
{
    const struct
    {
        TestRowAction action;
        const char *icon;
        QColor color;
    } buttons[] = {
        {TestRowAction::edit, "edit_outlined", AppTheme::muted},
        {TestRowAction::remove, "delete_outline", AppTheme::dangerRed},
    };
    for (const auto &button : buttons) {
        const QRect box = actionRect(item, button.action);
        if (isHovered(row) && m_view->hoveredAction() == button.action) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(AppTheme::withOpacity(button.color, 0.08));
            painter.drawEllipse(QRectF(box));
        }
        const qreal inset = (kActionSize - kActionIcon) / 2.0;
        MaterialIcons::paint(painter, QRectF(box).adjusted(inset, inset, -inset, -inset),
            QString::fromLatin1(button.icon), button.color);
    }
}

namespace {

// One row of the table.
class TableRowDelegate : public TestsItemDelegate
{
public:
    using TestsItemDelegate::TestsItemDelegate;

    // Table rows have one fixed height, whatever the width.
    int itemHeight(int) const override { return TestsDataTable::kRowHeight; }

    // Both buttons sit at the right of the last column: delete flush with its right edge, edit
    // just to its left, both centred vertically. QRect::right() is left + width - 1, which is why
    // 1 is added.
    QRect actionRect(const QRect &item, TestRowAction action) const override
    {
        const QRect cell = tableColumns(item)[6];
        const int top = item.top() + (item.height() - kActionSize) / 2;
        const int right = cell.right() + 1;
        if (action == TestRowAction::remove)
            return QRect(right - kActionSize, top, kActionSize, kActionSize);
        return QRect(right - 2 * kActionSize, top, kActionSize, kActionSize);
    }

    // Hovered rows get a light fill. A one-pixel divider runs under every row but the last. The
    // status pill is centred vertically at the left of column 5.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *model = m_view->testsModel();
        const LabTest &test = model->testAt(index.row());
        const QRect item = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (isHovered(index.row()))
            painter->fillRect(item, AppTheme::lightFill);
        if (index.row() + 1 < model->rowCount())
            painter->fillRect(QRect(item.left(), item.bottom(), item.width(), 1), AppTheme::border);

        const auto cells = tableColumns(item);
        drawElided(*painter, cells[0], test.name, nameCellStyle());
        drawElided(*painter, cells[1], textOrDash(test.shortName), cellStyle());
        drawElided(*painter, cells[2], textOrDash(test.sampleType), cellStyle());
        drawElided(*painter, cells[3], formatPrice(test.price), cellStyle());
        drawElided(*painter, cells[4], parameterCount(test), cellStyle());
        const StatusPillLook pill = testStatusLook(test.isActive);
        const QSize pillSize = StatusPillLook::sizeFor(pill.text);
        pill.paint(*painter, QPointF(cells[5].left(), item.top() + (item.height() - pillSize.height()) / 2.0));
        paintActions(*painter, item, index.row());
        painter->restore();
    }
};

// One card of the narrow list.
class CardDelegate : public TestsItemDelegate
{
public:
    using TestsItemDelegate::TestsItemDelegate;

    // How the four detail blocks of a card are laid out: blocks per row, the width of each block,
    // and the number of rows.
    struct Grid
    {
        int perRow;
        int blockWidth;
        int rows;
    };

    // fits = (w + 16) / 126. At w = 500, fits is 4, so 4 blocks of 113 in 1 row. At w = 300, fits
    // is 2, so 2 of 142 in 2 rows. At w = 200, 1 of 200 in 4 rows. A fit of 3 falls back to 2 so
    // the four blocks never leave one alone on a row.
    static Grid detailGrid(int innerWidth)
    {
        // Four in a row, else two by two, else one under another.
        const int fits = (innerWidth + kDetailGapH) / (kMinDetailWidth + kDetailGapH);
        const int perRow = fits >= 4 ? 4 : fits >= 2 ? 2 : 1;
        const int blockWidth = qMax(0, (innerWidth - (perRow - 1) * kDetailGapH) / perRow);
        return {perRow, blockWidth, (4 + perRow - 1) / perRow};
    }

    // Each detail row is a label, a 2-pixel gap and a value (38), with 12 between rows; 2 rows
    // give 88.
    static int detailsHeight(int rows)
    {
        return rows * (kDetailLabelLine + 2 + kDetailValueLine) + (rows - 1) * kDetailGapV;
    }

    // Example with 2 detail rows: 16 + 24 + 12 + 88 + 8 + 36 + 8 + 12 = 204. The final kCardGap
    // belongs to the item but not to the painted card.
    int itemHeight(int width) const override
    {
        const Grid grid = detailGrid(width - 2 * kCardPadding);
        return kCardPadding + kNameLine + 12 + detailsHeight(grid.rows) + 8 + kActionSize + 8 + kCardGap;
    }

    // Cuts the bottom kCardGap off the item, so cards are 12 pixels apart.
    static QRect cardRect(const QRect &item) { return item.adjusted(0, 0, 0, -kCardGap); }

    // The buttons sit 8 pixels in from the card's bottom and right edges, delete rightmost.
    QRect actionRect(const QRect &item, TestRowAction action) const override
    {
        const QRect card = cardRect(item);
        const int top = card.bottom() + 1 - 8 - kActionSize;
        const int right = card.right() + 1 - 8;
        if (action == TestRowAction::remove)
            return QRect(right - kActionSize, top, kActionSize, kActionSize);
        return QRect(right - 2 * kActionSize, top, kActionSize, kActionSize);
    }

    // The card gets the item rect, not the card rect, for paintActions, because actionRect applies
    // cardRect itself; passing the card would take the gap off twice.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const LabTest &test = m_view->testsModel()->testAt(index.row());
        const QRect card = cardRect(option.rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor fill
            = isHovered(index.row()) ? AppTheme::blend(AppTheme::white, AppTheme::lightFill, 0.8) : AppTheme::white;
        paintRoundedBox(*painter, QRectF(card), kCardRadius, fill, AppTheme::border);

        const QRect inner = card.adjusted(kCardPadding, kCardPadding, -kCardPadding, 0);
        const StatusPillLook pill = testStatusLook(test.isActive);
        const QSize pillSize = StatusPillLook::sizeFor(pill.text);
        // The pill is pinned to the top right and centred on the name line; the name gets the
        // width left of it minus 12.
        pill.paint(*painter,
            QPointF(inner.right() + 1 - pillSize.width(), inner.top() + (kNameLine - pillSize.height()) / 2.0));
        drawElided(*painter, QRect(inner.left(), inner.top(), inner.width() - pillSize.width() - 12, kNameLine),
            test.name, nameCellStyle().withSize(15));

        const Grid grid = detailGrid(inner.width());
        const std::array<std::pair<QString, QString>, 4> details {{
            {QStringLiteral("Short Name"), textOrDash(test.shortName)},
            {QStringLiteral("Sample Type"), textOrDash(test.sampleType)},
            {QStringLiteral("Price"), formatPrice(test.price)},
            {QStringLiteral("Parameters"), parameterCount(test)},
        }};
        // Details start 12 below the name line and go left to right, then down, as detailGrid
        // sets.
        const int top = inner.top() + kNameLine + 12;
        for (int i = 0; i < 4; ++i) {
            const int column = i % grid.perRow;
            const int row = i / grid.perRow;
            const int x = inner.left() + column * (grid.blockWidth + kDetailGapH);
            const int y = top + row * (kDetailLabelLine + 2 + kDetailValueLine + kDetailGapV);
            drawElided(*painter, QRect(x, y, grid.blockWidth, kDetailLabelLine), details[size_t(i)].first,
                AppTextStyles::caption().withSize(12));
            drawElided(*painter, QRect(x, y + kDetailLabelLine + 2, grid.blockWidth, kDetailValueLine),
                details[size_t(i)].second, AppTextStyles::body().withWeight(500));
        }
        paintActions(*painter, option.rect, index.row());
        painter->restore();
    }
};

} // namespace

// ---- TestsItemView ----------------------------------------------------------------------------

TestsItemView::TestsItemView(TestsListModel *model, QWidget *parent)
    : QListView(parent)
    , m_model(model)
{
    // Items can be uniform because each delegate gives one height for all items at a given width.
    // Selection and editing are off because clicks are handled by this view's own press and
    // release.
    setModel(model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setResizeMode(QListView::Adjust);
    // The theme draws item views as bordered white boxes; these lie on a panel or the page.
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // With no background fill on the viewport, whatever the parent paints stays visible behind the
    // items.
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalScrollBar()->setSingleStep(24);
    // A Maximum vertical policy keeps the view no taller than its sizeHint, which is the full
    // height of its content.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    connect(model, &QAbstractItemModel::modelReset, this, &TestsItemView::countChanged);
}

// Hides the base setItemDelegate, which is not virtual, so the typed delegate is kept for
// itemHeight and actionRect. A call through a base pointer would skip m_delegate. Geometry is
// updated because content height depends on the delegate.
void TestsItemView::setItemDelegate(TestsItemDelegate *delegate)
{
    m_delegate = delegate;
    QListView::setItemDelegate(delegate);
    updateGeometry();
}

// After a reset, the hovered and pressed rows may no longer exist, so both are cleared. The height
// changes with the row count, so geometry is updated.
void TestsItemView::countChanged()
{
    setHover(-1, TestRowAction::none);
    m_pressed = {-1, TestRowAction::none};
    updateGeometry();
}

// Example: 3 cards 204 pixels high give 612; without a delegate the height is 0.
int TestsItemView::contentHeight() const
{
    return m_delegate ? m_model->rowCount() * m_delegate->itemHeight(width()) : 0;
}

QSize TestsItemView::sizeHint() const
{
    return QSize(400, contentHeight());
}

// With 10 cards of 204 the minimum is 408; with a single item it is that item's height.
QSize TestsItemView::minimumSizeHint() const
{
    // Squeezed, it scrolls; it keeps room for about two items.
    const int item = m_delegate ? m_delegate->itemHeight(width()) : 0;
    return QSize(0, qMin(contentHeight(), 2 * item));
}

QRect TestsItemView::itemRect(int row) const
{
    return visualRect(m_model->index(row));
}

// Returns -1 when the point is outside every item. Inside an item, a point off both buttons counts
// as the row itself, which the release treats as edit.
std::pair<int, TestRowAction> TestsItemView::hitTest(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !m_delegate)
        return {-1, TestRowAction::none};
    const QRect item = visualRect(index);
    if (m_delegate->actionRect(item, TestRowAction::edit).contains(pos))
        return {index.row(), TestRowAction::edit};
    if (m_delegate->actionRect(item, TestRowAction::remove).contains(pos))
        return {index.row(), TestRowAction::remove};
    return {index.row(), TestRowAction::none};
}

// Returns early when nothing changed, so a steady pointer causes no repaints. The old row is
// checked against rowCount because it may be gone after a reset. The tooltip area is set only
// while the pointer is on a button and is cleared otherwise.
void TestsItemView::setHover(int row, TestRowAction action)
{
    if (row == m_hoverRow && action == m_hoverAction)
        return;
    const int previous = m_hoverRow;
    m_hoverRow = row;
    m_hoverAction = action;
    if (previous >= 0 && previous < m_model->rowCount())
        viewport()->update(itemRect(previous));
    if (row >= 0)
        viewport()->update(itemRect(row));
    if (row >= 0 && action != TestRowAction::none && m_delegate) {
        Tooltips::setToolTipArea(viewport(),
            action == TestRowAction::edit ? QStringLiteral("Edit") : QStringLiteral("Delete"),
            m_delegate->actionRect(itemRect(row), action));
    } else {
        Tooltips::setToolTipArea(viewport(), QString(), QRect());
    }
}

void TestsItemView::mouseMoveEvent(QMouseEvent *event)
{
    const auto [row, action] = hitTest(event->position().toPoint());
    setHover(row, action);
    QListView::mouseMoveEvent(event);
}

void TestsItemView::leaveEvent(QEvent *event)
{
    setHover(-1, TestRowAction::none);
    QListView::leaveEvent(event);
}

// The base handler is not called, so QListView neither selects nor emits its own click signals. A
// press with any other button clears the pending target.
void TestsItemView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? hitTest(event->position().toPoint())
                                                  : std::pair<int, TestRowAction> {-1, TestRowAction::none};
    event->accept();
}

// The second press of a double click arrives here instead of as a press. With m_pressed already
// cleared by the first release, the second release does nothing.
void TestsItemView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first click of the pair already acted; the second one does nothing more.
    event->accept();
}

// It acts only when the release hits the same row and target as the press, so dragging off
// cancels. The test is copied before the signal goes out, because a slot may reset the model.
void TestsItemView::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = m_pressed;
    m_pressed = {-1, TestRowAction::none};
    event->accept();
    if (event->button() != Qt::LeftButton || pressed.first < 0 || hitTest(event->position().toPoint()) != pressed)
        return;
    const LabTest test = m_model->testAt(pressed.first);
    if (pressed.second == TestRowAction::remove)
        Q_EMIT deleteRequested(test);
    else
        Q_EMIT editRequested(test);
}

// The old height is taken from the old width before the base handler runs. Geometry is refreshed
// only when the item height changes, which happens for cards but never for table rows.
void TestsItemView::resizeEvent(QResizeEvent *event)
{
    const int before = m_delegate ? m_delegate->itemHeight(event->oldSize().width()) : 0;
    QListView::resizeEvent(event);
    // Items span the width, and cards grow taller as their details wrap.
    doItemsLayout();
    if (m_delegate && m_delegate->itemHeight(width()) != before)
        updateGeometry();
}

// ---- TestsDataTable ---------------------------------------------------------------------------

TestsDataTable::TestsDataTable(TestsListModel *model, QWidget *parent)
    : QWidget(parent)
    , m_view(new TestsItemView(model, this))
{
    // A scroll bar appearing or going narrows the viewport, which moves the header titles, so the
    // panel repaints. The layout margins leave 1 pixel for the border and room for the header on
    // top.
    m_view->setItemDelegate(new TableRowDelegate(m_view));
    connect(m_view->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { update(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1 + kHeaderHeight, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_view);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

QStringList TestsDataTable::columnTitles()
{
    return {QStringLiteral("Test Name"), QStringLiteral("Short Name"), QStringLiteral("Sample Type"),
        QStringLiteral("Price"), QStringLiteral("Parameters"), QStringLiteral("Status"), QStringLiteral("Actions")};
}

// The 2 covers the 1-pixel border at the top and bottom.
QSize TestsDataTable::sizeHint() const
{
    return QSize(600, 2 + kHeaderHeight + m_view->sizeHint().height());
}

QSize TestsDataTable::minimumSizeHint() const
{
    return QSize(0, 2 + kHeaderHeight + m_view->minimumSizeHint().height());
}

void TestsDataTable::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel stroke exactly on a pixel row.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(panel, kTableRadius, kTableRadius);
    painter.fillPath(shape, AppTheme::white);

    // The header row on the page colour, inside the panel's rounded top.
    painter.save();
    // Clipping to the rounded shape lets the header fill follow the panel's top corners.
    painter.setClipPath(shape);
    const QRect header(0, 0, width(), 1 + kHeaderHeight);
    painter.fillRect(header, AppTheme::lightFill);
    painter.fillRect(QRect(0, header.bottom(), width(), 1), AppTheme::border);
    painter.restore();
    // Over the rows' width, so each title stays above its column when a scroll bar shows.
    const auto cells = tableColumns(QRect(1, 0, m_view->viewport()->width(), header.height()));
    const QStringList titles = columnTitles();
    for (size_t i = 0; i < cells.size(); ++i) {
        // The last title is right-aligned to sit over the right-aligned action buttons.
        const Qt::Alignment alignment = (i + 1 == cells.size() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        drawElided(painter, cells[i], titles[qsizetype(i)], headerStyle(), alignment);
    }

    painter.setPen(QPen(AppTheme::border, 1.0));
    painter.setBrush(Qt::NoBrush);
    // The border is stroked last so it lies over both fills.
    painter.drawPath(shape);
}

// ---- TestsCardList ----------------------------------------------------------------------------

TestsCardList::TestsCardList(TestsListModel *model, QWidget *parent)
    : TestsItemView(model, parent)
{
    // The card list is itself the view and uses the card delegate directly.
    setItemDelegate(new CardDelegate(this));
}

// ---- TestsTable -------------------------------------------------------------------------------

TestsTable::TestsTable(TestsListModel *model, QWidget *parent)
    : QWidget(parent)
    , m_table(new TestsDataTable(model, this))
    , m_cards(new TestsCardList(model, this))
{
    // Both forms share the layout and the model, and the cards start hidden. Both views' edit and
    // delete signals are forwarded, so users connect once whichever form shows.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_table);
    layout->addWidget(m_cards);
    m_cards->hide();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    for (TestsItemView *view : {m_table->view(), static_cast<TestsItemView *>(m_cards)}) {
        connect(view, &TestsItemView::editRequested, this, &TestsTable::editRequested);
        connect(view, &TestsItemView::deleteRequested, this, &TestsTable::deleteRequested);
    }
}

TestsItemView *TestsTable::currentView() const
{
    return m_showsTable ? m_table->view() : m_cards;
}

// The hints come from whichever form is shown, so the parent layout sizes to it.
QSize TestsTable::sizeHint() const
{
    return m_showsTable ? m_table->sizeHint() : m_cards->sizeHint();
}

QSize TestsTable::minimumSizeHint() const
{
    return m_showsTable ? m_table->minimumSizeHint() : m_cards->minimumSizeHint();
}

void TestsTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    choose(event->size().width());
}

// Example: any width at or above kTableFrom picks the table, anything narrower the cards. Nothing
// changes unless the choice flips, and then the size hints switch to the other form.
void TestsTable::choose(int width)
{
    const bool table = width >= kTableFrom;
    if (table == m_showsTable)
        return;
    m_showsTable = table;
    m_table->setVisible(table);
    m_cards->setVisible(!table);
    updateGeometry();
}

} // namespace quorvel

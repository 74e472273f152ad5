/*
 * Lists the standard test templates in a bottom sheet and reports which one was picked.
 * TemplateListModel exposes standardTestTemplates() row by row, giving each row a name, a caption
 * from testTemplateCaption and an accessible text. TemplateEntryDelegate paints every fixed-height
 * row from those roles. TestTemplatePickerSheet lays out a header above the list, caps its height
 * at a fraction of the navigator, and pops its route with the chosen row, or with no result when
 * the header is dragged far enough down. showTestTemplatePicker awaits that route result and maps
 * the row back to a template; m_chosen makes sure the route is popped at most once.
 */
#include "features/tests/presentation/test_template_picker.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"

#include <QAbstractListModel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The title is also the sheet's object name, the list's accessible name and the sheet option name.
const QString kTitle = QStringLiteral("Load Standard Template");
const QString kCaption = QStringLiteral("Adds this test's usual parameters to the form below \u2014 review and adjust "
                                        "ranges for your lab before saving.");
const QString kEntryIcon = QStringLiteral("science_outlined");

constexpr int kSideMargin = 24;
constexpr int kTileSize = 40;
constexpr int kTileIconSize = 22;
constexpr int kTileRadius = 10;
constexpr int kTileGap = 16;

TextStyle titleStyle()
{
    return AppTextStyles::heading().withSize(18);
}

TextStyle entryTitleStyle()
{
    return AppTextStyles::body().withWeight(600);
}

TextStyle entryCaptionStyle()
{
    return AppTextStyles::caption();
}

class TemplateListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent) const override
    {
        // A flat list: only the invisible root has rows, one for each standard template.
        return parent.isValid() ? 0 : int(standardTestTemplates().size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Rows out of range give an empty value instead of reaching at() with a bad index.
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const TestTemplate &entry = standardTestTemplates().at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return entry.name;
        case TestTemplatePickerSheet::kCaptionRole:
            return testTemplateCaption(entry);
        case Qt::AccessibleTextRole:
            // Screen readers hear the name and the caption together, for example the name followed
            // by ", 13 parameters · CBC".
            return entry.name + QStringLiteral(", ") + testTemplateCaption(entry);
        default:
            return {};
        }
    }
};

// One entry: an icon tile, the name over its caption, and a divider under every entry but the
// last.
class TemplateEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // Every row is the same height, which matches setUniformItemSizes and the kRowHeight used
        // in heightForWidth.
        return {option.rect.width(), TestTemplatePickerSheet::kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // save and restore keep antialiasing and other painter state from carrying over into the
        // next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        // Keyboard focus is highlighted only while the window is active.
        const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
        if ((option.state & QStyle::State_MouseOver) || focused)
            painter->fillRect(row, AppTheme::lightFill);

        // The tile is centred vertically: in a 64-pixel row a 40-pixel tile starts 12 pixels below
        // the row top.
        const QRectF tile(row.left() + kSideMargin, row.top() + (row.height() - kTileSize) / 2.0, kTileSize, kTileSize);
        paintRoundedBox(*painter, tile, kTileRadius, AppTheme::blueTint);
        // The icon inset is (40 − 22) / 2 = 9 pixels on every side of the tile.
        const qreal inset = (kTileSize - kTileIconSize) / 2.0;
        MaterialIcons::paint(*painter, tile.adjusted(inset, inset, -inset, -inset), kEntryIcon, AppTheme::brandBlue);

        const qreal textLeft = tile.right() + kTileGap;
        // The text fills the space between the tile and the right margin, and both lines are
        // elided to this width.
        const qreal textWidth = row.right() - kSideMargin - textLeft;
        const qreal titleHeight = styledLineHeight(entryTitleStyle());
        const qreal captionHeight = styledLineHeight(entryCaptionStyle());
        constexpr qreal kLineGap = 2;
        // The title and caption are centred together as one block, with a 2-pixel gap between
        // them.
        const qreal top = row.top() + (row.height() - titleHeight - kLineGap - captionHeight) / 2.0;
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString caption = index.data(TestTemplatePickerSheet::kCaptionRole).toString();
        drawStyledText(*painter, QRectF(textLeft, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(title, entryTitleStyle(), textWidth), entryTitleStyle());
        drawStyledText(*painter, QRectF(textLeft, top + titleHeight + kLineGap, textWidth, captionHeight),
            Qt::AlignLeft | Qt::AlignVCenter, elideStyledText(caption, entryCaptionStyle(), textWidth),
            entryCaptionStyle());

        // No divider under the last row. row.bottom() is the last pixel row inside the rect, so
        // the divider stays within the row.
        if (index.row() < index.model()->rowCount() - 1)
            painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), AppTheme::border);
        painter->restore();
    }
};

} // namespace

QString testTemplateCaption(const TestTemplate &testTemplate)
{
    QString caption = QString::number(testTemplate.parameters.size()) + QStringLiteral(" parameters");
    // A caption without a short name is just the count, for example "13 parameters".
    if (testTemplate.shortName)
        caption += QStringLiteral(" \u00B7 ") + *testTemplate.shortName;
    return caption;
}

TestTemplatePickerSheet::TestTemplatePickerSheet(QWidget *parent)
    : QWidget(parent)
    , m_body(new QWidget(this))
    , m_header(new QWidget(m_body))
    , m_list(new QListView(m_body))
{
    setObjectName(kTitle);

    auto *header = new QVBoxLayout(m_header);
    header->setContentsMargins(kSideMargin, 12, kSideMargin, 16);
    header->setSpacing(0);
    // The drag handle sits on the header, which is where the drag handled in mousePressEvent
    // starts.
    header->addWidget(new SheetDragHandle(m_header), 0, Qt::AlignHCenter);
    header->addSpacing(16);
    QLabel *title = makeLabel(kTitle, titleStyle(), m_header);
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    header->addSpacing(6);
    QLabel *caption = makeLabel(kCaption, AppTextStyles::caption(), m_header, true);
    caption->setObjectName(QStringLiteral("caption"));
    header->addWidget(caption);

    m_list->setObjectName(QStringLiteral("templates"));
    m_list->setModel(new TemplateListModel(m_list));
    m_list->setItemDelegate(new TemplateEntryDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    // Mouse tracking and WA_Hover make the delegate see State_MouseOver, so rows get their hover
    // fill.
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    // The style sheet removes the list's frame and background so the sheet shows through behind
    // the rows.
    m_list->setStyleSheet(QStringLiteral("QListView { border: none; border-radius: 0px; background: transparent; }"));
    m_list->setAccessibleName(kTitle);
    // Both clicks and activation, such as the Enter key, lead to choose, and choose ignores every
    // call after the first pick.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) { choose(index.row()); });
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex &index) { choose(index.row()); });

    // The column lives on a child: a layout on the sheet itself would answer the height the
    // bottom sheet asks for and bypass the cap below.
    auto *layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(makeBorderDivider(m_body));
    layout->addWidget(m_list, 1);
    // Focus given to the sheet goes to the list, so the arrow keys move between entries at once.
    setFocusProxy(m_list);
}

int TestTemplatePickerSheet::heightForWidth(int width) const
{
    const QLayout *header = m_header->layout();
    // The natural height is the header's height at this width, plus 1 for the divider, plus
    // kRowHeight for every row. For example, 15 rows add 960 pixels.
    const int natural = header->totalHeightForWidth(width) + 1 + m_list->model()->rowCount() * kRowHeight;
    // The list scrolls inside the sheet; the sheet never covers more than three quarters of the
    // screen under it.
    const Navigator *navigator = Navigator::of(this);
    // With no navigator, or one that has no height yet, no cap applies.
    if (!navigator || navigator->height() <= 0)
        return natural;
    // In an 800-pixel navigator, for example, the sheet is at most 600 pixels tall.
    return qMin(natural, int(navigator->height() * kMaxHeightFraction));
}

void TestTemplatePickerSheet::resizeEvent(QResizeEvent *event)
{
    // m_body is not held by any layout on the sheet, so it is sized by hand to fill the sheet on
    // every resize.
    m_body->setGeometry(rect());
    QWidget::resizeEvent(event);
}

QSize TestTemplatePickerSheet::sizeHint() const
{
    // A fixed hinted width of 640; the height then comes from heightForWidth.
    const int width = 640;
    return {width, heightForWidth(width)};
}

void TestTemplatePickerSheet::choose(int row)
{
    // Ignores any pick after the first one has popped the route, and any row outside the
    // catalogue.
    if (m_chosen || row < 0 || row >= standardTestTemplates().size())
        return;
    m_chosen = true;
    if (Navigator *navigator = Navigator::of(this))
        navigator->popRoute(this, QVariant(row));
}

// Dragging the header down moves the sheet with the pointer; let go past a quarter of the sheet's
// height and it is dismissed, otherwise it returns to its place.
void TestTemplatePickerSheet::mousePressEvent(QMouseEvent *event)
{
    QWidget *sheet = parentWidget();
    // The parent widget is what moves during a drag. Presses with other buttons, or with no
    // parent, go to the default handling.
    if (event->button() != Qt::LeftButton || !sheet) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Global coordinates are used because the sheet moves under the pointer, which would shift
    // local positions.
    m_dragStartY = event->globalPosition().y();
    m_sheetTop = sheet->y();
    m_dragDistance = 0;
    event->accept();
}

void TestTemplatePickerSheet::mouseMoveEvent(QMouseEvent *event)
{
    QWidget *sheet = parentWidget();
    if (!m_dragStartY || !sheet) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Upward movement is clamped to 0, so the sheet never rises above where it started.
    m_dragDistance = qMax<qreal>(0, event->globalPosition().y() - *m_dragStartY);
    sheet->move(sheet->x(), m_sheetTop + int(m_dragDistance));
    event->accept();
}

void TestTemplatePickerSheet::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget *sheet = parentWidget();
    if (!m_dragStartY || !sheet) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragStartY.reset();
    event->accept();
    // A 600-pixel sheet, for example, must be pulled more than 150 pixels down. A drag after a
    // pick does not pop the route a second time.
    if (m_dragDistance > sheet->height() / 4.0 && !m_chosen) {
        m_chosen = true;
        if (Navigator *navigator = Navigator::of(this)) {
            // Popping with no value reports a dismissal, so showTestTemplatePicker returns none.
            navigator->popRoute(this);
            return;
        }
    }
    // A short drag, an earlier pick, or a missing navigator returns the sheet to where it stood.
    sheet->move(sheet->x(), m_sheetTop);
}

QCoro::Task<std::optional<TestTemplate>> showTestTemplatePicker(QWidget *context)
{
    SheetOptions options;
    options.fullHeight = true; // the sheet keeps itself to three quarters of the screen
    options.name = kTitle;
    QCoro::Task<RouteResult> shown = showAppBottomSheet(context, new TestTemplatePickerSheet, options);
    const RouteResult result = co_await std::move(shown);
    // An empty result means the sheet was dismissed.
    if (!result)
        co_return std::nullopt;
    bool ok = false;
    const int row = result->toInt(&ok);
    // The index is checked again against the catalogue, so any value that is not a valid row gives
    // none instead of an out-of-range at().
    if (!ok || row < 0 || row >= standardTestTemplates().size())
        co_return std::nullopt;
    co_return standardTestTemplates().at(row);
}

} // namespace quorvel

/*
 * Implements the registry chooser's widgets: the filter rule, a list model whose optional add row
 * comes after the entries, a painter for those rows, the select box, the sliding error line and
 * the bottom sheet itself. A subclass drives the sheet through showLoading, showFailure and
 * showEntries. showEntries keeps the entries, and refreshList then runs StaffResults::of over
 * their names and the current query, fills the model and picks the list area. The sheet's results
 * and busy flag are read by the row painter and by activate. activate turns a tapped row back into
 * an entry index for entryTapped, or into the trimmed query for addRowTapped.
 */
#include "features/staff/presentation/staff_picker_sheet.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/animations.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/sheet_grab_handle.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include <cmath>

namespace quorvel {

namespace {

constexpr int kSideMargin = 20;
constexpr int kRowHeight = 52;
// Once any entry on show has a detail line, every row takes this height, because the delegate asks
// hasDetails of the whole model.
constexpr int kRowHeightWithDetail = 62;
constexpr int kIconSize = 22;
constexpr int kIconGap = 14;
constexpr int kSpinnerFrameMs = 16;

// Custom roles above Qt::UserRole carry whether a row is the add row and its second line, for the
// delegate to read.
constexpr int kAddRowRole = Qt::UserRole + 1;
constexpr int kDetailRole = Qt::UserRole + 2;

TextStyle nameStyle()
{
    // Used both for row titles and for the empty panel's title, so the two match.
    return AppTextStyles::body().withWeight(600);
}

// The name shown in the field, cut with an ellipsis when it is too long for the box.
class ElidedText : public QWidget
{
public:
    explicit ElidedText(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void set(const QString &text, const QColor &color)
    {
        m_text = text;
        m_color = color;
        update();
    }
    QString text() const { return m_text; }

    // The height is one body line plus 2 px. The width of 80 is only a preference, since the
    // policy lets the widget expand.
    QSize sizeHint() const override { return {80, int(styledLineHeight(AppTextStyles::body())) + 2}; }
    QSize minimumSizeHint() const override { return {20, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const TextStyle style = AppTextStyles::body().withColor(m_color);
        // The text is elided to the current width on every paint, so a resize cuts it afresh;
        // text() still returns the full string.
        drawStyledText(
            painter, rect(), Qt::AlignLeft | Qt::AlignVCenter, elideStyledText(m_text, style, width()), style);
    }

private:
    QString m_text;
    QColor m_color;
};

// A list that asks for the height of all its rows, so a short list gives a short sheet.
class RowsListView : public QListView
{
public:
    using QListView::QListView;

    QSize sizeHint() const override
    {
        // Adds up the delegate's height for every row, so three rows without details ask for 3 ×
        // 52 + 8 = 164 px. The zero minimum lets the sheet squeeze the list and scroll it.
        int height = 0;
        if (model()) {
            for (int row = 0; row < model()->rowCount(); ++row)
                height += sizeHintForRow(row);
        }
        return {QListView::sizeHint().width(), height + 8};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

} // namespace

// ---- StaffResults --------------------------------------------------------------------------------

StaffResults StaffResults::of(const QStringList &names, const QString &query)
{
    // Example: names {"Ana", "anabel", "Bo"} with query " ana " give trimmedQuery "ana", shown {0,
    // 1} and no add row, because "ana" equals the first name. The query "an" shows the same rows
    // but offers the add row.
    StaffResults results;
    results.trimmedQuery = query.trimmed();
    const QString needle = results.trimmedQuery.toLower();
    bool exact = false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = names.at(i).toLower();
        if (needle.isEmpty() || name.contains(needle))
            results.shown.append(int(i));
        // Exactness is checked against every name, whether or not it is shown.
        exact = exact || name == needle;
    }
    // With a non-blank query, either some name holds it or none equals it, so the list area always
    // has at least one row.
    results.offersAdd = !needle.isEmpty() && !exact;
    // A non-blank query over an empty registry is not the empty panel: it shows the list with only
    // the add row.
    results.emptyRegistry = names.isEmpty() && needle.isEmpty();
    return results;
}

// ---- StaffResultsModel ---------------------------------------------------------------------------

class StaffResultsModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces everything with a model reset on each refilter, not by inserting rows one at a
    // time.
    void set(QList<StaffPickerEntry> rows, std::optional<QString> addRow)
    {
        beginResetModel();
        m_rows = std::move(rows);
        m_addRow = std::move(addRow);
        endResetModel();
    }
    bool hasDetails() const
    {
        // Scans all rows, and the delegate calls it once per row it sizes.
        return std::any_of(m_rows.begin(), m_rows.end(), [](const StaffPickerEntry &e) { return !e.detail.isEmpty(); });
    }
    QStringList texts() const
    {
        QStringList texts;
        for (const StaffPickerEntry &entry : m_rows)
            texts << entry.name;
        if (m_addRow)
            texts << *m_addRow;
        return texts;
    }

    int rowCount(const QModelIndex &parent) const override
    {
        // A flat list: any valid parent has no children.
        return parent.isValid() ? 0 : int(m_rows.size()) + (m_addRow ? 1 : 0);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        // The add row always sits at index m_rows.size(), right after the entries.
        const bool addRow = index.row() == m_rows.size();
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The accessible text repeats the shown name so assistive tools read the row as drawn.
            return addRow ? *m_addRow : m_rows.at(index.row()).name;
        case kDetailRole:
            return addRow ? QString() : m_rows.at(index.row()).detail;
        case kAddRowRole:
            return addRow;
        default:
            return {};
        }
    }

private:
    QList<StaffPickerEntry> m_rows;
    std::optional<QString> m_addRow;
};

namespace {

// One row: the registry's icon and the name (the detail under it), or the add row in brand blue
// with an add icon, a spinner in its place while an add runs.
class StaffRowDelegate : public QStyledItemDelegate
{
public:
    StaffRowDelegate(
        QString entryIcon, std::function<bool()> busy, std::function<qint64()> spinnerTime, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_entryIcon(std::move(entryIcon))
        , m_busy(std::move(busy))
        , m_spinnerTime(std::move(spinnerTime))
    { }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Assumes this delegate only ever serves a StaffResultsModel.
        const auto *model = static_cast<const StaffResultsModel *>(index.model());
        return {option.rect.width(), model->hasDetails() ? kRowHeightWithDetail : kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        const bool addRow = index.data(kAddRowRole).toBool();
        // Only the add row can be busy; m_busy reads the sheet's flag, so no state is copied into
        // the delegate.
        const bool busy = addRow && m_busy();
        // The busy add row gets no hover fill, in keeping with it ignoring taps.
        if (!busy && (option.state & QStyle::State_MouseOver))
            painter->fillRect(row, AppTheme::lightFill);

        // Centers the icon vertically, e.g. a 52 px row puts the 22 px icon 15 px below the row's
        // top.
        const QRectF icon(row.left() + kSideMargin, row.top() + (row.height() - kIconSize) / 2.0, kIconSize, kIconSize);
        // The spinner sits 2 px inside the icon's square and is drawn at the time read from the
        // sheet's shared clock.
        if (busy)
            paintSpinnerArc(*painter, icon.adjusted(2, 2, -2, -2), 2.0, AppTheme::brandBlue, m_spinnerTime());
        else
            MaterialIcons::paint(*painter, icon, addRow ? QStringLiteral("add_circle_outline") : m_entryIcon,
                addRow ? AppTheme::brandBlue : AppTheme::muted);

        const qreal left = icon.right() + kIconGap;
        // The text runs from after the icon and its gap to the right margin.
        const qreal width = row.right() - kSideMargin - left;
        const TextStyle title = addRow ? nameStyle().withColor(AppTheme::brandBlue) : nameStyle();
        const QString detail = index.data(kDetailRole).toString();
        const qreal titleHeight = styledLineHeight(title);
        const qreal detailHeight = detail.isEmpty() ? 0 : styledLineHeight(AppTextStyles::caption()) + 2;
        // Title and detail are centered as one block. For example, a 62 px row with a 20 px title
        // and an 18 px detail block starts the title (62 − 38) / 2 = 12 px below the row's top.
        const qreal top = row.top() + (row.height() - titleHeight - detailHeight) / 2.0;
        drawStyledText(*painter, QRectF(left, top, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(index.data(Qt::DisplayRole).toString(), title, width), title);
        if (!detail.isEmpty()) {
            // The detail starts 2 px under the title, and its rect takes back the 2 px that was
            // added into detailHeight.
            drawStyledText(*painter, QRectF(left, top + titleHeight + 2, width, detailHeight - 2),
                Qt::AlignLeft | Qt::AlignVCenter, elideStyledText(detail, AppTextStyles::caption(), width),
                AppTextStyles::caption());
        }
        // Restores the painter so the render hint set above does not carry into the next row.
        painter->restore();
    }

private:
    QString m_entryIcon;
    std::function<bool()> m_busy;
    std::function<qint64()> m_spinnerTime;
};

} // namespace

// ---- StaffSelectBox ------------------------------------------------------------------------------

StaffSelectBox::StaffSelectBox(const QString &caption, const QString &placeholder, QWidget *parent)
    : QWidget(parent)
    , m_placeholder(placeholder)
    , m_box(new BorderedPanel(this))
{
    // The caption sits 6 px above the bordered box.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeLabel(caption, AppTextStyles::fieldLabel(), this));
    column->addWidget(m_box);

    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(10);
    // The row holds a search icon, the name taking the spare width, then the clear button or the
    // chevron; refresh shows exactly one of those two.
    row->addWidget(new IconView(QStringLiteral("search"), 20, AppTheme::muted, m_box));
    m_text = new ElidedText(m_box);
    row->addWidget(m_text, 1);
    m_clear = new AppIconButton(QStringLiteral("close"), AppTheme::muted, QStringLiteral("Clear"), m_box, 18);
    m_clear->setObjectName(QStringLiteral("clear"));
    row->addWidget(m_clear);
    m_chevron = new IconView(QStringLiteral("keyboard_arrow_down"), 22, AppTheme::muted, m_box);
    row->addWidget(m_chevron);
    row->addSpacing(6);
    m_box->setFixedHeight(48);
    m_box->setCursor(Qt::PointingHandCursor);
    // The filter on the box lets a click anywhere inside it open the chooser.
    m_box->installEventFilter(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        // Clearing is checked against the enabled state again at click time, and needs a handler
        // set.
        if (isEnabled() && m_onClear)
            m_onClear();
    });
    // Starts on the placeholder, since nothing is chosen yet.
    refresh();
}

void StaffSelectBox::setChosenName(const std::optional<QString> &name)
{
    m_chosen = name;
    refresh();
}

QString StaffSelectBox::shownText() const
{
    // m_text is always the ElidedText the constructor made, which the cast relies on.
    return static_cast<ElidedText *>(m_text)->text();
}

bool StaffSelectBox::showsClearButton() const
{
    // isHidden answers by the button's own flag, even while the field itself is not on screen.
    return !m_clear->isHidden();
}

QWidget *StaffSelectBox::box() const
{
    return m_box;
}

void StaffSelectBox::refresh()
{
    // Colour rule: a chosen name is ink while enabled and muted while disabled; the placeholder is
    // always faint.
    static_cast<ElidedText *>(m_text)->set(
        m_chosen.value_or(m_placeholder), m_chosen ? (isEnabled() ? AppTheme::ink : AppTheme::muted) : AppTheme::faint);
    const bool clearable = m_chosen.has_value() && isEnabled();
    m_clear->setVisible(clearable);
    m_chevron->setVisible(!clearable);
}

void StaffSelectBox::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Enabling or disabling changes both the name's colour and whether clearing is offered.
    if (event->type() == QEvent::EnabledChange)
        refresh();
}

bool StaffSelectBox::eventFilter(QObject *watched, QEvent *event)
{
    // Opens on release, and only if the pointer is still inside the box, so a press dragged off
    // the box opens nothing.
    if (watched == m_box && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (isEnabled() && mouse->button() == Qt::LeftButton && m_box->rect().contains(mouse->position().toPoint())
            && m_onOpen) {
            m_onOpen();
            // Returning true consumes the release so nothing else handles it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- SlidingErrorLine ----------------------------------------------------------------------------

SlidingErrorLine::SlidingErrorLine(QWidget *parent)
    : QWidget(parent)
    , m_label(makeLabel(QString(), AppTextStyles::errorText(), this, true))
{
    m_label->setObjectName(QStringLiteral("error"));
    m_label->setContentsMargins(2, 8, 2, 0);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_label, 0, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Starts at zero height, closed.
    setFixedHeight(0);
}

void SlidingErrorLine::setMessage(const std::optional<QString> &message)
{
    m_message = message;
    // On clear the label keeps its old text, so it stays readable while the line slides shut.
    if (message)
        m_label->setText(*message);
    // Animates m_open from wherever it stands toward 1 or 0 over 200 ms, and each step fixes the
    // height to the new sizeHint.
    animateMember(this, m_animation, m_open, message ? 1.0 : 0.0, 200, Curves::easeOut(),
        [this] { setFixedHeight(sizeHint().height()); });
    // A new message on an open line changes only its height.
    setFixedHeight(sizeHint().height());
}

QSize SlidingErrorLine::sizeHint() const
{
    // Measures the label at no less than 200 px so a line not yet laid out still gets a height.
    // The height is scaled by how far open it is: a 40 px label at m_open 0.5 gives 20 px.
    const int full = m_label->heightForWidth(qMax(width(), 200));
    return {0, int(std::round(full * m_open))};
}

// ---- StaffPickerSheet ----------------------------------------------------------------------------

StaffPickerSheet::StaffPickerSheet(Texts texts, qreal maxHeightFraction, QWidget *parent)
    : QWidget(parent)
    , m_texts(std::move(texts))
    , m_maxHeightFraction(maxHeightFraction)
    , m_body(new QWidget(this))
{
    // The object name is the title.
    setObjectName(m_texts.title);
    // The column lives on a child: a layout on the sheet itself would answer the height the
    // bottom sheet asks for and bypass the cap.
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SheetGrabHandle(m_body), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    m_title = makeLabel(m_texts.title, AppTextStyles::heading().withSize(18), m_body);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    column->addWidget(m_title);
    column->addSpacing(12);

    m_listPage = new QWidget(m_body);
    auto *list = new QVBoxLayout(m_listPage);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    m_search = new InputBox(m_listPage);
    m_search->setPrefixIcon(QStringLiteral("search"));
    m_search->editor()->setPlaceholderText(m_texts.searchHint);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    searchRow->addWidget(m_search);
    list->addLayout(searchRow);
    // Holds the widgets added by addUnderSearch, with the same side margins as the search box.
    m_underSearch = new QVBoxLayout;
    m_underSearch->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    m_underSearch->setSpacing(0);
    list->addLayout(m_underSearch);
    list->addSpacing(12);
    list->addWidget(makeBorderDivider(m_listPage));

    // The loading, failure, empty and list widgets share this column; setArea shows only one at a
    // time.
    m_loading = new QWidget(m_listPage);
    auto *loading = new QVBoxLayout(m_loading);
    loading->setContentsMargins(0, 32, 0, 32);
    loading->addWidget(new ProgressSpinner(32, 3.5, AppTheme::brandBlue, m_loading), 0, Qt::AlignCenter);
    list->addWidget(m_loading);

    m_failure = makeLabel(QString(), AppTextStyles::caption(), m_listPage, true);
    m_failure->setObjectName(QStringLiteral("failure"));
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setContentsMargins(kSideMargin, 28, kSideMargin, 28);
    list->addWidget(m_failure);

    m_empty = new QWidget(m_listPage);
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(kSideMargin, 28, kSideMargin, 28);
    empty->setSpacing(6);
    empty->addWidget(new IconView(m_texts.entryIcon, 36, AppTheme::faint, m_empty), 0, Qt::AlignHCenter);
    empty->addSpacing(4);
    QLabel *emptyTitle = makeLabel(m_texts.emptyTitle, nameStyle(), m_empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle);
    QLabel *emptyLine = makeLabel(m_texts.emptyLine, AppTextStyles::caption(), m_empty, true);
    emptyLine->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyLine);
    list->addWidget(m_empty);

    m_model = new StaffResultsModel(this);
    m_list = new RowsListView(m_listPage);
    m_list->setObjectName(QStringLiteral("results"));
    m_list->setModel(m_model);
    // The clock is shared with the delegate's lambda, which keeps it alive for as long as the
    // delegate lives.
    auto spinnerClock = std::make_shared<QElapsedTimer>();
    spinnerClock->start();
    // The delegate reads m_addRowBusy through this lambda, so setAddRowBusy only has to repaint.
    m_list->setItemDelegate(new StaffRowDelegate(
        m_texts.entryIcon, [this] { return m_addRowBusy; },
        [spinnerClock] { return Animations::instant() ? qint64(-1) : spinnerClock->elapsed(); }, m_list));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    // Hover on the viewport is what makes State_MouseOver reach the delegate for the hover fill.
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    m_list->setStyleSheet(QStringLiteral("QListView { border: none; border-radius: 0px; background: transparent; }"));
    m_list->setAccessibleName(m_texts.title);
    list->addWidget(m_list, 1);
    // Click and keyboard activation both go through activate, which does all the filtering of
    // taps.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) { activate(index.row()); });
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex &index) { activate(index.row()); });

    column->addWidget(m_listPage, 1);

    // The spinner of a busy add row turns while it is on show.
    auto *spinnerTimer = new QTimer(this);
    spinnerTimer->setInterval(kSpinnerFrameMs);
    // Repaints the viewport every 16 ms, but only while setAddRowBusy has the timer started.
    connect(spinnerTimer, &QTimer::timeout, m_list->viewport(), qOverload<>(&QWidget::update));
    // Each keystroke refilters through refreshList.
    connect(m_search->editor(), &QLineEdit::textChanged, this, [this] { refreshList(); });
    m_spinnerTimer = spinnerTimer;

    setFocusProxy(m_search->editor());
    // Starts on the progress area until the subclass hands over state.
    setArea(Area::loading);
}

StaffPickerSheet::~StaffPickerSheet() = default;

QString StaffPickerSheet::title() const
{
    return m_title->text();
}

void StaffPickerSheet::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString StaffPickerSheet::query() const
{
    return m_search->editor()->text();
}

void StaffPickerSheet::setQuery(const QString &query)
{
    m_search->editor()->setText(query);
}

QLineEdit *StaffPickerSheet::searchEditor() const
{
    return m_search->editor();
}

QString StaffPickerSheet::failureText() const
{
    // Empty unless the failure area shows, because the label may still hold an older message.
    return m_area == Area::failure ? m_failure->text() : QString();
}

QStringList StaffPickerSheet::rowTexts() const
{
    return m_area == Area::list ? m_model->texts() : QStringList();
}

void StaffPickerSheet::addUnderSearch(QWidget *widget)
{
    m_underSearch->addWidget(widget);
}

void StaffPickerSheet::setAlternatePage(QWidget *page)
{
    m_alternate = page;
    page->hide();
    // The alternate page goes into the body column after the list page and stays hidden until
    // showAlternatePage.
    static_cast<QVBoxLayout *>(m_body->layout())->addWidget(page, 1);
}

void StaffPickerSheet::showAlternatePage(bool shown)
{
    if (!m_alternate)
        return;
    m_listPage->setVisible(!shown);
    m_alternate->setVisible(shown);
    // The sheet's capped height is recomputed for whichever page now shows.
    updateGeometry();
}

void StaffPickerSheet::showLoading()
{
    // Clearing m_loaded stops refreshList, so typing during a reload cannot bring back the stale
    // list.
    m_loaded = false;
    setArea(Area::loading);
}

void StaffPickerSheet::showFailure(const QString &message)
{
    m_loaded = false;
    m_failure->setText(message);
    setArea(Area::failure);
}

void StaffPickerSheet::showEntries(QList<StaffPickerEntry> entries)
{
    // The entries are kept so that every later query change can refilter them.
    m_entries = std::move(entries);
    m_loaded = true;
    refreshList();
}

void StaffPickerSheet::refreshList()
{
    // A query typed while the list loads or after it failed has nothing to filter yet.
    if (!m_loaded)
        return;
    QStringList names;
    names.reserve(m_entries.size());
    for (const StaffPickerEntry &entry : m_entries)
        names << entry.name;
    m_results = StaffResults::of(names, query());
    QList<StaffPickerEntry> rows;
    // Rows follow the order in shown, and each shown value is an index into m_entries.
    for (int index : m_results.shown)
        rows << m_entries.at(index);
    std::optional<QString> addRow;
    if (m_results.offersAdd)
        addRow = m_texts.addRowFormat.arg(m_results.trimmedQuery);
    m_model->set(std::move(rows), std::move(addRow));
    setArea(m_results.emptyRegistry ? Area::empty : Area::list);
}

void StaffPickerSheet::setArea(Area area)
{
    m_area = area;
    m_loading->setVisible(area == Area::loading);
    m_failure->setVisible(area == Area::failure);
    m_empty->setVisible(area == Area::empty);
    m_list->setVisible(area == Area::list);
    // The list's geometry is refreshed before the sheet's, so the height cap sees the new row
    // count.
    m_list->updateGeometry();
    updateGeometry();
}

void StaffPickerSheet::setAddRowBusy(bool busy)
{
    m_addRowBusy = busy;
    // The timer runs only while busy and animating. Otherwise it stops, and the update below
    // repaints once either way.
    if (busy && !Animations::instant())
        m_spinnerTimer->start();
    else
        m_spinnerTimer->stop();
    m_list->viewport()->update();
}

void StaffPickerSheet::tapRow(int row)
{
    activate(row);
}

void StaffPickerSheet::tapAddRow()
{
    // The add row's index is the number of shown entries.
    if (m_area == Area::list && m_results.offersAdd)
        activate(int(m_results.shown.size()));
}

void StaffPickerSheet::activate(int row)
{
    // Taps do nothing outside the list area or on a negative row.
    if (m_area != Area::list || row < 0)
        return;
    if (row < m_results.shown.size()) {
        // Maps a visible row back to the entry's index. For example, query "an" over {"Bo", "Ana"}
        // shows {1}, so row 0 calls entryTapped(1).
        entryTapped(m_results.shown.at(row));
        return;
    }
    // A busy add row ignores taps, and a row past the add row does nothing.
    if (row == m_results.shown.size() && m_results.offersAdd && !m_addRowBusy)
        addRowTapped(m_results.trimmedQuery);
}

bool StaffPickerSheet::isOpen() const
{
    const Navigator *navigator = Navigator::of(this);
    // Open means the sheet's navigator still has it mounted.
    return navigator && navigator->isMounted(this);
}

bool StaffPickerSheet::closeWith(const QVariant &result)
{
    // When the sheet is not mounted, returns false without popping, so a second close does
    // nothing.
    if (!isOpen())
        return false;
    return Navigator::of(this)->popRoute(this, result);
}

int StaffPickerSheet::heightForWidth(int width) const
{
    // Measures the body's column, since the sheet itself carries no layout.
    const QLayout *column = m_body->layout();
    const int natural
        = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    const Navigator *navigator = Navigator::of(this);
    // Without a navigator, or before it has a height, there is no cap.
    if (!navigator || navigator->height() <= 0)
        return natural;
    // Example: a navigator of 800 px with fraction 0.85 caps at 680, so a natural 900 px becomes
    // 680 and the list scrolls.
    return qMin(natural, int(navigator->height() * m_maxHeightFraction));
}

QSize StaffPickerSheet::sizeHint() const
{
    // The width of 640 only serves to ask the height for the hint.
    const int width = 640;
    return {width, heightForWidth(width)};
}

void StaffPickerSheet::resizeEvent(QResizeEvent *event)
{
    // The body is placed by hand to cover the whole sheet, since there is no layout on the sheet
    // to do it.
    m_body->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void StaffPickerSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Focus goes to the search box only on the first show; later shows leave focus where it is.
    if (m_focusedOnce)
        return;
    m_focusedOnce = true;
    // After the route has placed the sheet: focus set before that is lost.
    QTimer::singleShot(
        0, m_search->editor(), [editor = m_search->editor()] { editor->setFocus(Qt::OtherFocusReason); });
}

} // namespace quorvel

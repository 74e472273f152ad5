#include "features/audit/presentation/audit_log_screen.h"

#include "core/async/shared_task.h"
#include "core/di/clock_provider.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/date_time.h"
#include "core/utils/errors.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "core/widgets/text_label.h"
#include "core/widgets/wrap_layout.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace quorvel {

namespace {

constexpr int kRowPaddingH = 16;
constexpr int kRowPaddingV = 14;
constexpr int kIconTile = 34;
constexpr int kTextGap = 3;
constexpr int kSearchWidth = 260;
constexpr int kTypeWidth = 180;
constexpr int kControlHeight = 48;

const TextStyle kDescriptionStyle = AppTextStyles::body().withWeight(600);
const TextStyle kPillStyle = AppTextStyles::caption().withSize(11).withWeight(600);

const TextStyle kCaptionStyle = AppTextStyles::caption();
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

qreal pillWidthFor(const AuditLogEntry &entry)
{
    return styledTextWidth(auditEntityTypeLabel(entry.entityType), kPillStyle) + 20;
}

// The width the texts of a row get in a row `width` wide.
qreal textWidthFor(const AuditLogEntry &entry, int width)
{
    return qMax(40.0, width - 2 * kRowPaddingH - kIconTile - 12 - 12 - pillWidthFor(entry));
}

// The height `text` takes wrapped at `width`: the texts wrap rather than lose the end of a
// description or the time on narrow layouts.
qreal wrappedHeight(const QString &text, const TextStyle &style, qreal width)
{
    const QRectF bounds = QFontMetricsF(style.font()).boundingRect(QRectF(0, 0, width, 1e6), kTextFlags, text);
    return qMax(qreal(qCeil(styledLineHeight(style))), qreal(qCeil(bounds.height())));
}

// Whether `text` is only of the fonts' own Latin-1 letters, on one line: its height is then that
// of any such line (another script may take a taller fallback font).
bool plainLine(const QString &text)
{
    return std::all_of(text.begin(), text.end(),
        [](QChar c) { return c.unicode() < 0x100 && c != QLatin1Char('\n') && c != QChar::LineSeparator; });
}

// The metrics of a style's font, and the height of one laid-out plain line in it, made once per
// font.
struct LineMetrics
{
    QFontMetricsF metrics;
    qreal oneLine;
    qreal widestTimeChar; // of the letters, digits and marks a time is written with
};

const LineMetrics &lineMetrics(const TextStyle &style)
{
    static QHash<QString, LineMetrics> made;
    const QFont font = style.font();
    const QString key = font.key();
    auto it = made.find(key);
    if (it == made.end()) {
        const QFontMetricsF metrics(font);
        qreal widest = 0;
        for (const QChar c : QStringLiteral("JanFebMarAprMayJunJulAugSepOctNovDec0123456789,: APM"))
            widest = qMax(widest, metrics.horizontalAdvance(c));
        it = made.insert(key, LineMetrics {metrics, wrappedHeight(QStringLiteral("Ag \u00B7 09"), style, 1e6), widest});
    }
    return *it;
}

// The same height as wrappedHeight, measured cheaply where it can be: a plain text that fits its
// room (told by the widest glyph's bound, else by its advance) is one line tall, without laying
// it out. Other texts are laid out.
qreal measuredHeight(const QString &text, const TextStyle &style, qreal width)
{
    if (plainLine(text)) {
        const LineMetrics &line = lineMetrics(style);
        if (text.size() * line.metrics.maxWidth() <= width || line.metrics.horizontalAdvance(text) <= width)
            return line.oneLine;
    }
    return wrappedHeight(text, style, width);
}

// Draws one entry: icon tile, description over performer and time, the record-type pill.
class AuditRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The list's own width: the option's rectangle is not the row's when sizes are asked.
        const auto *model = static_cast<const AuditLogModel *>(index.model());
        const auto *list = qobject_cast<const QListView *>(parent());
        const int width = list ? list->viewport()->width() : option.rect.width();
        return QSize(width, model->rowHeight(index.row(), width));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *model = static_cast<const AuditLogModel *>(index.model());
        const AuditLogEntry &entry = model->entry(index.row());
        const QRect row = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);

        const QRectF tile(
            row.left() + kRowPaddingH, row.top() + (row.height() - kIconTile) / 2.0, kIconTile, kIconTile);
        paintRoundedBox(*painter, tile, 9, AppTheme::blueTint);
        const QRectF icon(tile.center() - QPointF(8.5, 8.5), QSizeF(17, 17));
        MaterialIcons::paint(*painter, icon, auditEntityIcon(entry.entityType), AppTheme::brandBlue);

        const qreal pillWidth = pillWidthFor(entry);
        const qreal pillHeight = styledLineHeight(kPillStyle) + 8;
        const QRectF pill(row.right() - kRowPaddingH - pillWidth, row.top() + (row.height() - pillHeight) / 2.0,
            pillWidth, pillHeight);
        paintRoundedBox(*painter, pill, 20, AppTheme::lightFill);
        drawStyledText(*painter, pill, Qt::AlignCenter, auditEntityTypeLabel(entry.entityType), kPillStyle);

        const qreal textLeft = tile.right() + 12;
        const qreal textWidth = textWidthFor(entry, row.width());
        const QString caption = AuditLogList::captionFor(entry);
        const qreal descriptionHeight = wrappedHeight(entry.description, kDescriptionStyle, textWidth);
        const qreal captionHeight = wrappedHeight(caption, kCaptionStyle, textWidth);
        const qreal top = row.top() + (row.height() - descriptionHeight - kTextGap - captionHeight) / 2.0;
        drawStyledText(*painter, QRectF(textLeft, top, textWidth, descriptionHeight), kTextFlags, entry.description,
            kDescriptionStyle);
        drawStyledText(*painter, QRectF(textLeft, top + descriptionHeight + kTextGap, textWidth, captionHeight),
            kTextFlags, caption, kCaptionStyle);

        if (index.row() + 1 < model->rowCount()) {
            painter->setPen(Qt::NoPen);
            painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), AppTheme::border);
        }
        painter->restore();
    }
};

// A white card with a border and radius 16 holding an icon over one or two lines, centred.
QWidget *messagePanel(
    const QString &icon, int iconSize, int padding, const QString &heading, const QString &line, const QString &name)
{
    auto *panel = new BorderedPanel;
    panel->setObjectName(name);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(24, padding, 24, padding);
    column->setSpacing(0);
    column->addWidget(new IconView(icon, iconSize, AppTheme::faint, panel), 0, Qt::AlignHCenter);
    column->addSpacing(10);
    QLabel *title = makeLabel(heading, AppTextStyles::body().withSize(13).withWeight(600), panel, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    if (!line.isEmpty()) {
        column->addSpacing(4);
        QLabel *text = makeLabel(line, AppTextStyles::caption(), panel, true);
        text->setAlignment(Qt::AlignHCenter);
        column->addWidget(text);
    }
    return panel;
}

// The record-type selector: a drop-down box with a filter icon in front.
class TypeSelectorBox : public DropdownBox
{
public:
    using DropdownBox::DropdownBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintInputFrame(painter, rect(), hasFocus(), false);
        const QRectF icon(12, (height() - 18) / 2.0, 18, 18);
        MaterialIcons::paint(painter, icon, QStringLiteral("filter_list_rounded"), AppTheme::muted);
        const QRectF arrow(width() - 30, (height() - 20) / 2.0, 20, 20);
        MaterialIcons::paint(painter, arrow, QStringLiteral("expand_more_rounded"), AppTheme::muted);
        const QRectF text(icon.right() + 8, 0, arrow.left() - icon.right() - 10, height());
        // A slightly smaller text, so "All record types" fits the 180-pixel box.
        const TextStyle style = AppTextStyles::body().withSize(13);
        drawStyledText(painter, text, Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(currentText(), style, text.width()), style);
    }
};

} // namespace

// ---- AuditLogModel ------------------------------------------------------------------------------

void AuditLogModel::setEntries(QList<AuditLogEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_heights.clear();
    endResetModel();
}

int AuditLogModel::rowHeight(int row, int width) const
{
    // Each row is measured once per width: the list's height and its layout both ask.
    if (width != m_heightsWidth || m_heights.size() != m_entries.size()) {
        m_heights.fill(-1, m_entries.size());
        m_heightsWidth = width;
    }
    int &height = m_heights[row];
    if (height < 0)
        height = AuditLogList::rowHeight(m_entries.at(row), width);
    return height;
}

int AuditLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant AuditLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_entries.at(index.row()).description;
    return {};
}

// ---- AuditLogList -------------------------------------------------------------------------------

AuditLogList::AuditLogList(QWidget *parent)
    : QListView(parent)
    , m_model(new AuditLogModel(this))
{
    setObjectName(QStringLiteral("AuditLogList"));
    setItemDelegate(new AuditRowDelegate(this));
    setModel(m_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

namespace {

int rowHeightOf(qreal description, qreal caption)
{
    return 2 * kRowPaddingV + qMax(kIconTile, qCeil(description + kTextGap + caption));
}

// The longest text a time is written as in a caption ("Dec 31, 2026, 12:59 PM").
constexpr int kTimeTextMax = 21;

} // namespace

int AuditLogList::rowHeight(const AuditLogEntry &entry, int width)
{
    const qreal textWidth = textWidthFor(entry, width);
    const qreal description = measuredHeight(entry.description, kDescriptionStyle, textWidth);
    // A caption of a plain address surely on one line is not written out (its time is costly to
    // write) to be measured: the address's advance and a bound of any time's (its widest letter
    // for each place, and one more) fit the room.
    const LineMetrics &caption = lineMetrics(kCaptionStyle);
    if (plainLine(entry.performedByEmail)
        && caption.metrics.horizontalAdvance(entry.performedByEmail + QStringLiteral(" \u00B7 "))
                + (kTimeTextMax + 1) * caption.widestTimeChar
            <= textWidth)
        return rowHeightOf(description, caption.oneLine);
    return rowHeightOf(description, measuredHeight(captionFor(entry), kCaptionStyle, textWidth));
}

int AuditLogList::laidOutRowHeight(const AuditLogEntry &entry, int width)
{
    const qreal textWidth = textWidthFor(entry, width);
    return rowHeightOf(wrappedHeight(entry.description, kDescriptionStyle, textWidth),
        wrappedHeight(captionFor(entry), kCaptionStyle, textWidth));
}

QString AuditLogList::captionFor(const AuditLogEntry &entry)
{
    return entry.performedByEmail + QStringLiteral(" · ") + formatDisplayDateTime(entry.createdAt);
}

void AuditLogList::setEntries(QList<AuditLogEntry> entries)
{
    m_model->setEntries(std::move(entries));
    fitHeight();
}

void AuditLogList::fitHeight()
{
    // As tall as all rows at the current width: the page scrolls, not the list. A hidden list's
    // width is not yet the one it shows at (every row would wrap at it): it is measured once shown.
    if (!isVisible())
        return;
    const int width = viewport()->width();
    int total = 0;
    for (int row = 0; row < m_model->rowCount(); ++row)
        total += m_model->rowHeight(row, width);
    if (total != height())
        setFixedHeight(total);
}

void AuditLogList::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    fitHeight();
}

void AuditLogList::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        fitHeight();
        scheduleDelayedItemsLayout();
    }
}

// ---- AuditDayChip -------------------------------------------------------------------------------

AuditDayChip::AuditDayChip(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("AuditDayChip"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AuditDayChip::setDay(const std::optional<QDate> &day)
{
    m_day = day;
    updateGeometry();
    update();
}

QString AuditDayChip::shownText() const
{
    return m_day ? QLocale::c().toString(*m_day, QStringLiteral("MMM d, yyyy")) : QStringLiteral("Date");
}

QRect AuditDayChip::clearArea() const
{
    return m_day ? QRect(width() - 34, (height() - 24) / 2, 24, 24) : QRect();
}

QSize AuditDayChip::sizeHint() const
{
    const int text = qCeil(styledTextWidth(shownText(), AppTextStyles::body()));
    return QSize(14 + 18 + 8 + text + (m_day ? 8 + 24 + 10 : 16), kControlHeight);
}

void AuditDayChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintInputFrame(painter, rect(), hasFocus(), false);
    const QRectF icon(14, (height() - 18) / 2.0, 18, 18);
    MaterialIcons::paint(painter, icon, QStringLiteral("calendar_today_outlined"), AppTheme::muted);
    const TextStyle style = AppTextStyles::body().withColor(m_day ? AppTheme::ink : AppTheme::faint);
    const QRectF text(icon.right() + 8, 0, width() - icon.right() - 8, height());
    drawStyledText(painter, text, Qt::AlignLeft | Qt::AlignVCenter, shownText(), style);
    if (m_day) {
        const QRectF cross = QRectF(clearArea()).adjusted(4, 4, -4, -4);
        MaterialIcons::paint(painter, cross, QStringLiteral("close_rounded"), AppTheme::muted);
    }
}

void AuditDayChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_day && event->button() == Qt::LeftButton && clearArea().contains(event->position().toPoint())) {
        setDown(false);
        Q_EMIT clearRequested();
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// ---- AuditLogScreen -----------------------------------------------------------------------------

const QString AuditLogScreen::kLoadFailed = QStringLiteral("Unable to load the audit log right now.");

AuditLogScreen::AuditLogScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("AuditLogScreen"));
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new LabPageHeader(QStringLiteral("Audit Log"),
        QStringLiteral("Every important action recorded for your lab — who, what, and when."), nullptr,
        container.read(labNameSourceProvider), page);
    column->addWidget(m_header);
    column->addSpacing(18);

    m_filterBar = new QWidget(page);
    m_filterBar->setObjectName(QStringLiteral("AuditFilterBar"));
    auto *wrap = new WrapLayout(12, 12, m_filterBar);
    m_search = new SearchField(QStringLiteral("Search action, detail, or user"), m_filterBar);
    m_search->setFixedWidth(kSearchWidth);
    m_type = new TypeSelectorBox(m_filterBar);
    m_type->setObjectName(QStringLiteral("AuditTypeSelector"));
    m_type->setFixedSize(kTypeWidth, kControlHeight);
    m_type->addItem(QStringLiteral("All record types"), QString());
    for (const QString &type : auditRecordTypes())
        m_type->addItem(auditEntityTypeLabel(type), type);
    m_day = new AuditDayChip(m_filterBar);
    wrap->addWidget(m_search);
    wrap->addWidget(m_type);
    wrap->addWidget(m_day);
    QSizePolicy barPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    barPolicy.setHeightForWidth(true);
    m_filterBar->setSizePolicy(barPolicy);
    column->addWidget(m_filterBar);
    m_filterBar->hide();

    m_contentHost = new QWidget(page);
    auto *content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    // The bar's 20-pixel gap: it stands only with the bar.
    auto *barGap = new QWidget(m_contentHost);
    barGap->setFixedHeight(20);
    barGap->hide();
    content->addWidget(barGap);
    m_listCard = new BorderedPanel(m_contentHost);
    auto *cardLayout = new QVBoxLayout(m_listCard);
    cardLayout->setContentsMargins(1, 1, 1, 1);
    m_list = new AuditLogList(m_listCard);
    cardLayout->addWidget(m_list);
    m_listCard->hide();
    content->addWidget(m_listCard);
    column->addWidget(m_contentHost);
    column->addStretch(1);
    // The bar stands only over the entries or the no-results panel.
    m_states = new ListStates(content, 2, this);
    m_states->setFilterWidgets({m_filterBar, barGap});
    m_states->setListWidgets({m_listCard});
    m_states->setLoadingPanel([] {
        auto *loading = new CenteredProgress(nullptr, 60);
        loading->setObjectName(QStringLiteral("loading"));
        return loading;
    });

    setSectionPage(this, page);

    connect(m_search, &SearchField::queryChanged, this, [this](const QString &query) {
        m_filters.search = query;
        refresh();
    });
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] {
        const QString value = m_type->currentValue();
        m_filters.selectedType = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        refresh();
    });
    connect(m_day, &QAbstractButton::clicked, this,
        [this] { fireAndForget(pickDate(), QStringLiteral("AuditLogScreen: pick date")); });
    connect(m_day, &AuditDayChip::clearRequested, this, [this] { setSelectedDate(std::nullopt); });

    // The list lives while this screen watches it: each visit reads afresh.
    m_watch = std::make_unique<ProviderWatch<AuditLogsState>>(container, auditLogsProvider, [this] { attach(); });
    attach();
}

AuditLogScreen::~AuditLogScreen()
{
    disconnect(m_stateConnection);
}

void AuditLogScreen::attach()
{
    disconnect(m_stateConnection);
    m_state = m_watch->get();
    m_stateConnection = connect(m_state.get(), &StateNotifier::changed, this, &AuditLogScreen::refresh);
    refresh();
}

void AuditLogScreen::setSelectedType(const std::optional<QString> &type)
{
    const int index = type ? m_type->indexOfValue(*type) : 0;
    if (index >= 0)
        m_type->setCurrentIndex(index);
}

void AuditLogScreen::setSelectedDate(const std::optional<QDate> &day)
{
    m_filters.selectedDate = day;
    m_day->setDay(day);
    refresh();
}

QCoro::Task<> AuditLogScreen::pickDate()
{
    QPointer<AuditLogScreen> self(this);
    const QDate today = m_container.read(clockProvider)->now().toLocalTime().date();
    const QDate first(today.year() - 5, 1, 1);
    const QDate last(today.year() + 1, 1, 1);
    QCoro::Task<std::optional<QDate>> picking
        = showAppDatePicker(this, m_filters.selectedDate.value_or(today), first, last);
    const std::optional<QDate> picked = co_await std::move(picking);
    if (self && picked)
        self->setSelectedDate(picked);
}

void AuditLogScreen::refresh()
{
    const AsyncValue<QList<AuditLogEntry>> &state = m_state->state();
    if (state.isLoading() && !state.hasValue()) {
        m_states->showLoading();
        return;
    }
    if (state.hasError()) {
        m_states->showError(failureMessageOr<AuditLogFailure>(state.error(), kLoadFailed),
            [container = &m_container] { container->invalidate(auditLogsProvider); });
        m_states->panel()->setObjectName(QStringLiteral("AuditLogError"));
        return;
    }
    const QList<AuditLogEntry> all = state.hasValue() ? state.value() : QList<AuditLogEntry>();
    if (all.isEmpty()) {
        m_states->showEmpty([] {
            return messagePanel(QStringLiteral("history_rounded"), 32, 56, QStringLiteral("No activity recorded yet"),
                QStringLiteral("Actions like adding a patient or saving results will appear here."),
                QStringLiteral("AuditLogEmpty"));
        });
        return;
    }
    const QList<AuditLogEntry> shown = m_filters.applyFilters(all);
    if (shown.isEmpty() && m_filters.hasActiveFilters()) {
        m_states->showNoResults([] {
            return messagePanel(QStringLiteral("search_off_rounded"), 28, 48,
                QStringLiteral("No activity matches these filters"), QString(), QStringLiteral("AuditLogNoResults"));
        });
        return;
    }
    m_list->setEntries(shown);
    m_states->showList();
}

} // namespace quorvel

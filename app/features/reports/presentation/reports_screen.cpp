#include "features/reports/presentation/reports_screen.h"

#include "core/async/shared_task.h"
#include "core/di/clock_provider.h"
#include "core/di/page_reader.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/errors.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_page.h"
#include "core/widgets/list_states.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "core/widgets/wrap_layout.h"
#include "features/reports/presentation/report_screens.h"
#include "features/reports/presentation/reports_table.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load reports right now.");
constexpr int kControlHeight = 40;
constexpr int kChipPadding = 12;
constexpr int kChipIcon = 18;
constexpr int kChipGap = 8;
constexpr int kClearIcon = 16;

TextStyle hintStyle()
{
    return AppTextStyles::caption();
}

} // namespace

QString reportFilterDateText(QDate date)
{
    return QLocale::c().toString(date, QStringLiteral("MMM d, yyyy"));
}

// ---- FilterTextField -----------------------------------------------------------------------------

FilterTextField::FilterTextField(int width, const QString &hint, const QString &icon, QWidget *parent)
    : QWidget(parent)
    , m_box(new InputBox(this))
{
    setFixedSize(width, kControlHeight);
    m_box->setPrefixIcon(icon);
    m_box->editor()->setPlaceholderText(hint);
    m_box->editor()->setFont(hintStyle().font());
    m_box->setBoxHeight(kControlHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);
    setFocusProxy(m_box->editor());
    connect(m_box->editor(), &QLineEdit::textChanged, this, &FilterTextField::changed);
}

QString FilterTextField::text() const
{
    return m_box->editor()->text();
}

void FilterTextField::setText(const QString &text)
{
    m_box->editor()->setText(text);
}

// ---- DateFilterChip ------------------------------------------------------------------------------

DateFilterChip::DateFilterChip(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kControlHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DateFilterChip::setDate(std::optional<QDate> date)
{
    m_date = date;
    updateGeometry();
    update();
}

QSize DateFilterChip::sizeHint() const
{
    const QString text = m_date ? reportFilterDateText(*m_date) : QStringLiteral("Date");
    const TextStyle style = m_date ? AppTextStyles::caption().withColor(AppTheme::ink) : hintStyle();
    int width = kChipPadding + kChipIcon + kChipGap + qCeil(styledTextWidth(text, style)) + kChipPadding;
    if (m_date)
        width += kChipGap + kClearIcon;
    return QSize(width, kControlHeight);
}

QRect DateFilterChip::clearArea() const
{
    if (!m_date)
        return {};
    return QRect(width() - kChipPadding - kClearIcon, (height() - kClearIcon) / 2, kClearIcon, kClearIcon)
        .adjusted(-4, -4, 4, 4);
}

void DateFilterChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), height() / 2.0, underMouse() ? AppTheme::lightFill : AppTheme::white,
        hasFocus() ? AppTheme::brandBlue : AppTheme::border);
    const QRectF icon(kChipPadding, (height() - kChipIcon) / 2.0, kChipIcon, kChipIcon);
    MaterialIcons::paint(painter, icon, QStringLiteral("calendar_today_outlined"), AppTheme::muted);
    const QString text = m_date ? reportFilterDateText(*m_date) : QStringLiteral("Date");
    const TextStyle style = m_date ? AppTextStyles::caption().withColor(AppTheme::ink) : hintStyle();
    const int left = kChipPadding + kChipIcon + kChipGap;
    const int right = m_date ? kChipPadding + kClearIcon + kChipGap : kChipPadding;
    drawStyledText(painter, QRectF(left, 0, qMax(0, width() - left - right), height()),
        Qt::AlignLeft | Qt::AlignVCenter, text, style);
    if (m_date) {
        const QRectF cross(width() - kChipPadding - kClearIcon, (height() - kClearIcon) / 2.0, kClearIcon, kClearIcon);
        MaterialIcons::paint(painter, cross, QStringLiteral("close"), AppTheme::muted);
    }
}

void DateFilterChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        setDown(false);
        if (clearArea().contains(event->position().toPoint()))
            Q_EMIT clearRequested();
        else
            Q_EMIT pickRequested();
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// ---- StatusFilterDropdown --------------------------------------------------------------------------

namespace {

// The drop-down box with a filter icon in front of its text.
class FilterIconBox : public DropdownBox
{
public:
    using DropdownBox::DropdownBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintInputFrame(painter, rect(), hasFocus(), false);
        const QRectF icon(kChipPadding, (height() - kChipIcon) / 2.0, kChipIcon, kChipIcon);
        MaterialIcons::paint(painter, icon, QStringLiteral("filter_list"), AppTheme::muted);
        const int left = kChipPadding + kChipIcon + kChipGap;
        constexpr int kArrow = 20;
        const TextStyle style = AppTextStyles::caption().withColor(AppTheme::ink);
        const QRectF text(left, 0, qMax(0, width() - left - kArrow - kChipPadding), height());
        drawStyledText(painter, text, Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(currentText(), style, text.width()), style);
        MaterialIcons::paint(painter,
            QRectF(width() - kChipPadding - kArrow, (height() - kArrow) / 2.0, kArrow, kArrow),
            QStringLiteral("arrow_drop_down"), AppTheme::muted);
    }
};

} // namespace

StatusFilterDropdown::StatusFilterDropdown(QWidget *parent)
    : QWidget(parent)
    , m_box(new FilterIconBox(this))
{
    setFixedSize(170, kControlHeight);
    m_box->setFixedHeight(kControlHeight);
    m_box->setFont(AppTextStyles::caption().font());
    m_box->addItem(QStringLiteral("All statuses"), -1);
    for (ReportStatus status : {ReportStatus::pending, ReportStatus::inProgress, ReportStatus::completed})
        m_box->addItem(reportStatusText(status), int(status));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);
    setFocusProxy(m_box);
    connect(m_box, &QComboBox::currentIndexChanged, this, &StatusFilterDropdown::statusChanged);
}

std::optional<ReportStatus> StatusFilterDropdown::status() const
{
    const int value = m_box->currentData().toInt();
    if (value < 0)
        return std::nullopt;
    return ReportStatus(value);
}

void StatusFilterDropdown::setStatus(std::optional<ReportStatus> status)
{
    m_box->setCurrentIndex(status ? m_box->findData(int(*status)) : 0);
}

// ---- ReportsFilterBar ----------------------------------------------------------------------------

ReportsFilterBar::ReportsFilterBar(QWidget *parent)
    : QWidget(parent)
    , m_name(new FilterTextField(220, QStringLiteral("Search patient"), QStringLiteral("search"), this))
    , m_id(new FilterTextField(150, QStringLiteral("Patient ID"), QStringLiteral("badge_outlined"), this))
    , m_doctor(new FilterTextField(170, QStringLiteral("Doctor"), QStringLiteral("medical_services_outlined"), this))
    , m_test(new FilterTextField(170, QStringLiteral("Test"), QStringLiteral("science_outlined"), this))
    , m_date(new DateFilterChip(this))
    , m_status(new StatusFilterDropdown(this))
{
    auto *layout = new WrapLayout(12, 12, this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *control : std::initializer_list<QWidget *> {m_name, m_id, m_doctor, m_test, m_date, m_status})
        layout->addWidget(control);
    for (FilterTextField *field : {m_name, m_id, m_doctor, m_test})
        connect(field, &FilterTextField::changed, this, &ReportsFilterBar::changed);
    connect(m_status, &StatusFilterDropdown::statusChanged, this, &ReportsFilterBar::changed);
    connect(m_date, &DateFilterChip::pickRequested, this, &ReportsFilterBar::pickDateRequested);
    connect(m_date, &DateFilterChip::clearRequested, this, [this] {
        m_date->setDate(std::nullopt);
        Q_EMIT changed();
    });
}

ReportsFilters ReportsFilterBar::filters() const
{
    return {m_name->text(), m_id->text(), m_doctor->text(), m_test->text(), m_date->date(), m_status->status()};
}

// ---- ReportsScreen -------------------------------------------------------------------------------

ReportsScreen::ReportsScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("ReportsScreen"));
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header
        = new LabPageHeader(QStringLiteral("Reports"), QStringLiteral("View and manage patient laboratory reports."),
            nullptr, container.read(labNameSourceProvider), page);
    column->addWidget(m_header);
    column->addSpacing(20);

    m_contentHost = new QWidget(page);
    auto *content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_data = new QWidget(m_contentHost);
    auto *dataColumn = new QVBoxLayout(m_data);
    dataColumn->setContentsMargins(0, 0, 0, 0);
    dataColumn->setSpacing(0);
    m_filterBar = new ReportsFilterBar(m_data);
    dataColumn->addWidget(m_filterBar);
    dataColumn->addSpacing(20);
    m_data->hide();
    content->addWidget(m_data);
    column->addWidget(m_contentHost);

    // The table stands under the filter bar on a page that builds only the rows in view.
    ReportGroupActions actions = reportsTableActions(this, m_container);
    m_table = new ReportsTable(std::move(actions));
    m_table->hide();
    m_page = setSectionListPage(this, page, m_table);
    // The panels of the list's states stand under the filter bar, which shows over the groups
    // and over "no results".
    m_states = new ListStates(content, 1, this);
    m_states->setFilterWidgets({m_data});
    m_states->setListWidgets({m_table});
    m_states->setLoadingPanel([] {
        auto *loading = new QWidget;
        auto *loadingColumn = new QVBoxLayout(loading);
        loadingColumn->setContentsMargins(0, 60, 0, 60);
        loadingColumn->addWidget(new CenteredProgress(loading));
        return loading;
    });

    m_search = new PagedSearch<PatientReportGroup>(
        [](const PatientReportGroup &a, const PatientReportGroup &b) { return a.createdAt > b.createdAt; }, this);
    connect(m_search, &StateNotifier::changed, this, &ReportsScreen::searchChanged);
    m_searchPause = new QTimer(this);
    m_searchPause->setSingleShot(true);
    m_searchPause->setInterval(kSearchPauseMs);
    connect(m_searchPause, &QTimer::timeout, this, &ReportsScreen::startSearch);
    connect(m_page, &ListPage::nearEnd, this, &ReportsScreen::nearEnd);

    connect(m_filterBar, &ReportsFilterBar::changed, this, &ReportsScreen::filtersChanged);
    connect(m_filterBar, &ReportsFilterBar::pickDateRequested, this,
        [this] { fireAndForget(pickDate(), QStringLiteral("ReportsScreen: pick date")); });

    // Each visit reads the list afresh (another PC's work), what is held on show meanwhile; a list
    // built now is being read for this visit already.
    const bool held = container.isBuilt(reportGroupsProvider);
    m_watch = std::make_unique<ProviderWatch<ReportGroupsController>>(
        container, reportGroupsProvider, [this] { attach(); });
    attach();
    if (held)
        m_groups->visit();
}

ReportsScreen::~ReportsScreen()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
}

void ReportsScreen::attach()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_groups = m_watch->get();
    m_connections = {
        connect(m_groups.get(), &StateNotifier::changed, this, &ReportsScreen::listChanged),
        connect(m_groups.get(), &ReportGroupsController::morePagesFailed, this,
            [this](const QString &message) { showFailureMessage(this, message); }),
    };
    listChanged();
}

void ReportsScreen::listChanged()
{
    const AsyncValue<QList<PatientReportGroup>> &state = m_groups->state();
    if (m_search->isActive()) {
        // The list read afresh (a save, a retry): so is the search, when it has finished.
        if (!state.isLoading() && state.hasValue() && !m_searchPause->isActive())
            startSearch();
    } else if (state.hasValue() && !state.hasError()) {
        m_table->setGroups(state.value());
    }
    refresh();
}

void ReportsScreen::searchChanged()
{
    const AsyncValue<QList<PatientReportGroup>> &state = m_search->state();
    if (m_search->isActive() && state.hasValue() && !state.isLoading() && !state.hasError())
        m_table->setGroups(state.value());
    refresh();
}

void ReportsScreen::startSearch()
{
    const ReportsFilters filters = m_filterBar->filters();
    const ReportGroupSearch search = filters.databaseSearch();
    AppContainer &container = m_container;
    m_search->start([filters](const PatientReportGroup &group) { return filters.passes(group); },
        [&container, search]() -> PagedSearch<PatientReportGroup>::Reader {
            return searchReaderOf<ReportFailure>(
                container, searchReportGroupPageUseCaseProvider, report_failure::kLoad, search);
        });
}

void ReportsScreen::filtersChanged()
{
    // What shows is narrowed at once; the lab's list is searched after the pause.
    m_table->setFilters(m_filterBar->filters());
    if (m_filterBar->filters().hasActiveFilters()) {
        m_searchPause->start();
        refresh();
        return;
    }
    m_searchPause->stop();
    m_search->clear();
    listChanged();
}

void ReportsScreen::nearEnd()
{
    if (m_search->isActive())
        m_search->loadMore();
    else if (!m_filterBar->filters().hasActiveFilters())
        m_groups->loadMore();
}

void ReportsScreen::refresh()
{
    const AsyncValue<QList<PatientReportGroup>> &state = m_groups->state();
    if (state.hasError()) {
        m_states->showError(
            failureMessageOr<ReportFailure>(state.error(), kLoadFailed), [this] { reportsChanged(m_container); });
        return;
    }
    if (!state.hasValue()) {
        m_states->showLoading();
        return;
    }
    const QList<PatientReportGroup> &groups = state.value();
    if (groups.isEmpty()) {
        m_states->showEmpty([] {
            return new EmptyStatePanel(QStringLiteral("description_outlined"), QStringLiteral("No reports yet"),
                QStringLiteral("Reports will appear here once patient test results are completed."));
        });
        return;
    }
    if (m_filterBar->filters().hasActiveFilters()) {
        const AsyncValue<QList<PatientReportGroup>> &search = m_search->state();
        if (m_search->isActive() && search.hasError() && !search.isLoading()) {
            m_states->showError(failureMessageOr<ReportFailure>(search.error(), kLoadFailed), [this] { startSearch(); });
            return;
        }
        // The filters also run through the table's model: nothing is copied or laid out per group.
        if (m_table->model()->rowCount() == 0) {
            if (m_searchPause->isActive() || !m_search->isActive() || search.isLoading())
                m_states->showSearching();
            else
                m_states->showNoResults(QStringLiteral("No reports match these filters"));
            return;
        }
    }
    m_states->showList();
}

QCoro::Task<> ReportsScreen::pickDate()
{
    QPointer<ReportsScreen> self(this);
    const QDate today = m_container.read(clockProvider)->now().toLocalTime().date();
    const QDate first(today.year() - 5, 1, 1);
    const QDate last(today.year() + 1, 1, 1);
    const QDate initial = m_filterBar->dateChip()->date().value_or(today);
    auto picking = showAppDatePicker(this, initial, first, last);
    const std::optional<QDate> picked = co_await picking;
    if (!self || !picked)
        co_return;
    m_filterBar->dateChip()->setDate(*picked);
    filtersChanged();
}

} // namespace quorvel

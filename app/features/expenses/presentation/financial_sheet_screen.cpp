/*
 * Builds the financial sheet page: a header with an Add Expense button, a bar of period pills, and
 * a content area that shows a spinner, an error state, or summary cards above two history lists.
 * The screen follows the summary notifier, and each change runs refresh. Refresh picks loading,
 * error or summary content and hands each list to its panel as a count plus a function that builds
 * a row on demand. The filter bar writes the period and custom-range notifiers, and the summary is
 * computed again from those. Payments arrive a page at a time: scrolling, page-range changes and
 * every refresh call askForMoreTransactions, which asks the notifier for the next page once the
 * end of the payment rows is within one viewport height of the visible bottom.
 */
#include "features/expenses/presentation/financial_sheet_screen.h"

#include "core/async/clock.h"
#include "core/async/shared_task.h"
#include "core/di/clock_provider.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/date_time.h"
#include "core/utils/numbers.h"
#include "core/widgets/app_button.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/row_actions.h"
#include "core/widgets/summary_card.h"
#include "core/widgets/text_label.h"
#include "core/widgets/wrap_layout.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/expenses/presentation/add_expense_dialog.h"
#include "features/expenses/presentation/expenses_providers.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtMath>

namespace quorvel {

namespace {

// Pill corner radius and icon side in pixels; the icon is followed by a 6-pixel gap in both
// sizeHint and paintEvent, so the two must change together.
constexpr int kPillRadius = 20;
constexpr int kPillIcon = 15;
constexpr int kPanelRadius = 16;
constexpr int kPanelHeaderHeight = 52;
const QString kDeleteFailed = QStringLiteral("Unable to delete this expense right now.");
const QString kLoadFailed = QStringLiteral("Unable to load the Financial Sheet right now.");
// Joins the parts of a history row's title and subtitle with a spaced middle dot.
const QString kSeparator = QStringLiteral(" \u00B7 ");

// Selected and unselected text differ only in colour, so sizeHint can measure with either and a
// pill keeps its width when it is selected.
TextStyle pillStyle(bool selected)
{
    return AppTextStyles::body().withSize(13).withWeight(600).withColor(selected ? AppTheme::white : AppTheme::muted);
}

} // namespace

// ---- PeriodPill --------------------------------------------------------------------------------

PeriodPill::PeriodPill(const QString &label, const QString &icon, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // A fixed policy makes the wrap layout place each pill at exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Only repaints; no signal is emitted and the size is unchanged, because selection changes colours
// only.
void PeriodPill::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

QSize PeriodPill::sizeHint() const
{
    // The 32 is 16 pixels of padding on each side, matching paintEvent's start at x = 16 and its
    // width minus 16. Example: a label 40 pixels wide with an icon gives 40 + 21 + 32 = 93 pixels.
    const int icon = m_icon.isEmpty() ? 0 : kPillIcon + 6;
    return QSize(qCeil(styledTextWidth(text(), pillStyle(false))) + icon + 32, 36);
}

void PeriodPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset keeps the 1-pixel antialiased border inside the widget so no edge is
    // clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintRoundedBox(painter, box, kPillRadius, m_selected ? AppTheme::brandBlue : AppTheme::white,
        m_selected ? AppTheme::brandBlue : AppTheme::border);
    const QColor fg = m_selected ? AppTheme::white : AppTheme::muted;
    qreal x = 16;
    if (!m_icon.isEmpty()) {
        MaterialIcons::paint(painter, QRectF(x, (height() - kPillIcon) / 2.0, kPillIcon, kPillIcon), m_icon, fg);
        x += kPillIcon + 6;
    }
    drawStyledText(painter, QRectF(x, 0, width() - x - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, text(),
        pillStyle(m_selected));
}

// ---- FinancialDateFilterBar ----------------------------------------------------------------------

QString customPeriodLabel(FinancialFilterPeriod period, const std::optional<FinancialCustomRange> &range)
{
    // Any period other than custom, or custom without a stored range, shows the plain word. A
    // range within one local day shows a single date; otherwise it shows "first - last".
    if (period != FinancialFilterPeriod::custom || !range)
        return QStringLiteral("Custom");
    const QString first = formatDisplayDate(range->first);
    // Compares local calendar days, because pickCustomRange stores both ends as local midnights.
    if (range->first.toLocalTime().date() == range->last.toLocalTime().date())
        return first;
    return first + QStringLiteral(" - ") + formatDisplayDate(range->last);
}

FinancialDateFilterBar::FinancialDateFilterBar(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_period(container, financialFilterPeriodProvider, [this] { refresh(); })
    , m_range(container, financialCustomRangeProvider, [this] { refresh(); })
{
    auto *wrap = new WrapLayout(8, 8, this);
    // m_pills is indexed by each period's enum value, and refresh selects the pill whose index
    // equals the current period, so this list and the enum must match.
    const FinancialFilterPeriod periods[] = {FinancialFilterPeriod::today, FinancialFilterPeriod::week,
        FinancialFilterPeriod::month, FinancialFilterPeriod::custom};
    for (FinancialFilterPeriod period : periods) {
        const bool custom = period == FinancialFilterPeriod::custom;
        auto *pill = new PeriodPill(
            financialFilterPeriodLabel(period), custom ? QStringLiteral("date_range_rounded") : QString(), this);
        m_pills[std::size_t(period)] = pill;
        wrap->addWidget(pill);
        // The custom pill does not set the period itself. Only completing both pickers switches to
        // custom, so cancelling either picker leaves the period unchanged.
        connect(pill, &QAbstractButton::clicked, this, [this, period, custom] {
            if (custom)
                fireAndForget(pickCustomRange(), QStringLiteral("FinancialDateFilterBar: custom range"));
            else
                m_period.get()->set(period);
        });
    }
    // Height-for-width lets the parent give the bar more height when the pills wrap onto extra
    // rows.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_period.get().get(), &StateNotifier::changed, this, &FinancialDateFilterBar::refresh);
    connect(m_range.get().get(), &StateNotifier::changed, this, &FinancialDateFilterBar::refresh);
    refresh();
}

// Marks only the pill of the current period and relabels the custom pill. Its width changes with
// the dates, so its geometry and the wrap layout are recomputed.
void FinancialDateFilterBar::refresh()
{
    const FinancialFilterPeriod period = m_period.get()->value();
    for (std::size_t i = 0; i < m_pills.size(); ++i)
        m_pills[i]->setSelected(std::size_t(period) == i);
    PeriodPill *custom = pill(FinancialFilterPeriod::custom);
    custom->setText(customPeriodLabel(period, m_range.get()->value()));
    custom->updateGeometry();
    if (layout())
        layout()->invalidate();
}

// Two pickers in turn: first day, then last day. The last picker's lower bound is the chosen first
// day, so the last day can never come before the first.
QCoro::Task<> FinancialDateFilterBar::pickCustomRange()
{
    // The widget may be destroyed while a picker is open; after each await only the guarded
    // pointer is used, and the coroutine stops if it is null.
    QPointer<FinancialDateFilterBar> self(this);
    const QDateTime now = m_container.read(clockProvider)->now().toLocalTime();
    const QDate today = now.date();
    // The earliest allowed day is 1 January of the year five years before today's.
    const QDate earliest(today.year() - 5, 1, 1);
    const std::optional<FinancialCustomRange> stored = m_range.get()->value();
    // Reopening the picker starts from the stored range's first day, or from today when no range
    // is stored.
    const QDate firstInitial = stored ? stored->first.toLocalTime().date() : today;
    // The range is asked as its first day, then its last day (from the first to today).
    QCoro::Task<std::optional<QDate>> askingFirst = showAppDatePicker(this, firstInitial, earliest, today);
    const std::optional<QDate> first = co_await std::move(askingFirst);
    if (!self || !first)
        co_return;
    // qMax keeps the starting day at or after the chosen first day, which is the picker's lower
    // bound. Example: stored last is the 3rd and the new first is the 10th, so the picker opens on
    // the 10th.
    const QDate lastInitial = stored ? qMax(*first, stored->last.toLocalTime().date()) : today;
    QCoro::Task<std::optional<QDate>> askingLast = showAppDatePicker(self, lastInitial, *first, today);
    const std::optional<QDate> last = co_await std::move(askingLast);
    if (!self || !last)
        co_return;
    // Both ends are stored as local midnights. The range is set before the period, so the switch
    // to custom already finds the new range. Each set emits only when the value actually changes.
    self->m_range.get()->set(FinancialCustomRange {
        QDateTime(*first, QTime(0, 0), Qt::LocalTime), QDateTime(*last, QTime(0, 0), Qt::LocalTime)});
    self->m_period.get()->set(FinancialFilterPeriod::custom);
}

// ---- FinancialSummaryCards -----------------------------------------------------------------------

FinancialSummaryCards::FinancialSummaryCards(QWidget *parent)
    : QWidget(parent)
    , m_row(new SummaryCardsRow({}, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
    // An empty summary gives the row its six cards before any data arrives.
    setSummary(FinancialSummary());
}

QList<SummaryCard *> FinancialSummaryCards::cards() const
{
    return m_row->cards();
}

// Every call builds six new cards. The previous ones are collected first and deleted once the row
// holds the new set.
void FinancialSummaryCards::setSummary(const FinancialSummary &summary)
{
    const auto tint = [](const QColor &accent) { return AppTheme::withOpacity(accent, 0.12); };
    // A net revenue of exactly zero counts as positive and shows in green.
    m_netColor = summary.netRevenue >= 0 ? AppTheme::successGreen : AppTheme::dangerRed;
    const QList<SummaryCard *> old = m_row->cards();
    m_row->setCards({
        new SummaryCard(QStringLiteral("point_of_sale"), AppTheme::brandBlue, AppTheme::blueTint,
            formatAmount(summary.totalSales), QStringLiteral("Total Sales / Revenue")),
        new SummaryCard(QStringLiteral("science_outlined"), AppTheme::brandBlue, AppTheme::blueTint,
            QString::number(summary.testsCount), QStringLiteral("Tests / Sales")),
        new SummaryCard(QStringLiteral("check_circle_outline"), AppTheme::successGreen, tint(AppTheme::successGreen),
            formatAmount(summary.totalReceived), QStringLiteral("Received")),
        new SummaryCard(QStringLiteral("hourglass_bottom_rounded"), AppTheme::warningAmber,
            tint(AppTheme::warningAmber), formatAmount(summary.totalPending), QStringLiteral("Pending")),
        new SummaryCard(QStringLiteral("trending_down_rounded"), AppTheme::dangerRed, tint(AppTheme::dangerRed),
            formatAmount(summary.totalExpenses), QStringLiteral("Expenses")),
        new SummaryCard(QStringLiteral("account_balance_wallet_outlined"), m_netColor, tint(m_netColor),
            formatAmount(summary.netRevenue), QStringLiteral("Net Revenue")),
    });
    qDeleteAll(old);
}

// ---- history rows --------------------------------------------------------------------------------

HistoryRow transactionRow(const FinancialTransaction &transaction)
{
    // Title is "patient · invoice id", subtitle is "paid time · method", and the amount carries a
    // "+". The last field is empty because payment rows have no delete action.
    return {transaction.patientName + kSeparator + transaction.invoiceDisplayId,
        formatDisplayDateTime(transaction.paidAt) + kSeparator + transaction.paymentMethod,
        QStringLiteral("+") + formatAmount(transaction.amount), AppTheme::successGreen,
        QStringLiteral("south_west_rounded"), QString()};
}

HistoryRow expenseRow(const Expense &expense)
{
    QString subtitle = formatDisplayDateTime(expense.spentAt);
    // A note that is missing or only whitespace is left out of the subtitle.
    if (expense.note && !expense.note->trimmed().isEmpty())
        subtitle += kSeparator + *expense.note;
    // The expense id travels with the row as its last field.
    return {expense.category, subtitle, QStringLiteral("-") + formatAmount(expense.amount), AppTheme::dangerRed,
        QStringLiteral("north_east_rounded"), expense.id};
}

// A model reset replaces the count and the row builder together. Rows are built only when asked
// for, so large lists are never converted up front.
void HistoryRowsModel::setRows(int count, std::function<HistoryRow(int)> rowAt)
{
    beginResetModel();
    m_count = count;
    m_rowAt = std::move(rowAt);
    endResetModel();
}

QVariant HistoryRowsModel::data(const QModelIndex &index, int role) const
{
    // Only the display role answers, with the title. The delegate draws the full row from
    // historyRow.
    if (!index.isValid() || index.row() >= m_count || role != Qt::DisplayRole)
        return {};
    return m_rowAt(index.row()).title;
}

namespace {

class HistoryRowDelegate : public QStyledItemDelegate
{
public:
    HistoryRowDelegate(HistoryRowsView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    { }

    // Each row spans the viewport width at the fixed row height, matching heightForWidth's count
    // times kRowHeight.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(m_view->viewport()->width(), HistoryRowsView::kRowHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The row is rebuilt from the model's builder on every paint.
        const HistoryRow row = m_view->rowsModel()->historyRow(index.row());
        const QRect box = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A 1-pixel divider is drawn above every row except the first.
        if (index.row() > 0)
            painter->fillRect(QRect(box.left(), box.top(), box.width(), 1), AppTheme::border);
        const QRectF tile(box.left() + 16, box.center().y() - 15.5, 32, 32);
        paintRoundedBox(*painter, tile, 9, AppTheme::withOpacity(row.accent, 0.12));
        MaterialIcons::paint(*painter, tile.adjusted(7, 7, -7, -7), row.icon, row.accent);

        // When row actions exist, they are painted first and their width plus a 4-pixel gap is
        // taken from the right edge before the amount is placed.
        int right = box.right() - 16;
        if (RowActions *actions = m_view->rowActions()) {
            actions->paint(*painter, index.row());
            right -= actions->width() + 4;
        }
        const TextStyle amountStyle = AppTextStyles::body().withWeight(600).withColor(row.accent);
        const int amountWidth = qCeil(styledTextWidth(row.amount, amountStyle));
        drawStyledText(*painter, QRect(right - amountWidth, box.top(), amountWidth + 1, box.height()),
            Qt::AlignRight | Qt::AlignVCenter, row.amount, amountStyle);
        const int textLeft = int(tile.right()) + 12;
        // Clamped at zero, so a very narrow row draws no title text rather than a negative-width
        // box.
        const int textWidth = qMax(0, right - amountWidth - 12 - textLeft);
        const TextStyle title = AppTextStyles::body().withSize(13).withWeight(600);
        const TextStyle caption = AppTextStyles::caption().withSize(12);
        const int titleHeight = qCeil(styledLineHeight(title));
        const int captionHeight = qCeil(styledLineHeight(caption));
        // Centres the title, a 2-pixel gap and the caption as one block. Example: a 60-pixel row,
        // an 18-pixel title and a 16-pixel caption give (60 − 18 − 2 − 16) / 2 = 12 pixels from
        // the top.
        const int top = box.top() + (box.height() - titleHeight - 2 - captionHeight) / 2;
        drawStyledText(*painter, QRect(textLeft, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(row.title, title, textWidth), title);
        drawStyledText(*painter, QRect(textLeft, top + titleHeight + 2, textWidth, captionHeight),
            Qt::AlignLeft | Qt::AlignVCenter, elideStyledText(row.subtitle, caption, textWidth), caption);
        painter->restore();
    }

private:
    HistoryRowsView *m_view;
};

} // namespace

// The list never scrolls itself. Its height is fixed at rows times kRowHeight, so the page's
// scroll area does all scrolling.
HistoryRowsView::HistoryRowsView(bool deletable, QWidget *parent)
    : QListView(parent)
    , m_model(new HistoryRowsModel(this))
{
    setItemDelegate(new HistoryRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setModel(m_model);
    // Only deletable panels get the delete action. Each row's hit area is its item rectangle less
    // 12 pixels on the right.
    if (deletable) {
        m_actions = new RowActions(this,
            {RowAction {QStringLiteral("delete_outline"), AppTheme::muted, QStringLiteral("Delete expense")}},
            [this](int row) {
                const QRect rect = visualRect(m_model->index(row, 0));
                return QRect(rect.left(), rect.top(), rect.width() - 12, rect.height());
            });
        m_actions->followRows(m_model);
        // The action index is ignored because there is only one action; the row is passed on as
        // deleteRequested.
        connect(m_actions, &RowActions::triggered, this, [this](int row, int) { Q_EMIT deleteRequested(row); });
        // Hover changes repaint the viewport so the action's hover look follows the pointer.
        connect(m_actions, &RowActions::hoverChanged, viewport(), qOverload<>(&QWidget::update));
    }
    // After a reset, the layout is told to ask for the new height.
    connect(m_model, &QAbstractItemModel::modelReset, this, &QWidget::updateGeometry);
}

int HistoryRowsView::heightForWidth(int) const
{
    // Width does not matter; zero rows give zero height.
    return m_model->rowCount() * kRowHeight;
}

QSize HistoryRowsView::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

HistoryPanel::HistoryPanel(const QString &heading, const QString &emptyText, bool deletable, QWidget *parent)
    : QWidget(parent)
    , m_view(new HistoryRowsView(deletable, this))
{
    auto *layout = new QVBoxLayout(this);
    // One-pixel side and bottom margins keep the children inside the border that paintEvent draws.
    layout->setContentsMargins(1, 0, 1, 1);
    layout->setSpacing(0);
    auto *title = makeLabel(heading, AppTextStyles::body().withWeight(600), this);
    title->setContentsMargins(16, 0, 16, 0);
    title->setFixedHeight(kPanelHeaderHeight);
    layout->addWidget(title);
    layout->addWidget(makeBorderDivider(this));
    m_empty = makeLabel(emptyText, AppTextStyles::caption(), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setContentsMargins(0, 28, 0, 28);
    layout->addWidget(m_empty);
    layout->addWidget(m_view);
    // The list stays hidden until setRows receives rows; until then the empty text shows.
    m_view->hide();
}

void HistoryPanel::setRows(int count, std::function<HistoryRow(int)> rowAt)
{
    // With zero rows the empty text shows instead of the list.
    m_empty->setVisible(count == 0);
    m_view->setVisible(count > 0);
    m_view->rowsModel()->setRows(count, std::move(rowAt));
    m_view->updateGeometry();
}

void HistoryPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Paints the panel as a white rounded card with a border; the children draw on top of it.
    paintRoundedBox(
        painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, AppTheme::white, AppTheme::border);
}

// ---- FinancialSheetScreen ------------------------------------------------------------------------

FinancialSheetScreen::FinancialSheetScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("FinancialSheetScreen"));
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The button is handed to the page header, which places it.
    m_addExpense = new AppButton(QStringLiteral("Add Expense"), AppButton::Variant::Filled, QStringLiteral("add"));
    m_addExpense->setObjectName(QStringLiteral("AddExpenseButton"));
    m_header = new LabPageHeader(QStringLiteral("Financial Sheet"),
        QStringLiteral("Today's sales, receipts, dues and expenses \u2014 automatically kept in sync with Billing."),
        m_addExpense, container.read(labNameSourceProvider), page);
    column->addWidget(m_header);
    column->addSpacing(20);
    m_filterBar = new FinancialDateFilterBar(container, page);
    column->addWidget(m_filterBar);
    column->addSpacing(20);

    m_contentHost = new QWidget(page);
    auto *content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    // The spinner and the summary share the content layout. refresh toggles between them and
    // inserts an error state at index 1 when needed.
    m_loading = new CenteredProgress(m_contentHost);
    m_loading->layout()->setContentsMargins(0, 60, 0, 60);
    content->addWidget(m_loading);
    m_summaryHost = new QWidget(m_contentHost);
    auto *summary = new QVBoxLayout(m_summaryHost);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(20);
    m_cards = new FinancialSummaryCards(m_summaryHost);
    m_transactions = new HistoryPanel(QStringLiteral("Transaction History"),
        QStringLiteral("No payments received in this period."), false, m_summaryHost);
    m_expenses = new HistoryPanel(
        QStringLiteral("Expenses"), QStringLiteral("No expenses recorded in this period."), true, m_summaryHost);
    summary->addWidget(m_cards);
    summary->addWidget(m_transactions);
    summary->addWidget(m_expenses);
    content->addWidget(m_summaryHost);
    column->addWidget(m_contentHost);
    column->addStretch(1);

    m_scroll = setSectionPage(this, page);
    // The span's payments are read a page at a time, the next as the rows' end comes near.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { askForMoreTransactions(); });
    // A range change also triggers a check, because new rows can lengthen the page without the
    // scroll position moving.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { askForMoreTransactions(); });

    connect(m_addExpense, &QAbstractButton::clicked, this, [this] {
        fireAndForget(showAddExpenseDialog(m_container, this), QStringLiteral("FinancialSheetScreen: add expense"));
    });
    connect(m_expenses->view(), &HistoryRowsView::deleteRequested, this, [this](int row) {
        // Row indexes refer to m_shownExpenses, the same list refresh gives the expenses panel; an
        // index outside it is ignored.
        if (row >= 0 && row < m_shownExpenses.size())
            fireAndForget(handleDeleteExpense(m_shownExpenses.at(row)), QStringLiteral("FinancialSheetScreen: delete"));
    });

    // refresh is the summary's change callback. follow runs last, after every widget that refresh
    // touches exists.
    m_summary = std::make_unique<FollowedState<FinancialSummaryNotifier>>(
        container, financialSummaryProvider, this, [this] { refresh(); });
    m_summary->follow();
}

void FinancialSheetScreen::refresh()
{
    const AsyncValue<FinancialSummary> &state = m_summary->value()->state();
    // An error takes precedence over loading: with an error, both the spinner and the summary are
    // hidden.
    m_loading->setVisible(!state.hasError() && state.isLoading());
    m_summaryHost->setVisible(!state.hasError() && !state.isLoading());
    // m_error stays null until the first error creates it.
    if (m_error)
        m_error->setVisible(state.hasError());
    if (state.hasError()) {
        m_content = Content::error;
        QString message = kLoadFailed;
        // Rethrows the stored failure to choose its message. Billing and expense failures supply
        // their own text; anything else keeps the general load message.
        try {
            std::rethrow_exception(state.error());
        } catch (const BillingFailure &failure) {
            message = failure.message();
        } catch (const ExpenseFailure &failure) {
            message = failure.message();
        } catch (...) { }
        // Loads the failed lists again; a summary computed from them as they stand would only
        // fail the same way.
        placeErrorState(m_error, static_cast<QVBoxLayout *>(m_contentHost->layout()), 1, message, [this] {
            // The billing controller is invalidated only when it is already built and in error.
            // The summary is always invalidated, after its failed sources.
            if (m_container.isBuilt(billingControllerProvider)
                && m_container.read(billingControllerProvider)->state().hasError())
                m_container.invalidate(billingControllerProvider);
            if (m_container.read(expensesControllerProvider)->state().hasError())
                m_container.invalidate(expensesControllerProvider);
            m_container.invalidate(financialSummaryProvider);
        });
        m_error->show();
        return;
    }
    if (state.isLoading() || !state.hasValue()) {
        // Recording loading makes askForMoreTransactions stop until a summary is shown again.
        m_content = Content::loading;
        return;
    }
    m_content = Content::summary;
    const FinancialSummary &summary = state.value();
    m_cards->setSummary(summary);
    // The lists are shared with the summary, not copied; a row's texts are made as it is drawn.
    const QList<FinancialTransaction> transactions = summary.transactions;
    m_transactions->setRows(
        int(transactions.size()), [transactions](int row) { return transactionRow(transactions.at(row)); });
    // Kept so a delete request's row index maps back to its expense.
    m_shownExpenses = summary.expenses;
    const QList<Expense> expenses = summary.expenses;
    m_expenses->setRows(int(expenses.size()), [expenses](int row) { return expenseRow(expenses.at(row)); });
    // A re-read may bring as many rows as were shown, so that the page's range does not change:
    // whether the view stands at the rows' end is looked at again once they are laid out.
    QMetaObject::invokeMethod(this, &FinancialSheetScreen::askForMoreTransactions, Qt::QueuedConnection);
}

// Asks for the next page only when a summary is shown, it has more payments, its rows are laid
// out, and their end is near the visible bottom.
void FinancialSheetScreen::askForMoreTransactions()
{
    const AsyncValue<FinancialSummary> &state = m_summary->value()->state();
    if (m_content != Content::summary || !state.hasValue() || !state.value().moreTransactions) {
        // Clearing the guard lets the next time the rows come near the bottom ask again.
        m_askedNearEnd = false;
        return;
    }
    const int rows = int(state.value().transactions.size());
    // Until the rows are laid out the panel's end is not where it will be; the page's range
    // changes once they are, and this looks again.
    if (m_transactions->view()->height() < rows * HistoryRowsView::kRowHeight)
        return;
    const int viewport = m_scroll->viewport()->height();
    // rowsEnd is the bottom of the transactions panel in the page's coordinates.
    const int rowsEnd = m_transactions->mapTo(m_scroll->widget(), QPoint(0, m_transactions->height())).y();
    // Example: a 600-pixel viewport scrolled to 1000 with rowsEnd 2100 leaves 2100 − 1600 = 500,
    // which is not more than 600, so a page is asked for. With rowsEnd 2300 the gap is 700 and the
    // guard is cleared.
    if (rowsEnd - (m_scroll->verticalScrollBar()->value() + viewport) > viewport) {
        m_askedNearEnd = false;
        return;
    }
    const std::shared_ptr<FinancialSummaryNotifier> summary = m_summary->value();
    // Avoids asking twice for the same rows. A new page changes the row count, and a re-read of
    // the figures changes figuresReads; either one allows a new ask.
    if (m_askedNearEnd && m_askedAtRows == rows && m_askedAtReads == summary->figuresReads())
        return;
    // Refused while the figures are read again: their new state looks again.
    if (!summary->readMoreTransactions())
        return;
    // Recorded only once a read has actually begun.
    m_askedNearEnd = true;
    m_askedAtRows = rows;
    m_askedAtReads = summary->figuresReads();
}

// Takes the expense by value, so it stays valid while the confirmation is open even if the shown
// list is replaced.
QCoro::Task<> FinancialSheetScreen::handleDeleteExpense(Expense expense)
{
    QPointer<FinancialSheetScreen> self(this);
    QCoro::Task<std::optional<bool>> asking = confirmDeletion(this, QStringLiteral("Delete this expense?"),
        QStringLiteral("This will remove the ") + formatAmount(expense.amount) + QStringLiteral(" \"")
            + expense.category + QStringLiteral("\" expense entry."));
    const std::optional<bool> confirmed = co_await std::move(asking);
    // Stops on a dismissed dialog (no value) or a refusal, and when the screen is gone.
    if (!self || confirmed != true)
        co_return;
    // Held for the whole delete, so it stays alive across the await.
    std::shared_ptr<ExpensesController> controller = self->m_container.read(expensesControllerProvider);
    std::exception_ptr failure;
    // The failure is caught and kept here; the message is shown after the try block.
    try {
        QCoro::Task<> deleting = controller->deleteExpense(expense.id);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure message is shown only while the screen still exists; success shows nothing here.
    if (self && failure)
        showFailureMessage(self, failureMessageOr<ExpenseFailure>(failure, kDeleteFailed));
}

} // namespace quorvel

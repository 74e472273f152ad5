#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "features/expenses/domain/financial_summary.h"
#include "features/expenses/presentation/financial_providers.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>

#include <functional>

#include <array>
#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;

namespace quorvel {

class AppButton;
class ErrorState;
class ExpensesController;
class LabPageHeader;
class RowActions;
class SummaryCard;
class SummaryCardsRow;

// A period pill: selected, filled and bordered in brand blue with a white label; otherwise white
// with a light grey border and a grey label. An optional 15-pixel icon goes before the label.
class PeriodPill : public QAbstractButton
{
    Q_OBJECT
public:
    PeriodPill(const QString &label, const QString &icon = QString(), QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    bool m_selected = false;
};

// The custom pill's label: "Custom", one date, or "first - last".
QString customPeriodLabel(FinancialFilterPeriod period, const std::optional<FinancialCustomRange> &range);

// "Today", "This Week", "This Month" and the custom pill. The first three set the period; the
// custom one asks for a range (from five years back to today) and, when one is confirmed, keeps
// it and selects the custom period.
class FinancialDateFilterBar : public QWidget
{
    Q_OBJECT
public:
    FinancialDateFilterBar(AppContainer &container, QWidget *parent = nullptr);

    PeriodPill *pill(FinancialFilterPeriod period) const { return m_pills[std::size_t(period)]; }
    QCoro::Task<> pickCustomRange();

private:
    void refresh();

    AppContainer &m_container;
    ProviderWatch<FinancialFilterPeriodNotifier> m_period;
    ProviderWatch<FinancialCustomRangeNotifier> m_range;
    std::array<PeriodPill *, 4> m_pills {};
};

// The six figures of a summary.
class FinancialSummaryCards : public QWidget
{
    Q_OBJECT
public:
    explicit FinancialSummaryCards(QWidget *parent = nullptr);
    void setSummary(const FinancialSummary &summary);
    QList<SummaryCard *> cards() const;
    // The colour of the "Net Revenue" card's icon.
    QColor netRevenueColor() const { return m_netColor; }

private:
    SummaryCardsRow *m_row;
    QColor m_netColor;
};

// One line of a history panel, as drawn.
struct HistoryRow
{
    QString title;
    QString subtitle;
    QString amount; // with its sign
    QColor accent; // green in, red out
    QString icon;
    QString id; // the expense, for deletion
};

class HistoryRowsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // `count` rows, each made by `rowAt` when it is asked for (drawn): a long span's payments are
    // many, and only those in view are ever made.
    void setRows(int count, std::function<HistoryRow(int)> rowAt);
    HistoryRow historyRow(int row) const { return m_rowAt(row); }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    int m_count = 0;
    std::function<HistoryRow(int)> m_rowAt;
};

// The rows of a history panel, drawn (not one widget each), with a divider between two rows and,
// for expenses, a delete button at the end of each.
class HistoryRowsView : public QListView
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 64;

    HistoryRowsView(bool deletable, QWidget *parent = nullptr);
    HistoryRowsModel *rowsModel() const { return m_model; }
    RowActions *rowActions() const { return m_actions; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void deleteRequested(int row);

private:
    HistoryRowsModel *m_model;
    RowActions *m_actions = nullptr;
};

// The white frame of "Transaction History" and "Expenses": a heading, a divider and the rows, or
// the empty caption.
class HistoryPanel : public QWidget
{
    Q_OBJECT
public:
    HistoryPanel(const QString &heading, const QString &emptyText, bool deletable, QWidget *parent = nullptr);
    void setRows(int count, std::function<HistoryRow(int)> rowAt);
    HistoryRowsView *view() const { return m_view; }
    QLabel *emptyLabel() const { return m_empty; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HistoryRowsView *m_view;
    QLabel *m_empty;
};

// "Mar 7, 2026, 2:05 PM" · method.
HistoryRow transactionRow(const FinancialTransaction &transaction);
// The category; the time and, with a note that is not blank, " · " and the note.
HistoryRow expenseRow(const Expense &expense);

// The dashboard's financial sheet: the period bar, the six figures, the payments received and
// the expenses of the period, with adding and deleting expenses.
class FinancialSheetScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, summary };

    explicit FinancialSheetScreen(AppContainer &container, QWidget *parent = nullptr);

    QCoro::Task<> handleDeleteExpense(Expense expense);

    Content content() const { return m_content; }
    LabPageHeader *header() const { return m_header; }
    AppButton *addExpenseButton() const { return m_addExpense; }
    FinancialDateFilterBar *filterBar() const { return m_filterBar; }
    FinancialSummaryCards *summaryCards() const { return m_cards; }
    HistoryPanel *transactionPanel() const { return m_transactions; }
    HistoryPanel *expensePanel() const { return m_expenses; }
    ErrorState *errorState() const { return m_error; }
    std::shared_ptr<FinancialSummaryNotifier> summary() const { return m_summary->value(); }

    QScrollArea *scrollArea() const { return m_scroll; }

private:
    void refresh();
    // Asks for the span's next payments when the page is scrolled within a viewport of the rows'
    // end: once as it comes there, and again there only when rows came or the figures were read
    // again meanwhile (a page that could not be read is asked for again when the view leaves the
    // end and comes back).
    void askForMoreTransactions();

    AppContainer &m_container;
    std::unique_ptr<FollowedState<FinancialSummaryNotifier>> m_summary;
    QScrollArea *m_scroll = nullptr;
    bool m_askedNearEnd = false;
    int m_askedAtRows = -1;
    quint64 m_askedAtReads = 0;
    QList<Expense> m_shownExpenses;
    Content m_content = Content::loading;

    LabPageHeader *m_header;
    AppButton *m_addExpense;
    FinancialDateFilterBar *m_filterBar;
    QWidget *m_contentHost;
    QWidget *m_loading;
    ErrorState *m_error = nullptr;
    QWidget *m_summaryHost;
    FinancialSummaryCards *m_cards;
    HistoryPanel *m_transactions;
    HistoryPanel *m_expenses;
};

} // namespace quorvel

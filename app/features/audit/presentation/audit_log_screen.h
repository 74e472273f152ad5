#pragma once

#include "core/di/app_container.h"
#include "core/widgets/list_states.h"
#include "features/audit/presentation/audit_log_filters.h"
#include "features/audit/presentation/audit_providers.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

class DropdownBox;
class LabPageHeader;
class SearchField;

// The audit entries as a list model; the rows are drawn by the list's delegate.
class AuditLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setEntries(QList<AuditLogEntry> entries);
    const QList<AuditLogEntry> &entries() const { return m_entries; }
    const AuditLogEntry &entry(int row) const { return m_entries.at(row); }
    // The row's height at `width` (AuditLogList::rowHeight), kept until the entries or the width
    // change.
    int rowHeight(int row, int width) const;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<AuditLogEntry> m_entries;
    mutable QList<int> m_heights;
    mutable int m_heightsWidth = -1;
};

// The entries in one white card, a divider between rows. As tall as all its rows: the page
// scrolls, and only the rows in view are drawn. Rows are not interactive.
class AuditLogList : public QListView
{
    Q_OBJECT
public:
    explicit AuditLogList(QWidget *parent = nullptr);
    void setEntries(QList<AuditLogEntry> entries);
    AuditLogModel *entriesModel() const { return m_model; }
    // A row's height at `width`: its texts wrap. Measured cheaply where a text surely fits one
    // line; always equal to laidOutRowHeight.
    static int rowHeight(const AuditLogEntry &entry, int width);
    // The same height with every text laid out, as the row is drawn.
    static int laidOutRowHeight(const AuditLogEntry &entry, int width);
    // The texts of a row as drawn: description, then performer, " · " and the time.
    static QString captionFor(const AuditLogEntry &entry);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();

    AuditLogModel *m_model;
};

// The day filter: a calendar icon with "Date" (faint) or the chosen day (ink), and while a day is
// chosen a small cross that clears it.
class AuditDayChip : public QAbstractButton
{
    Q_OBJECT
public:
    explicit AuditDayChip(QWidget *parent = nullptr);
    void setDay(const std::optional<QDate> &day);
    QString shownText() const;
    QRect clearArea() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void clearRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<QDate> m_day;
};

// The "Audit Logs" section: the lab's audit entries, newest first, narrowed by a search, a record
// type and a day. It reads only; the filters start afresh with each visit.
class AuditLogScreen : public QWidget
{
    Q_OBJECT
public:
    using Content = ListStates::State;
    static const QString kLoadFailed;

    explicit AuditLogScreen(AppContainer &container, QWidget *parent = nullptr);
    ~AuditLogScreen() override;

    // Opens the date picker on the chosen day (or today) and keeps the day picked.
    QCoro::Task<> pickDate();
    void setSelectedDate(const std::optional<QDate> &day);
    void setSelectedType(const std::optional<QString> &type);

    const AuditLogFilters &filters() const { return m_filters; }
    Content content() const { return m_states->state(); }
    LabPageHeader *header() const { return m_header; }
    SearchField *searchField() const { return m_search; }
    DropdownBox *typeSelector() const { return m_type; }
    AuditDayChip *dayChip() const { return m_day; }
    QWidget *filterBar() const { return m_filterBar; }
    AuditLogList *list() const { return m_list; }
    QWidget *currentPanel() const { return m_states->panel(); }

private:
    void attach();
    void refresh();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<AuditLogsState>> m_watch;
    std::shared_ptr<AuditLogsState> m_state;
    QMetaObject::Connection m_stateConnection;
    AuditLogFilters m_filters;
    LabPageHeader *m_header = nullptr;
    QWidget *m_filterBar = nullptr;
    SearchField *m_search = nullptr;
    DropdownBox *m_type = nullptr;
    AuditDayChip *m_day = nullptr;
    QWidget *m_listCard = nullptr;
    AuditLogList *m_list = nullptr;
    QWidget *m_contentHost = nullptr;
    ListStates *m_states = nullptr;
};

} // namespace quorvel

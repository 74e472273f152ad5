#pragma once

#include "core/di/app_container.h"
#include "core/di/paged_search.h"
#include "core/widgets/list_states.h"
#include "features/reports/domain/lab_report.h"
#include "features/reports/presentation/reports_filters.h"
#include "features/reports/presentation/reports_providers.h"

#include <QAbstractButton>
#include <QDate>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace quorvel {

class DropdownBox;
class InputBox;
class LabPageHeader;
class ListPage;
class ReportsTable;

// "Mar 7, 2024".
QString reportFilterDateText(QDate date);

// A compact single-line field of a fixed width with an icon in front and a grey hint.
class FilterTextField : public QWidget
{
    Q_OBJECT
public:
    FilterTextField(int width, const QString &hint, const QString &icon, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);

Q_SIGNALS:
    void changed();

private:
    InputBox *m_box;
};

// "Date" in grey, or the chosen day with a small cross that clears it.
class DateFilterChip : public QAbstractButton
{
    Q_OBJECT
public:
    explicit DateFilterChip(QWidget *parent = nullptr);
    void setDate(std::optional<QDate> date);
    std::optional<QDate> date() const { return m_date; }
    QRect clearArea() const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void pickRequested();
    void clearRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<QDate> m_date;
};

// "All statuses", "Pending", "In Progress", "Completed", with a filter icon in front.
class StatusFilterDropdown : public QWidget
{
    Q_OBJECT
public:
    explicit StatusFilterDropdown(QWidget *parent = nullptr);
    std::optional<ReportStatus> status() const;
    void setStatus(std::optional<ReportStatus> status);
    DropdownBox *box() const { return m_box; }

Q_SIGNALS:
    void statusChanged();

private:
    DropdownBox *m_box;
};

// The six filters in one row that wraps.
class ReportsFilterBar : public QWidget
{
    Q_OBJECT
public:
    explicit ReportsFilterBar(QWidget *parent = nullptr);

    FilterTextField *nameField() const { return m_name; }
    FilterTextField *idField() const { return m_id; }
    FilterTextField *doctorField() const { return m_doctor; }
    FilterTextField *testField() const { return m_test; }
    DateFilterChip *dateChip() const { return m_date; }
    StatusFilterDropdown *statusDropdown() const { return m_status; }

    // The texts, day and status the controls hold.
    ReportsFilters filters() const;

Q_SIGNALS:
    void changed();
    void pickDateRequested();

private:
    FilterTextField *m_name;
    FilterTextField *m_id;
    FilterTextField *m_doctor;
    FilterTextField *m_test;
    DateFilterChip *m_date;
    StatusFilterDropdown *m_status;
};

// The "Reports" section: every report of the lab grouped by patient, narrowed by the filter bar,
// as a table or cards with their actions. The groups are read a page at a time as the list is
// scrolled; the filters narrow what is held at once and, after a short pause, search the lab's
// list. The filters live as long as the screen, across reloads.
class ReportsScreen : public QWidget
{
    Q_OBJECT
public:
    using Content = ListStates::State;

    explicit ReportsScreen(AppContainer &container, QWidget *parent = nullptr);
    ~ReportsScreen() override;

    // The date picker from January 1 five years back to January 1 of next year, starting on the
    // chosen day or today.
    QCoro::Task<> pickDate();

    Content content() const { return m_states->state(); }
    LabPageHeader *header() const { return m_header; }
    ReportsFilterBar *filterBar() const { return m_filterBar; }
    ReportsTable *table() const { return m_table; }
    // The panel of the state that shows, or null in another state.
    ErrorState *errorState() const { return m_states->panelAs<ErrorState>(); }
    EmptyStatePanel *emptyState() const { return m_states->panelAs<EmptyStatePanel>(); }
    NoResultsPanel *noResults() const { return m_states->panelAs<NoResultsPanel>(); }
    ListPage *page() const { return m_page; }

    // The pause after the last change of the filters before the search reads the list.
    static constexpr int kSearchPauseMs = 250;
    PagedSearch<PatientReportGroup> *search() const { return m_search; }

private:
    void attach();
    void listChanged();
    void searchChanged();
    void filtersChanged();
    void refresh();
    void nearEnd();
    void startSearch();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<ReportGroupsController>> m_watch;
    std::shared_ptr<ReportGroupsController> m_groups;
    QList<QMetaObject::Connection> m_connections;
    PagedSearch<PatientReportGroup> *m_search;
    QTimer *m_searchPause;

    LabPageHeader *m_header;
    QWidget *m_data;
    ReportsFilterBar *m_filterBar;
    ReportsTable *m_table;
    QWidget *m_contentHost;
    ListPage *m_page;
    ListStates *m_states;
};

} // namespace quorvel

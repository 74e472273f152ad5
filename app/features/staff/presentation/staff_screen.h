#pragma once

#include "core/di/app_container.h"
#include "core/widgets/list_states.h"
#include "features/staff/presentation/staff_table.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QScrollArea;

namespace quorvel {

class AppButton;
class LabNameSource;
class LabPageHeader;
class SearchField;

// The fixed texts and columns of one registry of people's screen.
struct StaffScreenTexts
{
    QString title;
    QString subtitle;
    QString addLabel; // the header button, "Add Doctor"
    QString addButtonName; // its object name, "AddDoctorButton"
    QString searchHint;
    QString emptyIcon;
    QString emptyHeading;
    QString emptyLine;
    QStringList headers; // the name column first
    QList<int> stretches; // the headers', then the actions column's
    QString loadFailed; // the fallback of a failed load
    QString added; // after an add
    QString deleteTitle;
    QString deleteQuestion;
    QString deleted; // after a delete
    QString deleteFailed; // the fallback of a failed delete
};

// What the doctors and technicians screens share: the page header with its add button, the
// search box and the content (loading, load error, empty registry, no matches, or the table).
// The registry's screen feeds it the list state and answers the row actions.
class StaffScreen : public QWidget
{
    Q_OBJECT
public:
    using Content = ListStates::State;

    Content content() const { return m_states->state(); }
    QString query() const { return m_query; }
    LabPageHeader *header() const { return m_header; }
    AppButton *addButton() const { return m_addButton; }
    SearchField *searchField() const { return m_search; }
    StaffRegistryTable *table() const { return m_table; }
    // The panel of the state that shows, or null in another state.
    ErrorState *errorState() const { return m_states->panelAs<ErrorState>(); }
    EmptyStatePanel *emptyState() const { return m_states->panelAs<EmptyStatePanel>(); }
    NoResultsPanel *noResults() const { return m_states->panelAs<NoResultsPanel>(); }
    QScrollArea *scrollArea() const { return m_scroll; }

    // The positions of the names that contain the trimmed, lower-cased query (all for a blank
    // query), in order.
    static QList<int> matching(const QList<QString> &names, const QString &query);

protected:
    StaffScreen(const StaffScreenTexts &texts, std::shared_ptr<LabNameSource> labName, QWidget *parent);

    void showLoading();
    void showError(const QString &message, std::function<void()> onRetry);
    // Each row's cells, the name first, in the list's order.
    void showRows(QList<QStringList> rows);

    virtual void addRequested() = 0;
    // `index` is the row's position in the list last shown.
    virtual void rowAction(int index, StaffRegistryTable::Action action) = 0;

private:
    void applyQuery();

    QString m_query;
    QList<QStringList> m_rows;
    QList<int> m_shown;

    QScrollArea *m_scroll;
    LabPageHeader *m_header;
    AppButton *m_addButton;
    SearchField *m_search;
    QWidget *m_contentHost;
    StaffRegistryTable *m_table;
    ListStates *m_states;
    std::function<QWidget *()> m_makeEmpty;
};

// The read-only details of a person: an icon tile, the name and a close button over label and
// value lines ("—" for an empty value).
void showStaffDetailsDialog(
    QWidget *context, const QString &icon, const QString &name, const QList<std::pair<QString, QString>> &lines);

// A creation time as "Mar 7, 2025", by the calendar date in the time's own zone.
QString staffAddedText(const QDateTime &createdAt);

} // namespace quorvel

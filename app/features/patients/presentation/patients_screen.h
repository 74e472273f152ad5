#pragma once

#include "core/di/app_container.h"
#include "core/di/paged_search.h"
#include "core/widgets/list_states.h"
#include "core/widgets/progress_spinner.h"
#include "features/patients/domain/patient.h"
#include "features/patients/presentation/patient_form_dialog.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QScrollArea;
class QTimer;

namespace quorvel {

class AppButton;
class LabPageHeader;
class PatientsController;
class PatientsTable;
class SearchField;

// Where the screen opens the patient form and the details dialog. The details dialog does not
// exist yet and shows nothing.
QCoro::Task<PatientFormResult> openPatientForm(
    AppContainer &container, QWidget *parent, std::optional<Patient> existingPatient = std::nullopt);
void openPatientDetails(QWidget *context, const Patient &patient);

// The "Patients" section: the lab's patients under a search box, as a table or cards, with
// viewing, adding, editing and deleting. The list is the patients controller's, held for as long
// as the screen shows it and read a page at a time as the page is scrolled to its end. A search
// narrows what shows at once, then after a short pause in typing reads the lab's list for its
// matches, more of them as the page is scrolled; it starts afresh with each screen.
class PatientsScreen : public QWidget
{
    Q_OBJECT
public:
    using Content = ListStates::State;

    explicit PatientsScreen(AppContainer &container, QWidget *parent = nullptr);
    ~PatientsScreen() override;

    // What a search looks in: the full name, the display id and the mobile number, lower-cased.
    static QString searchKey(const Patient &patient);
    static QStringList searchKeys(const QList<Patient> &patients);
    // The rows whose key (same index in `keys`) holds the trimmed, lower-cased query, in order;
    // none for a blank query (every row).
    static std::optional<QList<qsizetype>> matchingRows(const QStringList &keys, const QString &query);
    // The pause after the last change of the query before the search reads the lab's list.
    static constexpr int kSearchPauseMs = 250;

    QCoro::Task<> handleAddPatient();
    QCoro::Task<> handleEditPatient(Patient patient);
    QCoro::Task<> handleDeletePatient(Patient patient);

    AppContainer &container() const { return m_container; }
    Content content() const { return m_states->state(); }
    QString query() const { return m_query; }
    LabPageHeader *header() const { return m_header; }
    AppButton *addButton() const { return m_addButton; }
    SearchField *searchField() const { return m_search; }
    PatientsTable *table() const { return m_table; }
    // The panel of the state that shows, or null in another state.
    CenteredProgress *loadingIndicator() const { return m_states->panelAs<CenteredProgress>(); }
    ErrorState *errorState() const { return m_states->panelAs<ErrorState>(); }
    EmptyStatePanel *emptyState() const { return m_states->panelAs<EmptyStatePanel>(); }
    NoResultsPanel *noResults() const { return m_states->panelAs<NoResultsPanel>(); }
    QScrollArea *scrollArea() const { return m_scroll; }
    std::shared_ptr<PatientsController> controller() const { return m_controller; }
    PagedSearch<Patient> *search() const { return m_patientSearch; }

private:
    void attachController();
    void listChanged();
    void searchChanged();
    void queryChanged(const QString &query);
    void startSearch();
    // The list the table narrows by the query: the held pages, or the search's matches.
    void setShown(QList<Patient> patients);
    void nearEnd();
    void refresh();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<PatientsController>> m_watch;
    std::shared_ptr<PatientsController> m_controller;
    QList<QMetaObject::Connection> m_controllerConnections;
    QString m_query;
    QList<Patient> m_shown;
    // One key per patient of the shown list, made when the list changes, not per keystroke.
    QStringList m_keys;
    PagedSearch<Patient> *m_patientSearch;
    QTimer *m_searchPause;
    // The view is within a viewport of the table's end and the list was told, at this scroll range.
    bool m_nearEnd = false;
    int m_nearEndRange = -1;

    QScrollArea *m_scroll;
    LabPageHeader *m_header;
    AppButton *m_addButton;
    SearchField *m_search;
    PatientsTable *m_table;
    QWidget *m_contentHost;
    ListStates *m_states;
};

} // namespace quorvel

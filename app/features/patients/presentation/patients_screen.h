#pragma once

#include "core/di/app_container.h"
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
// as the screen shows it; the search starts afresh with each screen.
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

private:
    void attachController();
    void listChanged();
    void refresh();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<PatientsController>> m_watch;
    std::shared_ptr<PatientsController> m_controller;
    QMetaObject::Connection m_controllerConnection;
    QString m_query;
    // One key per patient of the controller's list, made when the list changes, not per keystroke.
    QStringList m_keys;

    QScrollArea *m_scroll;
    LabPageHeader *m_header;
    AppButton *m_addButton;
    SearchField *m_search;
    PatientsTable *m_table;
    QWidget *m_contentHost;
    ListStates *m_states;
};

} // namespace quorvel

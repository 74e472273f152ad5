#include "features/patients/presentation/patients_screen.h"

#include "core/widgets/registry_flows.h"

#include "core/async/shared_task.h"
#include "core/di/page_reader.h"
#include "core/utils/search_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "features/patients/presentation/patient_details_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_table.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load patients right now.");
const QString kDeleteFailed = QStringLiteral("Unable to delete this patient.");
// Cannot be typed into the one-line search field, so no query spans two fields.
constexpr QChar kKeySeparator = QChar(0x1f);

} // namespace

QCoro::Task<PatientFormResult> openPatientForm(
    AppContainer &container, QWidget *parent, std::optional<Patient> existingPatient)
{
    return showPatientFormDialog(container, parent, std::move(existingPatient));
}

void openPatientDetails(QWidget *context, const Patient &patient)
{
    // The patients screen that asks holds the container the dialog's openers need.
    for (QWidget *widget = context; widget; widget = widget->parentWidget()) {
        if (auto *screen = qobject_cast<PatientsScreen *>(widget)) {
            showPatientDetailsDialog(screen->container(), context, patient);
            return;
        }
    }
}

QString PatientsScreen::searchKey(const Patient &patient)
{
    QString key = patient.fullName + kKeySeparator + patient.displayId();
    if (patient.mobileNumber)
        key += kKeySeparator + *patient.mobileNumber;
    return key.toLower();
}

QStringList PatientsScreen::searchKeys(const QList<Patient> &patients)
{
    QStringList keys;
    keys.reserve(patients.size());
    for (const Patient &patient : patients)
        keys.append(searchKey(patient));
    return keys;
}

std::optional<QList<qsizetype>> PatientsScreen::matchingRows(const QStringList &keys, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        return std::nullopt;
    QList<qsizetype> rows;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys.at(i).contains(needle))
            rows.append(i);
    }
    return rows;
}

PatientsScreen::PatientsScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("PatientsScreen"));
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("patientsPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_addButton = new AppButton(QStringLiteral("Add Patient"), AppButton::Variant::Filled, QStringLiteral("add"));
    m_addButton->setObjectName(QStringLiteral("AddPatientButton"));
    m_header = new LabPageHeader(QStringLiteral("Patients"), QStringLiteral("Manage your laboratory patients"),
        m_addButton, container.read(labNameSourceProvider), page);
    column->addWidget(m_header);
    column->addSpacing(20);

    m_search = new SearchField(QStringLiteral("Search by name, patient ID, or mobile number"), page);
    column->addWidget(m_search);
    column->addSpacing(20);

    m_contentHost = new QWidget(page);
    auto *content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_table = new PatientsTable([this](const Patient &patient) { openPatientDetails(this, patient); },
        [this](const Patient &patient) {
            fireAndForget(handleEditPatient(patient), QStringLiteral("PatientsScreen: edit"));
        },
        [this](const Patient &patient) {
            fireAndForget(handleDeletePatient(patient), QStringLiteral("PatientsScreen: delete"));
        },
        m_contentHost);
    m_table->hide();
    content->addWidget(m_table);
    m_states = new ListStates(content, 0, this);
    m_states->setListWidgets({m_table});
    m_states->setLoadingPanel([] { return new CenteredProgress(nullptr, 60); });
    column->addWidget(m_contentHost);
    column->addStretch(1);

    m_scroll = setSectionPage(this, page);

    connect(m_addButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleAddPatient(), QStringLiteral("PatientsScreen: add")); });
    connect(m_search, &SearchField::queryChanged, this, &PatientsScreen::queryChanged);

    m_patientSearch = new PagedSearch<Patient>(&PatientsController::comesBefore, this);
    connect(m_patientSearch, &StateNotifier::changed, this, &PatientsScreen::searchChanged);
    m_searchPause = new QTimer(this);
    m_searchPause->setSingleShot(true);
    m_searchPause->setInterval(kSearchPauseMs);
    connect(m_searchPause, &QTimer::timeout, this, &PatientsScreen::startSearch);
    // The table is as tall as its rows: the page scrolls, and nearing its end reads on, once each
    // time the view comes there or the table's height changes (not on every scroll: a page that
    // could not be read is asked for again when the view leaves the end and comes back).
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const auto nearEndCheck = [this, bar] {
        if (m_table->isHidden() || bar->value() + m_scroll->viewport()->height() < bar->maximum()) {
            m_nearEnd = false;
            return;
        }
        if (m_nearEnd && bar->maximum() == m_nearEndRange)
            return;
        m_nearEnd = true;
        m_nearEndRange = bar->maximum();
        nearEnd();
    };
    connect(bar, &QScrollBar::valueChanged, this, nearEndCheck);
    connect(bar, &QScrollBar::rangeChanged, this, nearEndCheck);

    // The list lives while this screen watches it; a rebuilt one (another session) is followed.
    // Each visit reads it afresh (another PC's work), what is held on show meanwhile; a list built
    // now is being read for this visit already.
    const bool held = container.isBuilt(patientsControllerProvider);
    m_watch = std::make_unique<ProviderWatch<PatientsController>>(
        container, patientsControllerProvider, [this] { attachController(); });
    attachController();
    if (held)
        m_controller->visit();
}

PatientsScreen::~PatientsScreen()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_controllerConnections))
        disconnect(connection);
    // The page's scroll bar may still move while the children go; this screen no longer hears it.
    m_scroll->verticalScrollBar()->disconnect(this);
}

void PatientsScreen::attachController()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_controllerConnections))
        disconnect(connection);
    m_controller = m_watch->get();
    PatientsController *controller = m_controller.get();
    // The search hears the changes made here, wherever they stand in the lab's list.
    m_controllerConnections = {
        connect(controller, &StateNotifier::changed, this, &PatientsScreen::listChanged),
        connect(controller, &PatientsController::patientStored, this,
            [this](const Patient &stored) { m_patientSearch->takeStored(stored); }),
        connect(controller, &PatientsController::patientRemoved, this,
            [this](const QString &patientId) { m_patientSearch->takeRemoved(patientId); }),
        connect(controller, &PatientsController::morePagesFailed, this,
            [this](const QString &message) { showFailureMessage(this, message); }),
    };
    // A new session's list (or one read again after a failure): a search reads that list afresh.
    m_patientSearch->restart();
    listChanged();
}

void PatientsScreen::setShown(QList<Patient> patients)
{
    m_keys = searchKeys(patients);
    m_shown = std::move(patients);
}

void PatientsScreen::listChanged()
{
    const AsyncValue<QList<Patient>> &state = m_controller->state();
    if (!m_patientSearch->isActive())
        setShown(state.hasValue() && !state.hasError() ? state.value() : QList<Patient>());
    refresh();
}

void PatientsScreen::searchChanged()
{
    const AsyncValue<QList<Patient>> &state = m_patientSearch->state();
    if (m_patientSearch->isActive() && state.hasValue() && !state.isLoading() && !state.hasError())
        setShown(state.value());
    refresh();
}

void PatientsScreen::queryChanged(const QString &query)
{
    m_query = query;
    // What shows is narrowed at once; the lab's list is searched after the pause.
    if (query.trimmed().isEmpty()) {
        m_searchPause->stop();
        m_patientSearch->clear();
        listChanged();
        return;
    }
    m_searchPause->start();
    refresh();
}

void PatientsScreen::startSearch()
{
    const QString needle = searchNeedle(m_query);
    AppContainer &container = m_container;
    m_patientSearch->start([needle](const Patient &patient) { return patientMatchesSearch(patient, needle); },
        [&container, needle]() -> PagedSearch<Patient>::Reader {
            return searchReaderOf<PatientFailure>(
                container, searchPatientPageUseCaseProvider, patient_failure::kLoad, needle);
        });
}

void PatientsScreen::nearEnd()
{
    if (m_patientSearch->isActive())
        m_patientSearch->loadMore();
    else if (m_query.trimmed().isEmpty())
        m_controller->loadMore();
}

void PatientsScreen::refresh()
{
    const AsyncValue<QList<Patient>> &state = m_controller->state();
    if (state.hasError()) {
        m_states->showError(failureMessageOr<PatientFailure>(state.error(), kLoadFailed),
            [this] { m_container.invalidate(patientsControllerProvider); });
        return;
    }
    if (!state.hasValue()) {
        m_states->showLoading();
        return;
    }
    if (state.value().isEmpty()) {
        m_states->showEmpty([this] {
            return new EmptyStatePanel(QStringLiteral("people_outline_rounded"), QStringLiteral("No patients yet"),
                QStringLiteral("Patients will appear here once you add them."), QStringLiteral("+ Add Patient"),
                [this] { fireAndForget(handleAddPatient(), QStringLiteral("PatientsScreen: add")); });
        });
        return;
    }
    std::optional<QList<qsizetype>> rows = matchingRows(m_keys, m_query);
    if (rows) {
        const AsyncValue<QList<Patient>> &search = m_patientSearch->state();
        if (m_patientSearch->isActive() && search.hasError() && !search.isLoading()) {
            m_states->showError(
                failureMessageOr<PatientFailure>(search.error(), kLoadFailed), [this] { m_patientSearch->restart(); });
            return;
        }
        if (rows->isEmpty()) {
            // "No results" only once the lab's list has been searched.
            const bool searching = m_searchPause->isActive() || !m_patientSearch->isActive() || search.isLoading();
            if (searching)
                m_states->showSearching();
            else
                m_states->showNoResults(NoSearchResults::textFor(m_query));
            return;
        }
    }
    m_table->setPatients(m_shown, std::move(rows));
    m_states->showList();
}

namespace {

// The green message of a save, followed by a red one when the patient's invoice could not follow.
QCoro::Task<> showSaveMessages(QWidget *screen, QCoro::Task<PatientFormResult> form, QString savedText)
{
    QPointer<QWidget> self(screen);
    const PatientFormResult result = co_await std::move(form);
    if (!self || result.answer != true)
        co_return;
    showSuccessMessage(self, savedText);
    if (result.saved)
        showBillingFailure(self, *result.saved);
}

} // namespace

QCoro::Task<> PatientsScreen::handleAddPatient()
{
    return showSaveMessages(this, openPatientForm(m_container, this), QStringLiteral("Patient added successfully."));
}

QCoro::Task<> PatientsScreen::handleEditPatient(Patient patient)
{
    return showSaveMessages(
        this, openPatientForm(m_container, this, std::move(patient)), QStringLiteral("Changes saved."));
}

QCoro::Task<> PatientsScreen::handleDeletePatient(Patient patient)
{
    // The controller is held for the call: the screen may go while the delete runs.
    return confirmAndDelete<PatientFailure>(this,
        {QStringLiteral("Delete patient?"),
            QStringLiteral("Are you sure you want to delete this patient? This cannot be undone."),
            QStringLiteral("Patient deleted."), kDeleteFailed},
        [controller = m_controller, patient] { return controller->deletePatient(patient.id, patient); });
}

} // namespace quorvel

#include "features/patients/presentation/patients_screen.h"

#include "core/widgets/registry_flows.h"

#include "core/async/shared_task.h"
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
    connect(m_search, &SearchField::queryChanged, this, [this](const QString &query) {
        m_query = query;
        refresh();
    });

    // The list lives while this screen watches it; a rebuilt one (another session) is followed.
    m_watch = std::make_unique<ProviderWatch<PatientsController>>(
        container, patientsControllerProvider, [this] { attachController(); });
    attachController();
}

PatientsScreen::~PatientsScreen()
{
    disconnect(m_controllerConnection);
}

void PatientsScreen::attachController()
{
    disconnect(m_controllerConnection);
    m_controller = m_watch->get();
    m_controllerConnection = connect(m_controller.get(), &StateNotifier::changed, this, &PatientsScreen::listChanged);
    listChanged();
}

void PatientsScreen::listChanged()
{
    const AsyncValue<QList<Patient>> &state = m_controller->state();
    m_keys = state.hasValue() && !state.hasError() ? searchKeys(state.value()) : QStringList();
    refresh();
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
    const QList<Patient> &patients = state.value();
    if (patients.isEmpty()) {
        m_states->showEmpty([this] {
            return new EmptyStatePanel(QStringLiteral("people_outline_rounded"), QStringLiteral("No patients yet"),
                QStringLiteral("Patients will appear here once you add them."), QStringLiteral("+ Add Patient"),
                [this] { fireAndForget(handleAddPatient(), QStringLiteral("PatientsScreen: add")); });
        });
        return;
    }
    std::optional<QList<qsizetype>> rows = matchingRows(m_keys, m_query);
    if (rows && rows->isEmpty()) {
        m_states->showNoResults(NoSearchResults::textFor(m_query));
        return;
    }
    m_table->setPatients(patients, std::move(rows));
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
        [controller = m_controller, id = patient.id] { return controller->deletePatient(id); });
}

} // namespace quorvel

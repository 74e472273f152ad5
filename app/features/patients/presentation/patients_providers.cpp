/*
 * Builds the patient feature's data sources, repository, use cases and list controller for the
 * screens, plus the text shown when billing fails. The remote source follows the signed-in user
 * and the local one follows the offline owner; the repository picks between them by data mode, and
 * every use case is built over that repository. PatientsController's add, update and delete first
 * await the store, then patch the held list through a QPointer guard, because the controller can
 * be destroyed while a store is awaited. After that they await a best-effort billing sync where it
 * applies and start the SMS and audit steps without waiting for them. A billing failure is
 * returned as a sentence in PatientSaveResult, and showBillingFailure and billingFailureText turn
 * it into the message the screen shows.
 */
#include "features/patients/presentation/patients_providers.h"

#include "core/widgets/floating_messages.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/errors.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/tests/presentation/tests_providers.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace quorvel {

const Provider<PatientRemoteDataSource> patientRemoteDataSourceProvider(
    "patientRemoteDataSourceProvider", [](AppContainer &c) {
        // Only the dependency matters here: the watch ties this source to the current user, so a
        // new user gets a source over a freshly read client.
        watchSignedInUser(c);
        return std::make_shared<PatientRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<PatientLocalDataSource> patientLocalDataSourceProvider(
    "patientLocalDataSourceProvider", [](AppContainer &c) {
        // The owner id scopes which local rows this source sees.
        return std::make_shared<PatientLocalDataSource>(
            requireOfflineOwnerId(c), c.read(localDatabaseProvider), c.read(offlineReportVerificationProvider));
    });

const Provider<PatientRepository> patientRepositoryProvider(
    "patientRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<PatientRepository> {
        // Watching the mode rebuilds the repository, and so each use case over it, when the mode
        // changes; the log line is written on each rebuild.
        const DataMode mode = watchDataMode(c);
        const bool offline = mode == DataMode::offline;
        StartupDiagnostics::log(QStringLiteral("patientRepositoryProvider: mode=") + dataModeLogText(mode)
            + (offline ? QStringLiteral(" => LOCAL (SQLite)") : QStringLiteral(" => REMOTE (Supabase)")));
        if (offline)
            return std::make_shared<PatientLocalRepositoryImpl>(c.read(patientLocalDataSourceProvider));
        return std::make_shared<PatientRepositoryImpl>(c.read(patientRemoteDataSourceProvider));
    });

namespace {

// The factory shared by the use-case providers below: each use case wraps whichever repository the
// current mode chose.
template<typename UseCase>
std::shared_ptr<UseCase> overRepository(AppContainer &c)
{
    return std::make_shared<UseCase>(c.read(patientRepositoryProvider));
}

// The entity type of every audit entry this file records.
const QString kEntityType = QStringLiteral("patient");

// The whole catalogue once loaded, loading it when no screen has; a failed load throws.
QCoro::Task<QList<LabTest>> loadedCatalogue(AppContainer &container)
{
    // Watching keeps the list alive while it loads.
    ProviderWatch<TestsController> watch(container, testsControllerProvider);
    std::shared_ptr<TestsController> tests = watch.get();
    // Suspends until the tests list has finished loading, or failed to load, whether this call
    // started the load or a screen did.
    QCoro::Task<> settling = waitUntilSettled(tests);
    co_await std::move(settling);
    if (tests->state().hasError())
        std::rethrow_exception(tests->state().error());
    co_return tests->state().value();
}

// Keeps the patient's invoice in step with the patient's tests. The patient is stored whatever
// happens here; a failure is logged and its sentence returned for the screen to show.
QCoro::Task<std::optional<QString>> syncPatientBillingBestEffort(
    AppContainer &container, Patient patient, bool paymentReceived)
{
    // Any failure from either the catalogue load or the sync ends up here, and is logged and
    // classified after the try.
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<LabTest>> loading = loadedCatalogue(container);
        const QList<LabTest> catalogue = co_await std::move(loading);
        QList<InvoiceItemInput> items;
        // One invoice line per selected test, priced from the catalogue. For example, tests "CBC"
        // at 300 and one missing from the catalogue give lines of 300 and 0.
        for (const QString &name : patient.selectedTests)
            items.append(InvoiceItemInput {name, PatientsController::priceForTest(catalogue, name)});
        std::shared_ptr<SyncPatientBillingUseCase> sync = container.read(syncPatientBillingUseCaseProvider);
        QCoro::Task<Invoice> syncing = (*sync)(patient.id, std::move(items), paymentReceived);
        const Invoice stored = co_await std::move(syncing);
        // The lab's list, where one is held, takes the stored invoice rather than being read again.
        if (container.isBuilt(billingControllerProvider))
            container.read(billingControllerProvider)->takeSaved(stored);
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    StartupDiagnostics::log(QStringLiteral("PatientsController: billing of %1 failed, the patient is saved: %2")
                                .arg(patient.displayId(), describeError(failure)));
    // Rethrowing sorts the failure: a BillingFailure gives its own sentence, and anything else
    // gives the generic sync sentence.
    try {
        std::rethrow_exception(failure);
    } catch (const BillingFailure &billing) {
        co_return billing.message();
    } catch (...) {
        co_return billing_failure::kSync;
    }
}

QCoro::Task<> sendRegistrationSmsBestEffort(AppContainer &container, Patient patient)
{
    try {
        QCoro::Task<QString> naming = labNameForMessages(container);
        QString labName = co_await std::move(naming);
        PatientRegistrationSms message {std::move(labName), patient.displayId(), patient.id, patient.fullName,
            *patient.mobileNumber, patient.selectedTests};
        std::shared_ptr<SendPatientRegistrationSmsUseCase> send
            = container.read(sendPatientRegistrationSmsUseCaseProvider);
        QCoro::Task<NotificationRecord> sending = (*send)(std::move(message));
        const NotificationRecord record = co_await std::move(sending);
        // Only a message reported as sent gets an audit entry; a failed or queued one returns
        // quietly.
        if (record.status != NotificationStatus::sent)
            co_return;
        std::shared_ptr<LogAuditActionUseCase> audit = container.read(logAuditActionUseCaseProvider);
        logSmsSent(*audit, patient.displayId(), patient.id, patient.fullName, QStringLiteral("registration"));
    } catch (...) {
        // The patient is registered either way; the message is a courtesy.
    }
}

void startRegistrationSms(AppContainer &container, const Patient &patient)
{
    // A missing number, or one that is blank once trimmed, means no message is attempted.
    if (!patient.mobileNumber || patient.mobileNumber->trimmed().isEmpty())
        return;
    // The task takes its own copy of the patient, so the caller's reference need not outlive it.
    fireAndForget(sendRegistrationSmsBestEffort(container, patient), QStringLiteral("registration SMS"));
}

void record(AppContainer &container, const QString &verb, const QString &id, const QString &description,
    const QString &summary, std::optional<Json> metadata)
{
    // The verb is prefixed, so "created" is recorded as "patient.created", with entity type
    // "patient".
    recordAudit(container,
        AuditAction {QStringLiteral("patient.") + verb, kEntityType, description, id, std::move(metadata), summary});
}

} // namespace

const Provider<GetPatientPageUseCase> getPatientPageUseCaseProvider(
    "getPatientPageUseCaseProvider", overRepository<GetPatientPageUseCase>);
const Provider<SearchPatientPageUseCase> searchPatientPageUseCaseProvider(
    "searchPatientPageUseCaseProvider", overRepository<SearchPatientPageUseCase>);
const Provider<CountPatientsUseCase> countPatientsUseCaseProvider(
    "countPatientsUseCaseProvider", overRepository<CountPatientsUseCase>);
const Provider<AddPatientUseCase> addPatientUseCaseProvider(
    "addPatientUseCaseProvider", overRepository<AddPatientUseCase>);
const Provider<UpdatePatientUseCase> updatePatientUseCaseProvider(
    "updatePatientUseCaseProvider", overRepository<UpdatePatientUseCase>);
const Provider<DeletePatientUseCase> deletePatientUseCaseProvider(
    "deletePatientUseCaseProvider", overRepository<DeletePatientUseCase>);

PatientsController::Reader PatientsController::pageReader()
{
    // A read failure that is not a PatientFailure is reported with the generic load sentence.
    return pageReaderOf<PatientFailure>(m_container, getPatientPageUseCaseProvider, patient_failure::kLoad);
}

void PatientsController::nextPageFailed(std::exception_ptr failure)
{
    // Reports a failed next page through a signal; any non-PatientFailure gets the load sentence.
    Q_EMIT morePagesFailed(failureMessageOr<PatientFailure>(failure, patient_failure::kLoad));
}

std::optional<Patient> PatientsController::find(const QList<Patient> &list, const QString &id)
{
    // A linear scan; the first patient with that id wins, and an id the list does not hold gives
    // nullopt.
    for (const Patient &patient : list) {
        if (patient.id == id)
            return patient;
    }
    return std::nullopt;
}

double PatientsController::priceForTest(const QList<LabTest> &catalogue, const QString &testName)
{
    for (const LabTest &test : catalogue) {
        if (test.name == testName)
            return test.price.value_or(0.0);
    }
    return 0.0;
}

QStringList PatientsController::changedFields(const Patient &before, const Patient &after)
{
    // Tests are compared as joined text. For example, ["A","B"] against ["B","A"] gives "A|B"
    // against "B|A", which are unequal, so "tests" is noted.
    const QString separator = QStringLiteral("|");
    QStringList words;
    const auto note = [&](bool differs, const char *word) {
        if (differs)
            words << QString::fromLatin1(word);
    };
    note(before.fullName != after.fullName, "name");
    note(before.guardianName != after.guardianName, "guardian");
    note(before.age != after.age, "age");
    note(before.gender != after.gender, "gender");
    note(before.mobileNumber != after.mobileNumber, "mobile");
    note(before.address != after.address, "address");
    // Two absent dates are equal and one absent date is a change. Two present dates must match
    // both in instant and in time spec, so the same moment moved from UTC to local time still
    // counts as changed.
    const auto sameBirth = [](const std::optional<QDateTime> &a, const std::optional<QDateTime> &b) {
        if (!a || !b)
            return a.has_value() == b.has_value();
        return *a == *b && a->timeSpec() == b->timeSpec();
    };
    note(!sameBirth(before.dateOfBirth, after.dateOfBirth), "date_of_birth");
    note(before.doctorId != after.doctorId, "doctor");
    note(before.selectedTests.join(separator) != after.selectedTests.join(separator), "tests");
    return words;
}

QCoro::Task<PatientSaveResult> PatientsController::addPatient(CreatePatientRequest request, bool paymentReceived)
{
    // The guard tells whether the controller survived each await; the container reference is taken
    // now so the steps after the awaits do not go through this.
    QPointer<PatientsController> self(this);
    AppContainer &container = m_container;
    auto useCase = readOrFail<PatientFailure>(addPatientUseCaseProvider, patient_failure::kAdd);
    QCoro::Task<Patient> adding = (*useCase)(std::move(request));
    // A store failure is thrown here to the caller, before the list, billing, SMS or audit are
    // touched.
    const Patient stored = co_await std::move(adding);
    if (self) {
        // The new patient is inserted at its place under comesBefore, so the highest number stays
        // first.
        self->place(stored, &PatientsController::comesBefore);
        Q_EMIT self->patientStored(stored);
    }
    // Billing is awaited so its failure can go back in the result; the SMS and the audit entry
    // that follow are started without waiting for them.
    QCoro::Task<std::optional<QString>> billing = syncPatientBillingBestEffort(container, stored, paymentReceived);
    const std::optional<QString> billingFailure = co_await std::move(billing);
    startRegistrationSms(container, stored);
    record(container, QStringLiteral("created"), stored.id,
        QStringLiteral("Added patient %1 (%2)").arg(stored.fullName, stored.displayId()),
        QStringLiteral("Added patient ") + stored.displayId(), Json {{"tests", stored.selectedTests.size()}});
    co_return PatientSaveResult {stored, billingFailure};
}

QCoro::Task<PatientSaveResult> PatientsController::updatePatient(
    QString id, CreatePatientRequest request, bool paymentReceived, std::optional<Patient> before)
{
    QPointer<PatientsController> self(this);
    AppContainer &container = m_container;
    // When the caller passes no earlier copy, the held list is tried; if that does not hold the
    // patient either, the audit entry carries no changed fields.
    if (!before)
        before = find(currentList(), id);
    auto useCase = readOrFail<PatientFailure>(updatePatientUseCaseProvider, patient_failure::kUpdate);
    QCoro::Task<Patient> updating = (*useCase)(id, std::move(request));
    const Patient stored = co_await std::move(updating);
    if (self) {
        // Replaces the held row in place; if no row has this id, the list is left as it was.
        self->change([&](QList<Patient> &list) {
            std::replace_if(
                list.begin(), list.end(), [&](const Patient &patient) { return patient.id == id; }, stored);
        });
        Q_EMIT self->patientStored(stored);
    }
    QCoro::Task<std::optional<QString>> billing = syncPatientBillingBestEffort(container, stored, paymentReceived);
    const std::optional<QString> billingFailure = co_await std::move(billing);
    // The reports and invoices lists show each row's patient (name, number, doctor).
    labChanged(container, LabChange::patient);
    std::optional<Json> metadata;
    // changedFields only runs with an earlier copy; without one, the metadata stays empty.
    if (before) {
        Json words = Json::array();
        for (const QString &word : changedFields(*before, stored))
            words.push_back(word);
        metadata = Json {{"changedFields", words}};
    }
    record(container, QStringLiteral("updated"), stored.id,
        QStringLiteral("Updated patient %1 (%2)").arg(stored.fullName, stored.displayId()),
        QStringLiteral("Updated patient ") + stored.displayId(), std::move(metadata));
    co_return PatientSaveResult {stored, billingFailure};
}

QCoro::Task<> PatientsController::deletePatient(QString id, std::optional<Patient> before)
{
    QPointer<PatientsController> self(this);
    AppContainer &container = m_container;
    if (!before)
        before = find(currentList(), id);
    auto useCase = readOrFail<PatientFailure>(deletePatientUseCaseProvider, patient_failure::kDelete);
    QCoro::Task<> deleting = (*useCase)(id);
    co_await std::move(deleting);
    if (self) {
        // Removes every held row with this id; an id the list does not hold leaves it unchanged.
        self->change([&](QList<Patient> &list) { list.removeIf([&](const Patient &p) { return p.id == id; }); });
        Q_EMIT self->patientRemoved(id);
    }
    // The invoice and the reports go with the patient: offline by the database's cascade, online
    // by the backend. They leave the lists held at once (a list shown while it is read afresh
    // would still offer them), then the lists are read afresh.
    if (container.isBuilt(reportGroupsProvider))
        container.read(reportGroupsProvider)->dropPatient(id);
    if (container.isBuilt(billingControllerProvider))
        container.read(billingControllerProvider)->dropPatient(id);
    labChanged(container, LabChange::patient);
    // When neither the caller nor the list supplied the patient, the audit text cannot name it, so
    // a generic wording is used.
    const QString description = before
        ? QStringLiteral("Deleted patient %1 (%2)").arg(before->fullName, before->displayId())
        : QStringLiteral("Deleted a patient");
    const QString summary
        = before ? QStringLiteral("Deleted patient ") + before->displayId() : QStringLiteral("Deleted a patient");
    record(container, QStringLiteral("deleted"), id, description, summary, std::nullopt);
}

// Kept while the session lasts: the dashboard's home figures read it without watching it, so
// dropping it with its last watcher would leave them on a list nobody changes.
const Provider<PatientsController> patientsControllerProvider("patientsControllerProvider", [](AppContainer &c) {
    // Watching the session rebuilds the controller for a new mode, owner or user.
    watchSession(c);
    auto controller = std::make_shared<PatientsController>(c);
    // Loading starts when the controller is built, so the first screen to read it finds the first
    // page already on its way.
    controller->reload();
    return controller;
});

void showBillingFailure(QWidget *screen, const PatientSaveResult &result)
{
    // A result with no failure shows nothing.
    if (result.billingFailure)
        showFailureMessage(screen, billingFailureText(*result.billingFailure), kFloatingMessageDuration);
}

QString billingFailureText(const QString &failure)
{
    const QString again = QStringLiteral("Please try again.");
    QString reason = failure.trimmed();
    // For example, "Invoice could not be saved. Please try again." becomes "Invoice could not be
    // saved." followed by the note that the patient is saved. A sentence without that ending is
    // kept whole.
    if (reason.endsWith(again))
        reason = reason.chopped(again.size()).trimmed();
    return reason
        + QStringLiteral(" The patient is saved — open the patient with Edit and save again to update the invoice.");
}

} // namespace quorvel

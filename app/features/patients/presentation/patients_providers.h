#pragma once

#include <QWidget>

#include "core/di/app_container.h"
#include "core/di/paged_list_controller.h"
#include "features/patients/data/patient_repository_impl.h"
#include "features/patients/domain/patient_use_cases.h"

#include <QStringList>

#include <optional>

namespace quorvel {

struct LabTest;

// Rebuilt when the signed-in user changes.
extern const Provider<PatientRemoteDataSource> patientRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<PatientLocalDataSource> patientLocalDataSourceProvider;
// Follows the data mode; logs its choice each time it is built.
extern const Provider<PatientRepository> patientRepositoryProvider;
extern const Provider<GetPatientPageUseCase> getPatientPageUseCaseProvider;
extern const Provider<SearchPatientPageUseCase> searchPatientPageUseCaseProvider;
extern const Provider<AddPatientUseCase> addPatientUseCaseProvider;
extern const Provider<CountPatientsUseCase> countPatientsUseCaseProvider;
extern const Provider<UpdatePatientUseCase> updatePatientUseCaseProvider;
extern const Provider<DeletePatientUseCase> deletePatientUseCaseProvider;

// A stored patient, and why its invoice could not follow it when it could not: the patient stays
// saved, and the sentence is for the screen to show.
struct PatientSaveResult
{
    Patient patient;
    std::optional<QString> billingFailure;
};

// The lab's newest patients for the screens, newest first: the first page, and a page more each
// time the list is scrolled to its end (a big lab's list is never read whole). Every change
// stores first and then changes the held list in place (never reloading it, unless it is still
// loading or failed); an add or an update then waits for the patient's invoice to follow the
// chosen tests, an add starts the registration SMS, and each change starts its audit entry,
// neither of those awaited. A failure to store reaches the caller before any of that.
class PatientsController : public PagedListController<Patient>
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;

    // Its rows show each patient's doctor by name.
    explicit PatientsController(AppContainer &container)
        : PagedListController(container, kPageSize, LabChange::staff)
    { }

    // Reads the first page afresh; pages read before are dropped.
    void reload() { reloadPages(); }
    QCoro::Task<PatientSaveResult> addPatient(CreatePatientRequest request, bool paymentReceived);
    // A patient the list does not hold is stored but not added to the list. `before` is the
    // patient as the caller showed it (the list may not hold it), for the audit entry.
    QCoro::Task<PatientSaveResult> updatePatient(
        QString id, CreatePatientRequest request, bool paymentReceived, std::optional<Patient> before = std::nullopt);
    QCoro::Task<> deletePatient(QString id, std::optional<Patient> before = std::nullopt);

    // The audit words of the fields that differ, in a fixed order; the tests count as changed
    // when only their order changed.
    static QStringList changedFields(const Patient &before, const Patient &after);
    // The first catalogue test of exactly that name (active or not) decides; 0 without one or
    // without a price.
    static double priceForTest(const QList<LabTest> &catalogue, const QString &testName);
    static std::optional<Patient> find(const QList<Patient> &list, const QString &id);
    // Whether `a` stands before `b` in the list: the newer number first (the stores number
    // patients in the order they register them).
    static bool comesBefore(const Patient &a, const Patient &b) { return a.patientNumber > b.patientNumber; }

Q_SIGNALS:
    // A patient stored by a change made here, whether or not the list holds it: a search of the
    // lab's list follows these.
    void patientStored(const quorvel::Patient &stored);
    // A patient deleted here.
    void patientRemoved(const QString &patientId);
    // The next page could not be read; `message` says so to the user.
    void morePagesFailed(const QString &message);

protected:
    Reader pageReader() override;
    void nextPageFailed(std::exception_ptr failure) override;
};

// Loads for the first screen that reads it and is kept while the session lasts, read afresh on
// each visit of its screen (what it holds shows meanwhile); rebuilt when the session (mode, owner,
// signed-in user) changes.
extern const Provider<PatientsController> patientsControllerProvider;

// A save whose invoice could not be brought in step still stands; the screen that saved says so
// in a red floating message (billingFailureText). Nothing is shown when billing went through.
void showBillingFailure(QWidget *screen, const PatientSaveResult &result);
// The billing failure's sentence without its "Please try again." (which reads as "register the
// patient again"), followed by what to do: the patient is saved, and saving it again from its
// Edit action brings the invoice in step.
QString billingFailureText(const QString &failure);

} // namespace quorvel

#pragma once

#include <QWidget>

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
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
extern const Provider<GetPatientsUseCase> getPatientsUseCaseProvider;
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

// The lab's patients for the screens. Every change stores first and then changes the held list
// in place (never reloading it); an add or an update then waits for the patient's invoice to
// follow the chosen tests, an add starts the registration SMS, and each change starts its audit
// entry, neither of those awaited. A failure to store reaches the caller before any of that.
class PatientsController : public ListController<Patient>
{
public:
    using ListController::ListController;

    void reload();
    QCoro::Task<PatientSaveResult> addPatient(CreatePatientRequest request, bool paymentReceived);
    // A patient the list does not hold is stored but not added to the list.
    QCoro::Task<PatientSaveResult> updatePatient(QString id, CreatePatientRequest request, bool paymentReceived);
    QCoro::Task<> deletePatient(QString id);

    // The audit words of the fields that differ, in a fixed order; the tests count as changed
    // when only their order changed.
    static QStringList changedFields(const Patient &before, const Patient &after);
    // The first catalogue test of exactly that name (active or not) decides; 0 without one or
    // without a price.
    static double priceForTest(const QList<LabTest> &catalogue, const QString &testName);
    static std::optional<Patient> find(const QList<Patient> &list, const QString &id);
};

// Loads for the first screen that reads it and is kept while the session lasts (a big lab's list
// is read once, not on every visit; the app's own changes update it); rebuilt when the session
// (mode, owner, signed-in user) changes.
extern const Provider<PatientsController> patientsControllerProvider;

// A save whose invoice could not be brought in step still stands; the screen that saved says so
// in a red floating message (billingFailureText). Nothing is shown when billing went through.
void showBillingFailure(QWidget *screen, const PatientSaveResult &result);
// The billing failure's sentence without its "Please try again." (which reads as "register the
// patient again"), followed by what to do: the patient is saved, and saving it again from its
// Edit action brings the invoice in step.
QString billingFailureText(const QString &failure);

} // namespace quorvel

#pragma once

#include "core/di/app_container.h"
#include "features/doctors/data/doctor_data.h"
#include "features/staff/presentation/staff_list_controller.h"

namespace quorvel {

// Fails while no offline owner is set.
extern const Provider<DoctorLocalDataSource> doctorLocalDataSourceProvider;
extern const Provider<DoctorRemoteDataSource> doctorRemoteDataSourceProvider;
// Follows the data mode.
extern const Provider<DoctorRepository> doctorRepositoryProvider;
extern const Provider<GetDoctorsUseCase> getDoctorsUseCaseProvider;
extern const Provider<AddDoctorUseCase> addDoctorUseCaseProvider;
extern const Provider<UpdateDoctorUseCase> updateDoctorUseCaseProvider;
extern const Provider<DeleteDoctorUseCase> deleteDoctorUseCaseProvider;

struct DoctorsRegistry
{
    using Record = Doctor;
    using FormData = DoctorFormData;
    using Failure = DoctorFailure;
    static const Provider<GetDoctorsUseCase> &getUseCase() { return getDoctorsUseCaseProvider; }
    static const Provider<AddDoctorUseCase> &addUseCase() { return addDoctorUseCaseProvider; }
    static const Provider<UpdateDoctorUseCase> &updateUseCase() { return updateDoctorUseCaseProvider; }
    static const Provider<DeleteDoctorUseCase> &deleteUseCase() { return deleteDoctorUseCaseProvider; }
    static const StaffFailureSentences &failures() { return kDoctorFailures; }
    static QString word() { return QStringLiteral("doctor"); }
};

// The lab's doctors, shared by the doctors screen, the doctor form and the doctor picker.
class DoctorsController : public StaffListController<DoctorsRegistry>
{
public:
    using StaffListController::StaffListController;

    // The stored doctor, which a picker selects at once.
    QCoro::Task<Doctor> addDoctor(DoctorFormData data) { return add(std::move(data)); }
    QCoro::Task<> updateDoctor(QString id, DoctorFormData data) { return update(std::move(id), std::move(data)); }
    QCoro::Task<> deleteDoctor(QString id) { return remove(std::move(id)); }
};

// Auto-disposed: lives while a screen, dialog or picker watches it.
extern const Provider<DoctorsController> doctorsControllerProvider;

} // namespace quorvel

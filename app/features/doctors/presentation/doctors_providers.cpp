#include "features/doctors/presentation/doctors_providers.h"

namespace quorvel {

using namespace staff_providers;

const Provider<DoctorLocalDataSource> doctorLocalDataSourceProvider(
    "doctorLocalDataSourceProvider", localSource<DoctorLocalDataSource>());
const Provider<DoctorRemoteDataSource> doctorRemoteDataSourceProvider(
    "doctorRemoteDataSourceProvider", remoteSource<DoctorRemoteDataSource>());
const Provider<DoctorRepository> doctorRepositoryProvider("doctorRepositoryProvider",
    repository<DoctorRepository, DoctorLocalRepositoryImpl, DoctorRepositoryImpl>(
        doctorLocalDataSourceProvider, doctorRemoteDataSourceProvider));

const Provider<GetDoctorsUseCase> getDoctorsUseCaseProvider(
    "getDoctorsUseCaseProvider", useCase<GetDoctorsUseCase>(doctorRepositoryProvider));
const Provider<AddDoctorUseCase> addDoctorUseCaseProvider(
    "addDoctorUseCaseProvider", useCase<AddDoctorUseCase>(doctorRepositoryProvider));
const Provider<UpdateDoctorUseCase> updateDoctorUseCaseProvider(
    "updateDoctorUseCaseProvider", useCase<UpdateDoctorUseCase>(doctorRepositoryProvider));
const Provider<DeleteDoctorUseCase> deleteDoctorUseCaseProvider(
    "deleteDoctorUseCaseProvider", useCase<DeleteDoctorUseCase>(doctorRepositoryProvider));

const Provider<DoctorsController> doctorsControllerProvider(
    "doctorsControllerProvider", controller<DoctorsController>(), ProviderLifetime::autoDispose);

} // namespace quorvel

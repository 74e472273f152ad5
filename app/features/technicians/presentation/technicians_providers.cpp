#include "features/technicians/presentation/technicians_providers.h"

namespace quorvel {

using namespace staff_providers;

const Provider<TechnicianLocalDataSource> technicianLocalDataSourceProvider(
    "technicianLocalDataSourceProvider", localSource<TechnicianLocalDataSource>());
const Provider<TechnicianRemoteDataSource> technicianRemoteDataSourceProvider(
    "technicianRemoteDataSourceProvider", remoteSource<TechnicianRemoteDataSource>());
const Provider<TechnicianRepository> technicianRepositoryProvider("technicianRepositoryProvider",
    repository<TechnicianRepository, TechnicianLocalRepositoryImpl, TechnicianRepositoryImpl>(
        technicianLocalDataSourceProvider, technicianRemoteDataSourceProvider));

const Provider<GetTechniciansUseCase> getTechniciansUseCaseProvider(
    "getTechniciansUseCaseProvider", useCase<GetTechniciansUseCase>(technicianRepositoryProvider));
const Provider<AddTechnicianUseCase> addTechnicianUseCaseProvider(
    "addTechnicianUseCaseProvider", useCase<AddTechnicianUseCase>(technicianRepositoryProvider));
const Provider<UpdateTechnicianUseCase> updateTechnicianUseCaseProvider(
    "updateTechnicianUseCaseProvider", useCase<UpdateTechnicianUseCase>(technicianRepositoryProvider));
const Provider<DeleteTechnicianUseCase> deleteTechnicianUseCaseProvider(
    "deleteTechnicianUseCaseProvider", useCase<DeleteTechnicianUseCase>(technicianRepositoryProvider));

const Provider<TechniciansController> techniciansControllerProvider(
    "techniciansControllerProvider", controller<TechniciansController>(), ProviderLifetime::autoDispose);

} // namespace quorvel

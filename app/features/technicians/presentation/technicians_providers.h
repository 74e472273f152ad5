#pragma once

#include "core/di/app_container.h"
#include "features/staff/presentation/staff_list_controller.h"
#include "features/technicians/data/technician_data.h"

namespace quorvel {

// Fails while no offline owner is set.
extern const Provider<TechnicianLocalDataSource> technicianLocalDataSourceProvider;
extern const Provider<TechnicianRemoteDataSource> technicianRemoteDataSourceProvider;
// Follows the data mode.
extern const Provider<TechnicianRepository> technicianRepositoryProvider;
extern const Provider<GetTechniciansUseCase> getTechniciansUseCaseProvider;
extern const Provider<AddTechnicianUseCase> addTechnicianUseCaseProvider;
extern const Provider<UpdateTechnicianUseCase> updateTechnicianUseCaseProvider;
extern const Provider<DeleteTechnicianUseCase> deleteTechnicianUseCaseProvider;

struct TechniciansRegistry
{
    using Record = Technician;
    using FormData = TechnicianFormData;
    using Failure = TechnicianFailure;
    static const Provider<GetTechniciansUseCase> &getUseCase() { return getTechniciansUseCaseProvider; }
    static const Provider<AddTechnicianUseCase> &addUseCase() { return addTechnicianUseCaseProvider; }
    static const Provider<UpdateTechnicianUseCase> &updateUseCase() { return updateTechnicianUseCaseProvider; }
    static const Provider<DeleteTechnicianUseCase> &deleteUseCase() { return deleteTechnicianUseCaseProvider; }
    static const StaffFailureSentences &failures() { return kTechnicianFailures; }
    static QString word() { return QStringLiteral("technician"); }
};

// The lab's technicians, shared by the technicians screen, the technician form and the
// technician picker.
class TechniciansController : public StaffListController<TechniciansRegistry>
{
public:
    using StaffListController::StaffListController;

    // The stored technician, which a picker selects at once.
    QCoro::Task<Technician> addTechnician(TechnicianFormData data) { return add(std::move(data)); }
    QCoro::Task<> updateTechnician(QString id, TechnicianFormData data)
    {
        return update(std::move(id), std::move(data));
    }
    QCoro::Task<> deleteTechnician(QString id) { return remove(std::move(id)); }
};

// Auto-disposed: lives while a screen, dialog or picker watches it.
extern const Provider<TechniciansController> techniciansControllerProvider;

} // namespace quorvel

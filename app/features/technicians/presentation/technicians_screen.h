#pragma once

#include "features/staff/presentation/staff_registry_screen.h"
#include "features/technicians/presentation/technicians_providers.h"

namespace quorvel {

struct TechniciansScreenTraits
{
    using Controller = TechniciansController;
    using Record = Technician;
    using Failure = TechnicianFailure;
    static const Provider<TechniciansController> &provider() { return techniciansControllerProvider; }
    static StaffScreenTexts texts();
    // Name, phone, email, designation.
    static QStringList cells(const Technician &technician);
    static void showDetails(QWidget *context, const Technician &technician);
    static QCoro::Task<std::optional<bool>> showForm(
        AppContainer &container, QWidget *context, std::optional<Technician> technician);
    static QCoro::Task<> remove(TechniciansController &controller, QString id)
    {
        return controller.deleteTechnician(id);
    }
};

// The "Technicians" section: the lab's technicians under a search box by name, as a table or
// cards, with viewing, adding, editing and deleting. The list is the technicians controller's,
// held for as long as the screen shows it; the search starts afresh with each screen.
class TechniciansScreen : public StaffRegistryScreen<TechniciansScreenTraits>
{
public:
    explicit TechniciansScreen(AppContainer &container, QWidget *parent = nullptr);

    QCoro::Task<> handleAddTechnician() { return handleAdd(); }
    QCoro::Task<> handleEditTechnician(Technician technician) { return handleEdit(std::move(technician)); }
    QCoro::Task<> handleDeleteTechnician(Technician technician) { return handleDelete(std::move(technician)); }
};

// The read-only details of a technician; returns at once.
void showTechnicianDetailsDialog(QWidget *context, const Technician &technician);

} // namespace quorvel

#pragma once

#include "features/doctors/presentation/doctors_providers.h"
#include "features/staff/presentation/staff_registry_screen.h"

namespace quorvel {

struct DoctorsScreenTraits
{
    using Controller = DoctorsController;
    using Record = Doctor;
    using Failure = DoctorFailure;
    static const Provider<DoctorsController> &provider() { return doctorsControllerProvider; }
    static StaffScreenTexts texts();
    // Name, clinic, phone.
    static QStringList cells(const Doctor &doctor);
    static void showDetails(QWidget *context, const Doctor &doctor);
    static QCoro::Task<std::optional<bool>> showForm(
        AppContainer &container, QWidget *context, std::optional<Doctor> doctor);
    static QCoro::Task<> remove(DoctorsController &controller, QString id) { return controller.deleteDoctor(id); }
};

// The "Doctors" section: the lab's doctors under a search box by name, as a table or cards, with
// viewing, adding, editing and deleting. The list is the doctors controller's, held for as long
// as the screen shows it; the search starts afresh with each screen.
class DoctorsScreen : public StaffRegistryScreen<DoctorsScreenTraits>
{
public:
    explicit DoctorsScreen(AppContainer &container, QWidget *parent = nullptr);

    QCoro::Task<> handleAddDoctor() { return handleAdd(); }
    QCoro::Task<> handleEditDoctor(Doctor doctor) { return handleEdit(std::move(doctor)); }
    QCoro::Task<> handleDeleteDoctor(Doctor doctor) { return handleDelete(std::move(doctor)); }
};

// The read-only details of a doctor; returns at once.
void showDoctorDetailsDialog(QWidget *context, const Doctor &doctor);

} // namespace quorvel

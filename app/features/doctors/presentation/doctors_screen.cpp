#include "features/doctors/presentation/doctors_screen.h"

#include "features/doctors/presentation/doctor_form_dialog.h"

namespace quorvel {

StaffScreenTexts DoctorsScreenTraits::texts()
{
    StaffScreenTexts t;
    t.title = QStringLiteral("Doctors");
    t.subtitle = QStringLiteral("Manage the doctors your lab works with");
    t.addLabel = QStringLiteral("Add Doctor");
    t.addButtonName = QStringLiteral("AddDoctorButton");
    t.searchHint = QStringLiteral("Search doctors");
    t.emptyIcon = QStringLiteral("medical_services_outlined");
    t.emptyHeading = QStringLiteral("No doctors yet");
    t.emptyLine = QStringLiteral("Doctors will appear here once you add them.");
    t.headers = {QStringLiteral("Doctor Name"), QStringLiteral("Clinic/Hospital"), QStringLiteral("Phone")};
    t.stretches = {3, 3, 2, 3};
    t.loadFailed = QStringLiteral("Unable to load doctors right now.");
    t.added = QStringLiteral("Doctor saved successfully.");
    t.deleteTitle = QStringLiteral("Delete doctor?");
    t.deleteQuestion = QStringLiteral("Are you sure you want to delete this doctor?");
    t.deleted = QStringLiteral("Doctor deleted. Existing patient records are unaffected.");
    t.deleteFailed = QStringLiteral("Unable to delete this doctor.");
    return t;
}

QStringList DoctorsScreenTraits::cells(const Doctor &doctor)
{
    return {doctor.name, staffValueText(doctor.clinicName), staffValueText(doctor.phoneNumber)};
}

void DoctorsScreenTraits::showDetails(QWidget *context, const Doctor &doctor)
{
    showDoctorDetailsDialog(context, doctor);
}

QCoro::Task<std::optional<bool>> DoctorsScreenTraits::showForm(
    AppContainer &container, QWidget *context, std::optional<Doctor> doctor)
{
    return showDoctorFormDialog(container, context, std::move(doctor));
}

DoctorsScreen::DoctorsScreen(AppContainer &container, QWidget *parent)
    : StaffRegistryScreen(container, parent)
{
    setObjectName(QStringLiteral("DoctorsScreen"));
}

void showDoctorDetailsDialog(QWidget *context, const Doctor &doctor)
{
    showStaffDetailsDialog(context, QStringLiteral("medical_services_outlined"), doctor.name,
        {{QStringLiteral("Clinic/Hospital"), doctor.clinicName.value_or(QString())},
            {QStringLiteral("Phone"), doctor.phoneNumber.value_or(QString())},
            {QStringLiteral("Added"), staffAddedText(doctor.createdAt)}});
}

} // namespace quorvel

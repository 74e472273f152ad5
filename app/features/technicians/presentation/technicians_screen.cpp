#include "features/technicians/presentation/technicians_screen.h"

#include "features/technicians/presentation/technician_form_dialog.h"

namespace quorvel {

StaffScreenTexts TechniciansScreenTraits::texts()
{
    StaffScreenTexts t;
    t.title = QStringLiteral("Technicians");
    t.subtitle = QStringLiteral("Manage the technicians who enter test results");
    t.addLabel = QStringLiteral("Add Technician");
    t.addButtonName = QStringLiteral("AddTechnicianButton");
    t.searchHint = QStringLiteral("Search technicians");
    t.emptyIcon = QStringLiteral("badge_outlined");
    t.emptyHeading = QStringLiteral("No technicians yet");
    t.emptyLine = QStringLiteral("Technicians will appear here once you add them.");
    t.headers = {
        QStringLiteral("Full Name"), QStringLiteral("Phone"), QStringLiteral("Email"), QStringLiteral("Designation")};
    t.stretches = {3, 2, 3, 2, 3};
    t.loadFailed = QStringLiteral("Unable to load technicians right now.");
    t.added = QStringLiteral("Technician saved successfully.");
    t.deleteTitle = QStringLiteral("Delete technician?");
    t.deleteQuestion = QStringLiteral("Are you sure you want to delete this technician? This cannot be undone.");
    t.deleted = QStringLiteral("Technician deleted. Existing reports are unaffected.");
    t.deleteFailed = QStringLiteral("Unable to delete this technician.");
    return t;
}

QStringList TechniciansScreenTraits::cells(const Technician &technician)
{
    return {technician.name, staffValueText(technician.phoneNumber), staffValueText(technician.email),
        staffValueText(technician.designation)};
}

void TechniciansScreenTraits::showDetails(QWidget *context, const Technician &technician)
{
    showTechnicianDetailsDialog(context, technician);
}

QCoro::Task<std::optional<bool>> TechniciansScreenTraits::showForm(
    AppContainer &container, QWidget *context, std::optional<Technician> technician)
{
    return showTechnicianFormDialog(container, context, std::move(technician));
}

TechniciansScreen::TechniciansScreen(AppContainer &container, QWidget *parent)
    : StaffRegistryScreen(container, parent)
{
    setObjectName(QStringLiteral("TechniciansScreen"));
}

void showTechnicianDetailsDialog(QWidget *context, const Technician &technician)
{
    showStaffDetailsDialog(context, QStringLiteral("badge_outlined"), technician.name,
        {{QStringLiteral("Phone"), technician.phoneNumber.value_or(QString())},
            {QStringLiteral("Email"), technician.email.value_or(QString())},
            {QStringLiteral("Designation"), technician.designation.value_or(QString())},
            {QStringLiteral("Added"), staffAddedText(technician.createdAt)}});
}

} // namespace quorvel

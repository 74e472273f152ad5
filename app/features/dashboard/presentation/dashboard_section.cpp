#include "features/dashboard/presentation/dashboard_section.h"

namespace quorvel {

QString dashboardSectionLabel(DashboardSection section)
{
    switch (section) {
    case DashboardSection::dashboard:
        return QStringLiteral("Dashboard");
    case DashboardSection::patients:
        return QStringLiteral("Patients");
    case DashboardSection::tests:
        return QStringLiteral("Tests");
    case DashboardSection::reports:
        return QStringLiteral("Reports");
    case DashboardSection::doctors:
        return QStringLiteral("Doctors");
    case DashboardSection::technicians:
        return QStringLiteral("Technicians");
    case DashboardSection::stock:
        return QStringLiteral("Lab Stock");
    case DashboardSection::billing:
        return QStringLiteral("Billing");
    case DashboardSection::financialSheet:
        return QStringLiteral("Financial Sheet");
    case DashboardSection::auditLogs:
        return QStringLiteral("Audit Logs");
    case DashboardSection::userSettings:
        return QStringLiteral("User Settings");
    }
    return {};
}

QString dashboardSectionName(DashboardSection section)
{
    switch (section) {
    case DashboardSection::dashboard:
        return QStringLiteral("dashboard");
    case DashboardSection::patients:
        return QStringLiteral("patients");
    case DashboardSection::tests:
        return QStringLiteral("tests");
    case DashboardSection::reports:
        return QStringLiteral("reports");
    case DashboardSection::doctors:
        return QStringLiteral("doctors");
    case DashboardSection::technicians:
        return QStringLiteral("technicians");
    case DashboardSection::stock:
        return QStringLiteral("stock");
    case DashboardSection::billing:
        return QStringLiteral("billing");
    case DashboardSection::financialSheet:
        return QStringLiteral("financialSheet");
    case DashboardSection::auditLogs:
        return QStringLiteral("auditLogs");
    case DashboardSection::userSettings:
        return QStringLiteral("userSettings");
    }
    return {};
}

QString dashboardSectionText(DashboardSection section)
{
    return QStringLiteral("DashboardSection.") + dashboardSectionName(section);
}

} // namespace quorvel

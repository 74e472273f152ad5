#pragma once

#include <QString>

#include <array>
#include <functional>

namespace quorvel {

// The dashboard's sections; the order is the index used throughout.
enum class DashboardSection {
    dashboard,
    patients,
    tests,
    reports,
    doctors,
    technicians,
    stock,
    billing,
    financialSheet,
    auditLogs,
    userSettings,
};

inline constexpr std::array<DashboardSection, 11> kAllDashboardSections {DashboardSection::dashboard,
    DashboardSection::patients, DashboardSection::tests, DashboardSection::reports, DashboardSection::doctors,
    DashboardSection::technicians, DashboardSection::stock, DashboardSection::billing, DashboardSection::financialSheet,
    DashboardSection::auditLogs, DashboardSection::userSettings};

using SectionCallback = std::function<void(DashboardSection)>;

// The label the sidebar shows ("Lab Stock", "Financial Sheet" ...).
QString dashboardSectionLabel(DashboardSection section);
// The value's name ("financialSheet").
QString dashboardSectionName(DashboardSection section);
// "DashboardSection.financialSheet".
QString dashboardSectionText(DashboardSection section);

} // namespace quorvel

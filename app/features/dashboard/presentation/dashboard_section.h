#pragma once

#include <QString>
#include <QWidget>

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

class AppBar;

// A titled page standing in for a screen whose feature is not built yet: as a dashboard section,
// or as a page of its own pushed over the dashboard, with an app bar and its way back.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { Section, Page };

    explicit PlaceholderScreen(const QString &title, Kind kind = Kind::Section, QWidget *parent = nullptr);
    QString title() const { return m_title; }
    AppBar *appBar() const { return m_appBar; }

private:
    QString m_title;
    AppBar *m_appBar = nullptr;
};

} // namespace quorvel

#include "features/dashboard/presentation/dashboard_section.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/text_label.h"

#include <QLabel>
#include <QVBoxLayout>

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

PlaceholderScreen::PlaceholderScreen(const QString &title, Kind kind, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    setObjectName(title);
    const QString message = QStringLiteral("This part of Quorvel is on its way.");
    auto *layout = new QVBoxLayout(this);
    if (kind == Kind::Page) {
        // The bar names the page; the body only says what is to come.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_appBar = new AppBar(title, this);
        layout->addWidget(m_appBar);
        auto *body = new QVBoxLayout;
        body->setContentsMargins(24, 16, 24, 24);
        body->addWidget(makeLabel(message, AppTextStyles::subtitle(), this, true));
        body->addStretch(1);
        layout->addLayout(body, 1);
        return;
    }
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeLabel(title, AppTextStyles::heading(), this));
    layout->addWidget(makeLabel(message, AppTextStyles::subtitle(), this));
    layout->addStretch(1);
}

} // namespace quorvel

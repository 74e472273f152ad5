#include "features/dashboard/presentation/dashboard_route.h"

#include "features/dashboard/presentation/dashboard_screen.h"

namespace quorvel {

QWidget *createDashboardScreen(AppContainer &container)
{
    auto *screen = new DashboardScreen(container);
    screen->setObjectName(QStringLiteral("dashboardScreen"));
    return screen;
}

} // namespace quorvel

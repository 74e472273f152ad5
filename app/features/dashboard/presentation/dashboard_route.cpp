#include "core/navigation/screen_routes.h"

#include "features/dashboard/presentation/dashboard_screen.h"

namespace quorvel {

const Provider<ScreenRoute> dashboardRouteProvider("dashboardRouteProvider", [](AppContainer &c) {
    return std::make_shared<ScreenRoute>([&c]() -> QWidget * {
        auto *screen = new DashboardScreen(c);
        screen->setObjectName(QStringLiteral("dashboardScreen"));
        return screen;
    });
});

QWidget *createDashboardScreen(AppContainer &container)
{
    return (*container.read(dashboardRouteProvider))();
}

} // namespace quorvel

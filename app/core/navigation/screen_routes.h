#pragma once

// Screens that one feature opens without depending on the feature that makes them. Each route is
// named here and defined by the feature that owns its screen (so it links wherever the features
// do); a test puts a plain page in its place with `AppContainer::overrideWith`.

#include "core/di/app_container.h"

#include <QWidget>

#include <functional>

namespace quorvel {

using ScreenRoute = std::function<QWidget *()>;

// The screen a sign-in, a finished offline set-up or a resumed session opens: the dashboard.
extern const Provider<ScreenRoute> dashboardRouteProvider;

QWidget *createDashboardScreen(AppContainer &container);

} // namespace quorvel

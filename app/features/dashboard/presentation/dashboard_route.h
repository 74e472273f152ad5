#pragma once

#include "core/di/app_container.h"

#include <QWidget>

namespace quorvel {

// The screen a sign-in or a resumed session opens.
QWidget *createDashboardScreen(AppContainer &container);

} // namespace quorvel

#pragma once

#include "core/di/app_container.h"

#include <QWidget>

namespace quorvel {

// Stands in for the dashboard until the real one is built: the product mark and "Dashboard".
class DashboardPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit DashboardPlaceholder(AppContainer &container, QWidget *parent = nullptr);
};

// The screen a sign-in or a resumed session opens.
QWidget *createDashboardScreen(AppContainer &container);

} // namespace quorvel

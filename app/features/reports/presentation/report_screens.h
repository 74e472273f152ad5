#pragma once

#include "core/di/app_container.h"

#include <QStringList>

class QWidget;

namespace quorvel {

// Pushes the view of one report over `context`'s screen.
void openReportView(QWidget *context, AppContainer &container, const QString &reportId);
// Pushes the combined view of several reports of one patient, in the given order.
void openMultiTestReportView(QWidget *context, AppContainer &container, const QStringList &reportIds);

} // namespace quorvel

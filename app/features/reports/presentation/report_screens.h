#pragma once

#include "core/di/app_container.h"
#include "features/reports/presentation/multi_test_report_view_screen.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/reports_table.h"

class QWidget;

namespace quorvel {

// The reports table's four actions over `context` (the screen holding the table): View opens
// one report's view or the combined view; the other three run the release flow for the group,
// one run at a time per row and action.
ReportGroupActions reportsTableActions(QWidget *context, AppContainer &container);

} // namespace quorvel

#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "features/reports/data/report_verification.h"
#include "features/reports/domain/lab_report.h"

#include <QList>

namespace quorvel {

// Every report of the signed-in lab in the active data mode. Until the reports' data layer is
// wired in it holds an empty list.
class ReportsNotifier : public AsyncState<QList<LabReport>>
{
public:
    ReportsNotifier() : AsyncState(AsyncValue<QList<LabReport>>::data({})) {}
};

extern const Provider<ReportsNotifier> reportsProvider;

// The offline verification links and snapshots, over the shared database and the sync scheduler.
extern const Provider<OfflineReportVerification> offlineReportVerificationProvider;

} // namespace quorvel

#include "features/reports/presentation/reports_providers.h"

#include "core/auth/signed_in_user.h"
#include "core/sync/sync_scheduler.h"

namespace quorvel {

const Provider<ReportsNotifier> reportsProvider("reportsProvider", [](AppContainer &c) {
    // The list belongs to the session's lab.
    watchSession(c);
    return std::make_shared<ReportsNotifier>();
});

const Provider<OfflineReportVerification> offlineReportVerificationProvider(
    "offlineReportVerificationProvider", [](AppContainer &c) {
        std::shared_ptr<SyncScheduler> scheduler = c.read(syncSchedulerProvider);
        return std::make_shared<OfflineReportVerification>(
            c.read(localDatabaseProvider), [scheduler] { scheduler->requestSoon(); });
    });

} // namespace quorvel

#include "core/sync/sync_scheduler.h"

#include "core/diagnostics/startup_diagnostics.h"

namespace quorvel {

namespace {

class NoSyncScheduler final : public SyncScheduler
{
public:
    void requestSoon() override
    {
        StartupDiagnostics::log(QStringLiteral("SyncScheduler.requestSoon: not available in this build"));
    }
};

} // namespace

const Provider<SyncScheduler> syncSchedulerProvider(
    "syncSchedulerProvider", [](AppContainer &) -> std::shared_ptr<SyncScheduler> { return std::make_shared<NoSyncScheduler>(); });

} // namespace quorvel

#include "features/mode_switch/presentation/mode_switch_providers.h"

#include "core/auth/offline_owner.h"
#include "core/database/local_file_storage.h"
#include "core/di/clock_provider.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "features/mode_switch/data/offline_logout.h"

namespace quorvel {

namespace {

// Until the backup service is part of the application no safety copy can be made, and without
// one nothing may be removed: leaving offline mode stops at its first step.
class UnavailableOnlineSwitchBackups : public OnlineSwitchBackups
{
public:
    bool isBusy() const override { return false; }
    QCoro::Task<SafetyCopy> saveCopyBeforeOnlineSwitch() override
    {
        throw SafetyCopyError(QStringLiteral("the backup service is not available in this version"));
        co_return SafetyCopy {};
    }
    QCoro::Task<bool> removeLiveDatabaseAfterOnlineSwitch() override { co_return false; }
    QCoro::Task<bool> removeLabLeftoversAfterLogout(SafetyCopy) override { co_return false; }
};

} // namespace

const Provider<OnlineSwitchBackups> onlineSwitchBackupsProvider(
    "onlineSwitchBackupsProvider", [](AppContainer &) -> std::shared_ptr<OnlineSwitchBackups> {
        return std::make_shared<UnavailableOnlineSwitchBackups>();
    });

const Provider<ModeSwitchService> modeSwitchServiceProvider("modeSwitchServiceProvider", [](AppContainer &c) {
    ModeSwitchService::Dependencies deps;
    deps.sync = c.read(syncServiceProvider).get();
    deps.backups = c.read(onlineSwitchBackupsProvider);
    deps.files = c.read(localFileStorageProvider);
    deps.ownerStore = c.read(offlineOwnerStoreProvider);
    deps.scheduler = c.read(syncSchedulerProvider).get();
    deps.clock = c.read(clockProvider).get();
    return std::make_shared<ModeSwitchService>(std::move(deps));
});

const Provider<OfflineLogoutService> offlineLogoutServiceProvider(
    "offlineLogoutServiceProvider", [](AppContainer &c) -> std::shared_ptr<OfflineLogoutService> {
        LocalOfflineLogoutService::Dependencies deps;
        deps.sync = c.read(syncServiceProvider).get();
        deps.scheduler = c.read(syncSchedulerProvider).get();
        deps.backups = c.read(onlineSwitchBackupsProvider);
        deps.ownerStore = c.read(offlineOwnerStoreProvider);
        deps.clock = c.read(clockProvider).get();
        return std::make_shared<LocalOfflineLogoutService>(std::move(deps));
    });

} // namespace quorvel

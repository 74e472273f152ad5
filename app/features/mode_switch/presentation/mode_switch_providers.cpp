#include "features/mode_switch/presentation/mode_switch_providers.h"

#include "core/auth/offline_owner.h"
#include "core/backup/local_backup_service.h"
#include "core/database/local_file_storage.h"
#include "core/di/clock_provider.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "features/mode_switch/data/offline_logout.h"

namespace quorvel {

namespace {

// Leaving offline mode through the local backup service: its failures become the safety copy's
// one sentence for the user.
class BackupServiceOnlineSwitchBackups : public OnlineSwitchBackups
{
public:
    explicit BackupServiceOnlineSwitchBackups(std::shared_ptr<LocalBackupService> service)
        : m_service(std::move(service))
    { }

    bool isBusy() const override { return m_service->isBusy(); }

    QCoro::Task<SafetyCopy> saveCopyBeforeOnlineSwitch() override
    {
        std::shared_ptr<LocalBackupService> service = m_service;
        LocalBackupInfo copy;
        try {
            QCoro::Task<LocalBackupInfo> saving = service->saveCopyBeforeOnlineSwitch();
            copy = co_await std::move(saving);
        } catch (const LocalBackupException &failure) {
            throw SafetyCopyError(failure.message());
        }
        co_return SafetyCopy {copy.folderName, copy.path};
    }

    QCoro::Task<bool> removeLiveDatabaseAfterOnlineSwitch() override
    {
        std::shared_ptr<LocalBackupService> service = m_service;
        QCoro::Task<bool> removing = service->removeLiveDatabaseAfterOnlineSwitch();
        const bool removed = co_await std::move(removing);
        co_return removed;
    }

    QCoro::Task<bool> removeLabLeftoversAfterLogout(SafetyCopy copy) override
    {
        std::shared_ptr<LocalBackupService> service = m_service;
        LocalBackupInfo info;
        info.folderName = copy.folderName;
        info.path = copy.path;
        info.kind = LocalBackupKind::preOnlineSwitch;
        QCoro::Task<bool> removing = service->removeLabLeftoversAfterLogout(info);
        const bool removed = co_await std::move(removing);
        co_return removed;
    }

private:
    std::shared_ptr<LocalBackupService> m_service;
};

} // namespace

const Provider<OnlineSwitchBackups> onlineSwitchBackupsProvider(
    "onlineSwitchBackupsProvider", [](AppContainer &c) -> std::shared_ptr<OnlineSwitchBackups> {
        return std::make_shared<BackupServiceOnlineSwitchBackups>(c.read(localBackupServiceProvider));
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

#pragma once

// Logging out of offline mode: a last bounded sync so that what waits in the outbox reaches the
// server, a verified safety copy, then the owner record goes (the point of no return) and every
// trace of offline mode after it.

#include "core/async/clock.h"
#include "features/mode_switch/domain/offline_logout_service.h"
#include "features/mode_switch/domain/online_switch_backups.h"

#include <chrono>
#include <memory>

namespace quorvel {

class OfflineOwnerStore;
class SyncScheduler;
class SyncService;

class LocalOfflineLogoutService : public OfflineLogoutService
{
public:
    static constexpr std::chrono::seconds kFinalSyncLimit {45};

    struct Dependencies
    {
        SyncService *sync = nullptr;
        SyncScheduler *scheduler = nullptr;
        std::shared_ptr<OnlineSwitchBackups> backups;
        std::shared_ptr<OfflineOwnerStore> ownerStore;
        Clock *clock = nullptr;
    };

    explicit LocalOfflineLogoutService(Dependencies dependencies);

    QCoro::Task<OfflineLogoutResult> logout(OfflineOwnerRecord owner) override;
    QCoro::Task<qint64> waitingItems() override;
    void resume(const OfflineOwnerRecord &owner);

private:
    Dependencies m_deps;
};

} // namespace quorvel

#pragma once

#include "core/di/app_container.h"
#include "features/mode_switch/data/mode_switch_service.h"
#include "features/mode_switch/domain/offline_logout_service.h"
#include "features/mode_switch/domain/online_switch_backups.h"

namespace quorvel {

// The backup service as leaving offline mode sees it.
extern const Provider<OnlineSwitchBackups> onlineSwitchBackupsProvider;
extern const Provider<ModeSwitchService> modeSwitchServiceProvider;
extern const Provider<OfflineLogoutService> offlineLogoutServiceProvider;

} // namespace quorvel

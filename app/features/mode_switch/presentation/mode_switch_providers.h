#pragma once

#include "core/di/app_container.h"
#include "features/mode_switch/domain/offline_logout_service.h"

namespace quorvel {

extern const Provider<OfflineLogoutService> offlineLogoutServiceProvider;

} // namespace quorvel

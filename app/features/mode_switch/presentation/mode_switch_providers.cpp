#include "features/mode_switch/presentation/mode_switch_providers.h"

namespace quorvel {

namespace {

// Until the backup and sync services are wired in, nothing may be removed: the logout reports
// that it did not run, so offline mode and every file stay as they are.
class UnavailableOfflineLogoutService : public OfflineLogoutService
{
public:
    QCoro::Task<OfflineLogoutResult> logout(OfflineOwnerRecord) override
    {
        OfflineLogoutResult result;
        result.ok = false;
        result.message = QStringLiteral("Logging out of Offline Mode is not available yet. Your data is unchanged.");
        co_return result;
    }
};

} // namespace

const Provider<OfflineLogoutService> offlineLogoutServiceProvider(
    "offlineLogoutServiceProvider", [](AppContainer &) -> std::shared_ptr<OfflineLogoutService> {
        return std::make_shared<UnavailableOfflineLogoutService>();
    });

} // namespace quorvel

#include "features/reports/presentation/reports_providers.h"

#include "core/auth/signed_in_user.h"

namespace quorvel {

const Provider<ReportsNotifier> reportsProvider("reportsProvider", [](AppContainer &c) {
    // The list belongs to the session's lab.
    watchSession(c);
    return std::make_shared<ReportsNotifier>();
});

} // namespace quorvel

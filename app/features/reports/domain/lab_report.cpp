#include "features/reports/domain/lab_report.h"

#include "core/auth/data_mode.h"

namespace quorvel {

const Provider<ReportsNotifier> reportsProvider("reportsProvider", [](AppContainer &c) {
    // Rebuilt with the data mode: the list belongs to the mode's lab.
    watchDataMode(c);
    return std::make_shared<ReportsNotifier>();
});

} // namespace quorvel

#include "core/di/clock_provider.h"

namespace quorvel {

const Provider<Clock> clockProvider("clockProvider", [](AppContainer &) {
    // The system clock lives for the whole process; the container does not own it.
    return std::shared_ptr<Clock>(&Clock::system(), [](Clock *) {});
});

} // namespace quorvel

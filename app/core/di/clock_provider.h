#pragma once

#include "core/async/clock.h"
#include "core/di/app_container.h"

namespace quorvel {

// The clock of the run: the system clock, or a fake one that tests put in its place.
extern const Provider<Clock> clockProvider;

} // namespace quorvel

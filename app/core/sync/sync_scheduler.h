#pragma once

#include "core/di/app_container.h"

namespace quorvel {

// The timer that pushes the outbox. Writers of outbox items ask it for an early run; the ask
// returns at once and never runs a sync inside the caller's transaction.
class SyncScheduler
{
public:
    virtual ~SyncScheduler() = default;
    virtual void requestSoon() = 0;
};

// Until the sync run exists, the asks are only noted in the diagnostic log.
extern const Provider<SyncScheduler> syncSchedulerProvider;

} // namespace quorvel

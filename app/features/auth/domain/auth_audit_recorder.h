#pragma once

// How a sign-in records its audit entry. The audit feature provides the recorder over
// LogAuditActionUseCase; until its provider exists, the default only notes in the diagnostic log
// that nothing was recorded. Recording never waits and never fails the sign-in.

#include "core/di/app_container.h"
#include "features/audit/domain/audit_log_entry.h"

namespace quorvel {

class AuthAuditRecorder
{
public:
    virtual ~AuthAuditRecorder() = default;
    // Starts the write without waiting; a failure is dropped.
    virtual void record(AuditAction action) = 0;
};

extern const Provider<AuthAuditRecorder> authAuditRecorderProvider;

} // namespace quorvel

#pragma once

#include "features/audit/domain/audit_log_entry.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace quorvel {

// One implementation per data mode.
class AuditLogRepository
{
public:
    virtual ~AuditLogRepository() = default;

    // Records one entry. Offline it never fails; online it can.
    virtual QCoro::Task<> logAction(AuditAction action) = 0;

    // The newest entries of the lab, newest first, at most 1,000.
    virtual QCoro::Task<QList<AuditLogEntry>> getLogs() = 0;
};

} // namespace quorvel

#pragma once

#include "features/admin/domain/admin_entities.h"
#include "features/audit/domain/audit_log_entry.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The operator console's access to every lab, through procedures the backend guards itself.
// Every operation but isCurrentUserAdmin fails only with AdminFailure.
class AdminRepository
{
public:
    virtual ~AdminRepository() = default;
    // Whether the signed-in user is an operator; the error of the call passes through as it is.
    virtual QCoro::Task<bool> isCurrentUserAdmin() = 0;
    virtual QCoro::Task<QList<AdminLabSummary>> listLabs() = 0;
    virtual QCoro::Task<QList<AuditLogEntry>> getLabAuditLogs(QString ownerId) = 0;
    virtual QCoro::Task<QList<AdminNotificationRecord>> getLabNotifications(QString ownerId) = 0;
    virtual QCoro::Task<> setSmsEnabled(bool enabled, QString ownerId) = 0;
};

} // namespace quorvel

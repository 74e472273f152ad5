#pragma once

#include "core/utils/errors.h"
#include "core/utils/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// One audit entry as read back.
struct AuditLogEntry
{
    QString action;
    QString entityType;
    QString description;
    QString performedByEmail;
    QDateTime createdAt;

    // The action id made readable: "report.pdf_generated" -> "Report Pdf Generated".
    QString actionLabel() const;

    // Maps a stored row (backend or local). Throws std::invalid_argument when a column is
    // missing or of the wrong type, or the time is not ISO-8601.
    static AuditLogEntry fromRow(const Json &row);

    bool operator==(const AuditLogEntry &) const = default;
};

// The record types in the order of the audit log screen's filter.
const QStringList &auditRecordTypes();

// "stock_item" -> "Stock Item".
QString auditEntityTypeLabel(const QString &type);

// The label of an action id for what leaves the PC: "doctor.created" -> "Doctor created".
QString auditSyncLabel(const QString &action);

// What one audit write carries.
struct AuditAction
{
    QString action;
    QString entityType;
    QString description;
    std::optional<QString> entityId;
    std::optional<Json> metadata; // an object
    std::optional<QString> syncSummary;
};

class AuditLogFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

} // namespace quorvel

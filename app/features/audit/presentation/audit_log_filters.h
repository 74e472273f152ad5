#pragma once

#include "features/audit/domain/audit_log_entry.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// What the audit log screen narrows its list by; lives only as long as the screen.
struct AuditLogFilters
{
    QString search;
    std::optional<QString> selectedType;
    std::optional<QDate> selectedDate; // a local day

    // A search of blanks only counts as none.
    bool hasActiveFilters() const;
    // The entries that pass all three filters, in their given order. The day is compared in
    // local time, so an entry late in the UTC evening may belong to the next local day.
    QList<AuditLogEntry> applyFilters(const QList<AuditLogEntry> &entries) const;
};

// The icon of a record type's rows (Material identifiers).
QString auditEntityIcon(const QString &type);

} // namespace quorvel

#include "features/audit/presentation/audit_log_filters.h"

#include <QHash>

namespace quorvel {

bool AuditLogFilters::hasActiveFilters() const
{
    return !search.trimmed().isEmpty() || selectedType.has_value() || selectedDate.has_value();
}

QList<AuditLogEntry> AuditLogFilters::applyFilters(const QList<AuditLogEntry> &entries) const
{
    const QString query = search.trimmed().toLower();
    QList<AuditLogEntry> out;
    for (const AuditLogEntry &entry : entries) {
        if (!query.isEmpty() && !entry.description.toLower().contains(query)
            && !entry.actionLabel().toLower().contains(query) && !entry.performedByEmail.toLower().contains(query))
            continue;
        if (selectedType && entry.entityType != *selectedType)
            continue;
        if (selectedDate && entry.createdAt.toLocalTime().date() != *selectedDate)
            continue;
        out.append(entry);
    }
    return out;
}

QString auditEntityIcon(const QString &type)
{
    static const QHash<QString, QString> kIcons {
        {QStringLiteral("patient"), QStringLiteral("person_outline")},
        {QStringLiteral("test"), QStringLiteral("science_outlined")},
        {QStringLiteral("report"), QStringLiteral("description_outlined")},
        {QStringLiteral("doctor"), QStringLiteral("medical_services_outlined")},
        {QStringLiteral("technician"), QStringLiteral("badge_outlined")},
        {QStringLiteral("stock_item"), QStringLiteral("inventory_2_outlined")},
        {QStringLiteral("invoice"), QStringLiteral("receipt_long_outlined")},
        {QStringLiteral("payment"), QStringLiteral("receipt_long_outlined")},
        {QStringLiteral("report_template"), QStringLiteral("tune_outlined")},
        {QStringLiteral("full_body_template"), QStringLiteral("checklist_rounded")},
        {QStringLiteral("expense"), QStringLiteral("account_balance_wallet_outlined")},
    };
    return kIcons.value(type, QStringLiteral("history_rounded"));
}

} // namespace quorvel

#include "features/audit/domain/audit_log_entry.h"

#include "core/utils/date_time.h"

#include <QRegularExpression>

#include <stdexcept>

namespace quorvel {

namespace {

QString capitalised(const QString &word)
{
    return word.left(1).toUpper() + word.mid(1);
}

QString requiredText(const Json &row, const char *column)
{
    auto it = row.find(column);
    if (it == row.end() || !it->is_string())
        throw std::invalid_argument(std::string("audit row column ") + column + " is not a text");
    return it->get<QString>();
}

} // namespace

QString AuditLogEntry::actionLabel() const
{
    QStringList words;
    QString spaced = action;
    spaced.replace(QLatin1Char('.'), QLatin1Char(' '));
    for (const QString &piece : spaced.split(QLatin1Char('_')))
        for (const QString &word : piece.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            words.append(capitalised(word));
    return words.join(QLatin1Char(' '));
}

AuditLogEntry AuditLogEntry::fromRow(const Json &row)
{
    if (!row.is_object())
        throw std::invalid_argument("audit row is not an object");
    requiredText(row, "id");
    auto entityId = row.find("entity_id");
    if (entityId != row.end() && !entityId->is_null() && !entityId->is_string())
        throw std::invalid_argument("audit row column entity_id is not a text");
    AuditLogEntry entry;
    entry.action = requiredText(row, "action");
    entry.entityType = requiredText(row, "entity_type");
    entry.description = requiredText(row, "description");
    entry.performedByEmail = requiredText(row, "performed_by_email");
    const auto createdAt = parseIsoDateTime(requiredText(row, "created_at"));
    if (!createdAt)
        throw std::invalid_argument("audit row column created_at is not an ISO-8601 time");
    entry.createdAt = createdAt->toUTC();
    return entry;
}

const QStringList &auditRecordTypes()
{
    static const QStringList types{
        QStringLiteral("patient"),         QStringLiteral("test"),
        QStringLiteral("report"),          QStringLiteral("doctor"),
        QStringLiteral("technician"),      QStringLiteral("stock_item"),
        QStringLiteral("invoice"),         QStringLiteral("payment"),
        QStringLiteral("report_template"), QStringLiteral("full_body_template"),
        QStringLiteral("expense"),         QStringLiteral("session"),
        QStringLiteral("message"),         QStringLiteral("lab_profile"),
        QStringLiteral("backup"),          QStringLiteral("mode"),
        QStringLiteral("sync"),
    };
    return types;
}

QString auditEntityTypeLabel(const QString &type)
{
    QStringList words;
    for (const QString &piece : type.split(QLatin1Char('_'), Qt::SkipEmptyParts))
        words.append(capitalised(piece));
    return words.join(QLatin1Char(' '));
}

QString auditSyncLabel(const QString &action)
{
    QString text = action;
    text.replace(QLatin1Char('.'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    text = text.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Activity");
    return capitalised(text);
}

} // namespace quorvel

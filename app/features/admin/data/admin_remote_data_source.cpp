#include "features/admin/data/admin_remote_data_source.h"

#include "core/async/keep_alive.h"
#include "core/async/on_worker.h"
#include "core/utils/date_time.h"

namespace quorvel {

namespace {

const Json &requiredKey(const Json &row, const char *key)
{
    if (!row.is_object())
        throw AdminAnswerError("admin row is not an object");
    auto it = row.find(key);
    if (it == row.end())
        throw AdminAnswerError(std::string("admin row has no column ") + key);
    return *it;
}

QString requiredText(const Json &row, const char *key)
{
    const Json &value = requiredKey(row, key);
    if (!value.is_string())
        throw AdminAnswerError(std::string("admin row column ") + key + " is not a text");
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> textOrNull(const Json &row, const char *key)
{
    if (requiredKey(row, key).is_null())
        return std::nullopt;
    return requiredText(row, key);
}

QDateTime requiredTime(const Json &row, const char *key)
{
    const auto time = parseIsoDateTime(requiredText(row, key));
    if (!time)
        throw AdminAnswerError(std::string("admin row column ") + key + " is not an ISO-8601 time");
    return time->toUTC();
}

// Every row read, on our blocking pool, or the first one that breaks a rule fails them all.
template<typename T>
QCoro::Task<QList<T>> readRows(AdminRemoteDataSource::Rows rows, T (*read)(const Json &))
{
    return convertOnWorker(std::move(rows), read);
}

} // namespace

AdminLabSummary adminLabFromRow(const Json &row)
{
    AdminLabSummary lab;
    lab.ownerId = requiredText(row, "owner_id");
    lab.labName = requiredText(row, "lab_name");
    lab.ownerName = requiredText(row, "owner_name");
    lab.email = requiredText(row, "email");
    lab.mobileNumber = requiredText(row, "mobile_number");
    const Json &sms = requiredKey(row, "sms_enabled");
    if (!sms.is_boolean())
        throw AdminAnswerError("admin row column sms_enabled is not a bool");
    lab.smsEnabled = sms.get<bool>();
    lab.createdAt = requiredTime(row, "created_at");
    return lab;
}

AdminNotificationRecord adminNotificationFromRow(const Json &row)
{
    requiredText(row, "id");
    requiredTime(row, "created_at");
    if (!requiredKey(row, "sent_at").is_null())
        requiredTime(row, "sent_at");
    AdminNotificationRecord record;
    record.channel = requiredText(row, "channel");
    record.notificationType = requiredText(row, "notification_type");
    record.status = requiredText(row, "status");
    record.recipientPhone = requiredText(row, "recipient_phone");
    record.errorMessage = textOrNull(row, "error_message");
    return record;
}

AuditLogEntry adminAuditEntryFromRow(const Json &row)
{
    textOrNull(row, "entity_id"); // present, a text or null
    AuditLogEntry entry = AuditLogEntry::fromRow(row);
    return entry;
}

QCoro::Task<bool> AdminRemoteDataSource::isCurrentUserAdmin()
{
    auto client = m_client;
    const PostgrestQuery query = client->rpc(QStringLiteral("is_admin"));
    QCoro::Task<Json> run = query.execute();
    const Json answer = co_await std::move(run);
    if (!answer.is_boolean())
        throw AdminAnswerError("is_admin did not answer a boolean");
    co_return answer.get<bool>();
}

QCoro::Task<AdminRemoteDataSource::Rows> AdminRemoteDataSource::callList(QString function, Json params)
{
    auto client = m_client;
    const PostgrestQuery query = client->rpc(function, std::move(params));
    QCoro::Task<Json> run = query.execute();
    Json answer = co_await std::move(run);
    if (!answer.is_array())
        throw AdminAnswerError(function.toStdString() + " did not answer a list");
    // Moved out of the answer, not copied.
    Rows rows;
    rows.reserve(qsizetype(answer.size()));
    for (Json &row : answer)
        rows.append(std::move(row));
    co_return rows;
}

QCoro::Task<AdminRemoteDataSource::Rows> AdminRemoteDataSource::listLabs()
{
    return callList(QStringLiteral("admin_list_labs"), Json::object());
}

QCoro::Task<AdminRemoteDataSource::Rows> AdminRemoteDataSource::getLabAuditLogs(QString ownerId)
{
    return callList(QStringLiteral("admin_get_lab_audit_logs"), Json {{"p_owner_id", ownerId.toStdString()}});
}

QCoro::Task<AdminRemoteDataSource::Rows> AdminRemoteDataSource::getLabNotifications(QString ownerId)
{
    return callList(QStringLiteral("admin_get_lab_notifications"), Json {{"p_owner_id", ownerId.toStdString()}});
}

QCoro::Task<> AdminRemoteDataSource::setSmsEnabled(bool enabled, QString ownerId)
{
    auto client = m_client;
    const PostgrestQuery query = client->rpc(
        QStringLiteral("admin_set_sms_enabled"), Json {{"p_owner_id", ownerId.toStdString()}, {"p_enabled", enabled}});
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run); // the answer carries nothing
}

QCoro::Task<bool> AdminRepositoryImpl::isCurrentUserAdmin()
{
    return callKeepingAlive(m_source, &AdminRemoteDataSource::isCurrentUserAdmin);
}

QCoro::Task<QList<AdminLabSummary>> AdminRepositoryImpl::listLabs()
{
    auto source = m_source;
    try {
        QCoro::Task<AdminRemoteDataSource::Rows> run = source->listLabs();
        AdminRemoteDataSource::Rows rows = co_await std::move(run);
        QCoro::Task<QList<AdminLabSummary>> reading = readRows(std::move(rows), &adminLabFromRow);
        co_return co_await std::move(reading);
    } catch (...) { }
    throw AdminFailure(QStringLiteral("Unable to load labs right now. Please try again."));
}

QCoro::Task<QList<AuditLogEntry>> AdminRepositoryImpl::getLabAuditLogs(QString ownerId)
{
    auto source = m_source;
    try {
        QCoro::Task<AdminRemoteDataSource::Rows> run = source->getLabAuditLogs(ownerId);
        AdminRemoteDataSource::Rows rows = co_await std::move(run);
        QCoro::Task<QList<AuditLogEntry>> reading = readRows(std::move(rows), &adminAuditEntryFromRow);
        co_return co_await std::move(reading);
    } catch (...) { }
    throw AdminFailure(QStringLiteral("Unable to load this lab's audit log right now."));
}

QCoro::Task<QList<AdminNotificationRecord>> AdminRepositoryImpl::getLabNotifications(QString ownerId)
{
    auto source = m_source;
    try {
        QCoro::Task<AdminRemoteDataSource::Rows> run = source->getLabNotifications(ownerId);
        AdminRemoteDataSource::Rows rows = co_await std::move(run);
        QCoro::Task<QList<AdminNotificationRecord>> reading = readRows(std::move(rows), &adminNotificationFromRow);
        co_return co_await std::move(reading);
    } catch (...) { }
    throw AdminFailure(QStringLiteral("Unable to load this lab's notification history right now."));
}

QCoro::Task<> AdminRepositoryImpl::setSmsEnabled(bool enabled, QString ownerId)
{
    auto source = m_source;
    try {
        QCoro::Task<> run = source->setSmsEnabled(enabled, ownerId);
        co_await std::move(run);
        co_return;
    } catch (...) { }
    throw AdminFailure(QStringLiteral("Unable to update SMS settings right now. Please try again."));
}

} // namespace quorvel

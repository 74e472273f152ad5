#include "features/notifications/data/notification_remote_data_source.h"

#include "core/utils/date_time.h"

namespace quorvel {

namespace {

Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

NotificationRemoteDataSource::NotificationRemoteDataSource(std::shared_ptr<BackendClient> client)
    // The table has no updated_at: sent_at and the status say what changed.
    : m_table(std::move(client), {QStringLiteral("notifications"), QStringLiteral("created_at"), false, false})
{ }

QCoro::Task<Json> NotificationRemoteDataSource::insertPendingNotification(PendingNotification notification)
{
    Json row = Json::object();
    row["patient_id"] = textOrNull(notification.patientId);
    row["report_id"] = textOrNull(notification.reportId);
    row["channel"] = notificationChannelText(notification.channel);
    row["notification_type"] = notificationTypeText(notification.type);
    row["status"] = notificationStatusText(NotificationStatus::pending);
    row["recipient_phone"] = notification.phone;
    row["message"] = textOrNull(notification.message);
    return m_table.insert(std::move(row));
}

QCoro::Task<Json> NotificationRemoteDataSource::markSent(QString id, std::optional<QString> providerMessageId)
{
    Json row = Json::object();
    row["status"] = notificationStatusText(NotificationStatus::sent);
    row["provider_message_id"] = textOrNull(providerMessageId);
    row["sent_at"] = toIsoUtc(m_table.client()->clock().now());
    return m_table.update(std::move(id), std::move(row));
}

QCoro::Task<Json> NotificationRemoteDataSource::markFailed(QString id, QString error)
{
    Json row = Json::object();
    row["status"] = notificationStatusText(NotificationStatus::failed);
    row["error_message"] = error;
    return m_table.update(std::move(id), std::move(row));
}

} // namespace quorvel

#include "features/notifications/data/notification_repository_impl.h"

#include "core/backend/repository_failures.h"
#include "core/utils/row_fields.h"
#include "features/notifications/data/notification_diagnostics.h"

namespace quorvel {

NotificationRepositoryImpl::NotificationRepositoryImpl(std::shared_ptr<NotificationRemoteDataSource> remote,
    std::shared_ptr<SmsProvider> sms, std::shared_ptr<WhatsAppProvider> whatsApp)
    : m_remote(std::move(remote))
    , m_sms(std::move(sms))
    , m_whatsApp(std::move(whatsApp))
{ }

QCoro::Task<NotificationRecord> NotificationRepositoryImpl::sendPatientRegistrationSms(PatientRegistrationSms message)
{
    return sendSms(NotificationType::patientRegistration, std::move(message.patientId), std::move(message.phoneNumber),
        NotificationMessageBuilder::patientRegistration(
            message.labName, message.patientDisplayId, message.patientName, message.selectedTests));
}

QCoro::Task<NotificationRecord> NotificationRepositoryImpl::sendReportReadySms(ReportReadySms message)
{
    return sendSms(NotificationType::reportReady, std::move(message.patientId), std::move(message.phoneNumber),
        NotificationMessageBuilder::reportReady(message.labName, message.patientDisplayId, message.patientName));
}

QCoro::Task<NotificationRecord> NotificationRepositoryImpl::sendSms(
    NotificationType type, std::optional<QString> patientId, QString phoneNumber, QString message)
{
    PendingNotification pending {
        NotificationChannel::sms, type, std::move(patientId), std::nullopt, phoneNumber, message};
    QCoro::Task<QString> recording = recordPending(std::move(pending));
    const QString id = co_await std::move(recording);
    QCoro::Task<ProviderSendResult> sending = m_sms->sendSms(std::move(phoneNumber), std::move(message));
    ProviderSendResult result = co_await std::move(sending);
    QCoro::Task<NotificationRecord> finalizing = finalizeAttempt(id, std::move(result));
    co_return co_await std::move(finalizing);
}

QCoro::Task<NotificationRecord> NotificationRepositoryImpl::sendWhatsAppReport(WhatsAppReport message)
{
    PendingNotification pending {NotificationChannel::whatsapp, NotificationType::whatsappReport, std::nullopt,
        message.reportId, message.phoneNumber, message.caption};
    QCoro::Task<QString> recording = recordPending(std::move(pending));
    const QString id = co_await std::move(recording);
    QCoro::Task<ProviderSendResult> sending = m_whatsApp->sendDocument(std::move(message.phoneNumber),
        std::move(message.pdfBytes), std::move(message.fileName), std::move(message.caption));
    ProviderSendResult result = co_await std::move(sending);
    QCoro::Task<NotificationRecord> finalizing = finalizeAttempt(id, std::move(result));
    co_return co_await std::move(finalizing);
}

namespace {

QCoro::Task<QString> insertedId(std::shared_ptr<NotificationRemoteDataSource> remote, PendingNotification notification)
{
    QCoro::Task<Json> inserting = remote->insertPendingNotification(std::move(notification));
    const Json row = co_await std::move(inserting);
    co_return row_fields::text(row, "id");
}

} // namespace

QCoro::Task<QString> NotificationRepositoryImpl::recordPending(PendingNotification notification)
{
    return guardRepository<NotificationFailure>(insertedId(m_remote, std::move(notification)),
        {"NotificationRepositoryImpl", "recordPending"}, notification_failure::kRecord, true);
}

QCoro::Task<NotificationRecord> NotificationRepositoryImpl::finalizeAttempt(QString id, ProviderSendResult result)
{
    try {
        QCoro::Task<Json> marking = result.success
            ? m_remote->markSent(id, result.providerMessageId)
            : m_remote->markFailed(id, result.error.value_or(notification_failure::kUnknownError));
        const Json row = co_await std::move(marking);
        co_return notificationFromRow(row);
    } catch (...) {
        notification_diagnostics::log(QStringLiteral("NotificationRepositoryImpl: notification %1 stays Pending: "
                                                     "marking it %2 failed")
                                          .arg(id, result.success ? QStringLiteral("Sent") : QStringLiteral("Failed")),
            std::current_exception());
    }
    co_return NotificationRecord {
        result.success ? NotificationStatus::sent : NotificationStatus::failed, std::move(result.error)};
}

NotificationRecord NotificationRepositoryImpl::notificationFromRow(const Json &row)
{
    using namespace row_fields;
    if (!row.is_object())
        throw std::runtime_error("a notification row is not an object");
    for (const char *key : {"id", "channel", "notification_type", "recipient_phone"})
        text(row, key);
    for (const char *key : {"message", "provider_message_id"})
        textOrNone(row, key);
    time(row, "created_at");
    if (const auto sentAt = row.find("sent_at"); sentAt != row.end() && !sentAt->is_null())
        time(row, "sent_at");
    return {notificationStatusFromText(text(row, "status")), textOrNone(row, "error_message")};
}

QCoro::Task<NotificationRecord> NoopNotificationRepository::sendPatientRegistrationSms(PatientRegistrationSms)
{
    co_return offlineRecord();
}

QCoro::Task<NotificationRecord> NoopNotificationRepository::sendReportReadySms(ReportReadySms)
{
    co_return offlineRecord();
}

QCoro::Task<NotificationRecord> NoopNotificationRepository::sendWhatsAppReport(WhatsAppReport)
{
    co_return offlineRecord();
}

NotificationRecord NoopNotificationRepository::offlineRecord()
{
    return {NotificationStatus::failed, notification_failure::kOfflineMode};
}

} // namespace quorvel

#pragma once

#include "features/notifications/data/message_providers.h"
#include "features/notifications/data/notification_remote_data_source.h"
#include "features/notifications/domain/notification_repository.h"

namespace quorvel {

// Online: every attempt is recorded as a Pending row first, then handed to the service, then
// marked Sent or Failed. When recording fails nothing is sent; when marking fails the caller
// still learns what the service said, and the row stays Pending.
class NotificationRepositoryImpl final : public NotificationRepository
{
public:
    NotificationRepositoryImpl(std::shared_ptr<NotificationRemoteDataSource> remote, std::shared_ptr<SmsProvider> sms,
        std::shared_ptr<WhatsAppProvider> whatsApp);

    QCoro::Task<NotificationRecord> sendPatientRegistrationSms(PatientRegistrationSms message) override;
    QCoro::Task<NotificationRecord> sendReportReadySms(ReportReadySms message) override;
    QCoro::Task<NotificationRecord> sendWhatsAppReport(WhatsAppReport message) override;

    // The record of a stored row; throws when the row lacks a column the record is built from
    // or holds one of the wrong kind.
    static NotificationRecord notificationFromRow(const Json &row);

private:
    QCoro::Task<NotificationRecord> sendSms(
        NotificationType type, std::optional<QString> patientId, QString phoneNumber, QString message);
    // The new row's id; fails only with a NotificationFailure.
    QCoro::Task<QString> recordPending(PendingNotification notification);
    QCoro::Task<NotificationRecord> finalizeAttempt(QString id, ProviderSendResult result);

    std::shared_ptr<NotificationRemoteDataSource> m_remote;
    std::shared_ptr<SmsProvider> m_sms;
    std::shared_ptr<WhatsAppProvider> m_whatsApp;
};

// Offline: nothing is recorded or sent; every send answers at once with a failed record.
class NoopNotificationRepository final : public NotificationRepository
{
public:
    QCoro::Task<NotificationRecord> sendPatientRegistrationSms(PatientRegistrationSms message) override;
    QCoro::Task<NotificationRecord> sendReportReadySms(ReportReadySms message) override;
    QCoro::Task<NotificationRecord> sendWhatsAppReport(WhatsAppReport message) override;

    static NotificationRecord offlineRecord();
};

} // namespace quorvel

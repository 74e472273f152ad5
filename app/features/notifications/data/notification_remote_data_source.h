#pragma once

#include "core/backend/remote_owned_table.h"
#include "features/notifications/domain/notification.h"

namespace quorvel {

// One attempt to message a patient, as it is recorded before anything is sent.
struct PendingNotification
{
    NotificationChannel channel = NotificationChannel::sms;
    NotificationType type = NotificationType::patientRegistration;
    std::optional<QString> patientId;
    std::optional<QString> reportId;
    QString phone; // as given: the record shows what the message was sent to
    std::optional<QString> message;
};

// The signed-in lab's rows of notifications. Every operation fails with NoActiveSessionError,
// before any request, while nobody is signed in.
class NotificationRemoteDataSource
{
public:
    explicit NotificationRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~NotificationRemoteDataSource() = default;

    // A Pending row of the user; the inserted row comes back.
    virtual QCoro::Task<Json> insertPendingNotification(PendingNotification notification);
    // Sent, with the service's message id and the time (UTC) of sending; the updated row.
    virtual QCoro::Task<Json> markSent(QString id, std::optional<QString> providerMessageId);
    // Failed, with the reason; the updated row.
    virtual QCoro::Task<Json> markFailed(QString id, QString error);
    QString requireUserId() const { return m_table.requireUserId(); }

private:
    RemoteOwnedTable m_table;
};

} // namespace quorvel

#pragma once

#include "core/utils/errors.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

enum class NotificationChannel { sms, whatsapp };
enum class NotificationType { patientRegistration, reportReady, whatsappReport };
enum class NotificationStatus { pending, sent, failed };

// The texts the backend stores: "sms", "whatsapp".
QString notificationChannelText(NotificationChannel channel);
// "patient_registration", "report_ready", "whatsapp_report".
QString notificationTypeText(NotificationType type);
// "Pending", "Sent", "Failed".
QString notificationStatusText(NotificationStatus status);
// Exactly "Sent" or "Failed"; any other text is pending.
NotificationStatus notificationStatusFromText(const QString &text);

// The outcome of one message to a patient, as its sender learns it.
struct NotificationRecord
{
    NotificationStatus status = NotificationStatus::pending;
    std::optional<QString> errorMessage;

    bool operator==(const NotificationRecord &) const = default;
};

// What the SMS or WhatsApp service made of one message.
struct ProviderSendResult
{
    bool success = false;
    std::optional<QString> providerMessageId;
    std::optional<QString> error;

    bool operator==(const ProviderSendResult &) const = default;
};

class NotificationFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace notification_failure {
inline const QString kRecord = QStringLiteral("Unable to record this notification right now.");
// The record every send returns offline.
inline const QString kOfflineMode
    = QStringLiteral("SMS/WhatsApp delivery requires Online Mode — not available in Offline Mode.");
inline const QString kUnknownError = QStringLiteral("Unknown error");
} // namespace notification_failure

// The texts of the patient messages: lines joined by "\n", none at the end.
class NotificationMessageBuilder
{
public:
    // The tests line reads "N/A" when there are none.
    static QString patientRegistration(
        const QString &labName, const QString &patientDisplayId, const QString &patientName, const QStringList &tests);
    static QString reportReady(const QString &labName, const QString &patientDisplayId, const QString &patientName);
};

} // namespace quorvel

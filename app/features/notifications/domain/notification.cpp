#include "features/notifications/domain/notification.h"

namespace quorvel {

QString notificationChannelText(NotificationChannel channel)
{
    switch (channel) {
    case NotificationChannel::sms:
        return QStringLiteral("sms");
    case NotificationChannel::whatsapp:
        return QStringLiteral("whatsapp");
    }
    return {};
}

QString notificationTypeText(NotificationType type)
{
    switch (type) {
    case NotificationType::patientRegistration:
        return QStringLiteral("patient_registration");
    case NotificationType::reportReady:
        return QStringLiteral("report_ready");
    case NotificationType::whatsappReport:
        return QStringLiteral("whatsapp_report");
    }
    return {};
}

QString notificationStatusText(NotificationStatus status)
{
    switch (status) {
    case NotificationStatus::pending:
        return QStringLiteral("Pending");
    case NotificationStatus::sent:
        return QStringLiteral("Sent");
    case NotificationStatus::failed:
        return QStringLiteral("Failed");
    }
    return {};
}

NotificationStatus notificationStatusFromText(const QString &text)
{
    if (text == QLatin1String("Sent"))
        return NotificationStatus::sent;
    if (text == QLatin1String("Failed"))
        return NotificationStatus::failed;
    return NotificationStatus::pending;
}

QString NotificationMessageBuilder::patientRegistration(
    const QString &labName, const QString &patientDisplayId, const QString &patientName, const QStringList &tests)
{
    return QStringList {
        QStringLiteral("Hello ") + patientName + QLatin1Char(','),
        QStringLiteral("Your registration at ") + labName + QStringLiteral(" has been completed successfully."),
        QStringLiteral("Patient ID: ") + patientDisplayId,
        QStringLiteral("Tests: ") + (tests.isEmpty() ? QStringLiteral("N/A") : tests.join(QStringLiteral(", "))),
        QStringLiteral("Thank you for choosing ") + labName + QLatin1Char('.'),
    }
        .join(QLatin1Char('\n'));
}

QString NotificationMessageBuilder::reportReady(
    const QString &labName, const QString &patientDisplayId, const QString &patientName)
{
    return QStringList {
        QStringLiteral("Hello ") + patientName + QLatin1Char(','),
        QStringLiteral("Your laboratory report is ready."),
        QStringLiteral("Please visit ") + labName + QStringLiteral(" to collect your report."),
        QStringLiteral("Patient ID: ") + patientDisplayId,
    }
        .join(QLatin1Char('\n'));
}

} // namespace quorvel

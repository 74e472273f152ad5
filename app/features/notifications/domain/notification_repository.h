#pragma once

#include "core/async/keep_alive.h"
#include "features/notifications/domain/notification.h"

#include <QByteArray>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct PatientRegistrationSms
{
    QString labName;
    QString patientDisplayId;
    std::optional<QString> patientId;
    QString patientName;
    QString phoneNumber;
    QStringList selectedTests;
};

struct ReportReadySms
{
    QString labName;
    QString patientDisplayId;
    std::optional<QString> patientId;
    QString patientName;
    QString phoneNumber;
    std::optional<QString> reportId; // not recorded: the message names the patient, not a report
};

struct WhatsAppReport
{
    std::optional<QString> caption;
    QString fileName;
    std::optional<QString> patientId; // not recorded: the row names the report
    QByteArray pdfBytes;
    QString phoneNumber;
    std::optional<QString> reportId;
};

// Sends patient messages in one data mode. Delivery problems come back inside the record; an
// operation fails (with a NotificationFailure) only when the attempt could not be recorded, and
// then nothing was sent.
class NotificationRepository
{
public:
    virtual ~NotificationRepository() = default;
    virtual QCoro::Task<NotificationRecord> sendPatientRegistrationSms(PatientRegistrationSms message) = 0;
    virtual QCoro::Task<NotificationRecord> sendReportReadySms(ReportReadySms message) = 0;
    virtual QCoro::Task<NotificationRecord> sendWhatsAppReport(WhatsAppReport message) = 0;
};

class SendPatientRegistrationSmsUseCase
{
public:
    explicit SendPatientRegistrationSmsUseCase(std::shared_ptr<NotificationRepository> r)
        : m_repository(std::move(r))
    { }
    QCoro::Task<NotificationRecord> operator()(PatientRegistrationSms message)
    {
        return callKeepingAlive(m_repository, &NotificationRepository::sendPatientRegistrationSms, std::move(message));
    }

private:
    std::shared_ptr<NotificationRepository> m_repository;
};

class SendReportReadySmsUseCase
{
public:
    explicit SendReportReadySmsUseCase(std::shared_ptr<NotificationRepository> r)
        : m_repository(std::move(r))
    { }
    QCoro::Task<NotificationRecord> operator()(ReportReadySms message)
    {
        return callKeepingAlive(m_repository, &NotificationRepository::sendReportReadySms, std::move(message));
    }

private:
    std::shared_ptr<NotificationRepository> m_repository;
};

class SendWhatsAppReportUseCase
{
public:
    explicit SendWhatsAppReportUseCase(std::shared_ptr<NotificationRepository> r)
        : m_repository(std::move(r))
    { }
    QCoro::Task<NotificationRecord> operator()(WhatsAppReport message)
    {
        return callKeepingAlive(m_repository, &NotificationRepository::sendWhatsAppReport, std::move(message));
    }

private:
    std::shared_ptr<NotificationRepository> m_repository;
};

} // namespace quorvel

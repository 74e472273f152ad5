#pragma once

// The SMS and WhatsApp services as the notifications see them. A provider never fails: every
// problem, the service's or the way to it, becomes an unsuccessful result with a sentence.

#include "features/notifications/domain/notification.h"

#include <QByteArray>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

class BackendClient;

class SmsProvider
{
public:
    virtual ~SmsProvider() = default;
    virtual QCoro::Task<ProviderSendResult> sendSms(QString phoneNumber, QString message) = 0;
};

class WhatsAppProvider
{
public:
    virtual ~WhatsAppProvider() = default;
    virtual QCoro::Task<ProviderSendResult> sendDocument(
        QString phoneNumber, QByteArray pdfBytes, QString fileName, std::optional<QString> caption)
        = 0;
};

// The backend's server function "send-sms".
class EdgeFunctionSmsProvider final : public SmsProvider
{
public:
    static constexpr const char *kFunction = "send-sms";
    static inline const QString kNotConfigured = QStringLiteral("SMS provider is not configured yet.");
    static inline const QString kUnreachable
        = QStringLiteral("Unable to reach the SMS service. It may not be deployed or configured yet.");

    explicit EdgeFunctionSmsProvider(std::shared_ptr<BackendClient> client);
    QCoro::Task<ProviderSendResult> sendSms(QString phoneNumber, QString message) override;

private:
    std::shared_ptr<BackendClient> m_client;
};

// The backend's server function "send-whatsapp-report"; the PDF goes as standard base64.
class EdgeFunctionWhatsAppProvider final : public WhatsAppProvider
{
public:
    static constexpr const char *kFunction = "send-whatsapp-report";
    static inline const QString kNotConfigured = QStringLiteral("WhatsApp provider is not configured yet.");
    static inline const QString kUnreachable
        = QStringLiteral("Unable to reach the WhatsApp service. It may not be deployed or configured yet.");

    explicit EdgeFunctionWhatsAppProvider(std::shared_ptr<BackendClient> client);
    QCoro::Task<ProviderSendResult> sendDocument(
        QString phoneNumber, QByteArray pdfBytes, QString fileName, std::optional<QString> caption) override;

private:
    std::shared_ptr<BackendClient> m_client;
};

} // namespace quorvel

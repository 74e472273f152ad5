#include "features/notifications/data/message_providers.h"

#include "core/backend/backend_client.h"
#include "features/notifications/data/notification_diagnostics.h"

namespace quorvel {

namespace {

// Only a map whose success is true is a delivery; otherwise the reply's own error, when it
// gives one, says why.
ProviderSendResult resultOf(const Json &reply, const QString &notConfigured)
{
    if (reply.is_object()) {
        const auto success = reply.find("success");
        if (success != reply.end() && success->is_boolean() && success->get<bool>()) {
            const QString id = jsonString(reply, "providerMessageId");
            return {true, id.isEmpty() ? std::nullopt : std::optional<QString>(id), std::nullopt};
        }
    }
    const QString error = jsonString(reply, "error");
    return {false, std::nullopt, error.isEmpty() ? notConfigured : error};
}

QCoro::Task<ProviderSendResult> invokeMessageFunction(
    std::shared_ptr<BackendClient> client, QString function, Json body, QString notConfigured, QString unreachable)
{
    try {
        const FunctionsClient functions = client->functions();
        QCoro::Task<FunctionResponse> call = functions.invoke(function, std::move(body));
        const FunctionResponse response = co_await std::move(call);
        co_return resultOf(response.data, notConfigured);
    } catch (...) {
        notification_diagnostics::log(function + QStringLiteral(": no usable answer"), std::current_exception());
    }
    co_return ProviderSendResult {false, std::nullopt, unreachable};
}

} // namespace

EdgeFunctionSmsProvider::EdgeFunctionSmsProvider(std::shared_ptr<BackendClient> client)
    : m_client(std::move(client))
{ }

QCoro::Task<ProviderSendResult> EdgeFunctionSmsProvider::sendSms(QString phoneNumber, QString message)
{
    Json body = Json::object();
    body["to"] = phoneNumber;
    body["message"] = message;
    return invokeMessageFunction(
        m_client, QString::fromLatin1(kFunction), std::move(body), kNotConfigured, kUnreachable);
}

EdgeFunctionWhatsAppProvider::EdgeFunctionWhatsAppProvider(std::shared_ptr<BackendClient> client)
    : m_client(std::move(client))
{ }

QCoro::Task<ProviderSendResult> EdgeFunctionWhatsAppProvider::sendDocument(
    QString phoneNumber, QByteArray pdfBytes, QString fileName, std::optional<QString> caption)
{
    Json body = Json::object();
    body["to"] = phoneNumber;
    body["fileName"] = fileName;
    body["caption"] = caption ? Json(*caption) : Json(nullptr);
    body["documentBase64"] = QString::fromLatin1(pdfBytes.toBase64());
    return invokeMessageFunction(
        m_client, QString::fromLatin1(kFunction), std::move(body), kNotConfigured, kUnreachable);
}

} // namespace quorvel

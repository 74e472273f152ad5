#include "core/backend/functions_client.h"

#include "core/backend/backend_client.h"

#include <stdexcept>

namespace quorvel {

namespace {

Json answerData(const HttpResponse &response)
{
    if (response.body.isEmpty())
        return Json();
    const QByteArray type = response.header("Content-Type").toLower();
    if (type.contains("json"))
        return parseAnswerBody(response);
    return Json(QString::fromUtf8(response.body));
}

} // namespace

QCoro::Task<FunctionResponse> FunctionsClient::invoke(const QString &name, Json body, InvokeOptions options) const
{
    if (!isSafeIdentifier(name, true))
        throw std::invalid_argument("a server function name must be a plain identifier");
    HttpRequest request;
    request.method = "POST";
    request.url = m_client->endpoint(QStringLiteral("/functions/v1/") + name);
    request.setHeader("Content-Type", "application/json");
    for (const auto &[header, value] : options.headers)
        request.setHeader(header, value);
    request.body = dumpJson(body).toUtf8();
    request.timeout = options.timeout.value_or(std::chrono::milliseconds(0));

    return [](std::shared_ptr<BackendClient> client, HttpRequest request) -> QCoro::Task<FunctionResponse> {
        const HttpResponse response = co_await client->send(std::move(request));
        if (!response.isSuccess()) {
            Json details;
            try {
                details = answerData(response);
            } catch (const BackendError &) {
                details = Json(QString::fromUtf8(response.body.left(2000)));
            }
            QString message = jsonString(details, "error");
            if (message.isEmpty())
                message = jsonString(details, "message");
            if (message.isEmpty())
                message = QStringLiteral("Edge Function returned a non-2xx status code");
            throw FunctionsError(message, response.status, std::move(details));
        }
        co_return FunctionResponse {response.status, answerData(response)};
    }(m_client, std::move(request));
}

} // namespace quorvel

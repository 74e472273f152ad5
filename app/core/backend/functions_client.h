#pragma once

// Server functions (/functions/v1/<name>): a POST of a JSON body, answered with JSON (or text).

#include "core/backend/http_transport.h"
#include "core/utils/json.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class BackendClient;

struct FunctionResponse
{
    int status = 0;
    Json data; // the JSON answer, or the text answer as a JSON string, or null when empty
};

struct InvokeOptions
{
    HttpHeaders headers;
    std::optional<std::chrono::milliseconds> timeout;
};

class FunctionsClient
{
public:
    explicit FunctionsClient(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }

    // Non-2xx answers raise FunctionsError carrying the status and the answer.
    QCoro::Task<FunctionResponse> invoke(
        const QString &name, Json body = Json::object(), InvokeOptions options = {}) const;

private:
    std::shared_ptr<BackendClient> m_client;
};

} // namespace quorvel

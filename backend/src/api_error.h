#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::backend {

using OrderedJson = nlohmann::ordered_json;

// The text of a JSON answer. An answer may echo request text that is not UTF-8; its bad bytes are
// written as U+FFFD, since a refusal must never fail to be written.
inline std::string answerText(const OrderedJson &body)
{
    return body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// A request refused with a given status and body, in the error format of the service that refuses
// it (REST, auth, storage or functions). Thrown inside handlers and turned into the response.
class ApiError : public std::runtime_error
{
public:
    ApiError(int status, OrderedJson body, std::vector<std::pair<std::string, std::string>> headers = {})
        : std::runtime_error(answerText(body))
        , m_status(status)
        , m_body(std::move(body))
        , m_headers(std::move(headers))
    { }

    int status() const { return m_status; }
    const OrderedJson &body() const { return m_body; }
    const std::vector<std::pair<std::string, std::string>> &headers() const { return m_headers; }

private:
    int m_status;
    OrderedJson m_body;
    std::vector<std::pair<std::string, std::string>> m_headers;
};

// {code, details, hint, message}, the REST layer's error body.
inline ApiError restError(int status, const std::string &code, const std::string &message,
    const OrderedJson &details = nullptr, const OrderedJson &hint = nullptr)
{
    return ApiError(status, OrderedJson {{"code", code}, {"details", details}, {"hint", hint}, {"message", message}});
}

} // namespace quorvel::backend

#pragma once

#include "api_error.h"
#include "outside_json.h"

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::backend {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// %XX decoding; '+' becomes a space as in form-encoded query strings. Invalid escapes stay as they are.
std::string urlDecode(std::string_view text, bool plusAsSpace);
std::string urlEncode(std::string_view text);
// The query string of the request target, in order, decoded.
QueryParams parseQueryString(std::string_view target);
std::optional<std::string> queryValue(const QueryParams &params, std::string_view key);

void sendJson(httplib::Response &res, int status, const std::string &body,
    const std::string &contentType = "application/json; charset=utf-8");
// The same, taking the body over rather than copying it (an answer may be megabytes).
void sendJson(httplib::Response &res, int status, std::string &&body,
    const std::string &contentType = "application/json; charset=utf-8");
void sendJson(httplib::Response &res, int status, const OrderedJson &body);
void sendError(httplib::Response &res, const ApiError &error);
void sendNoContent(httplib::Response &res, int status = 204);

std::string lowerCopy(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string trimCopy(std::string_view text);

// "Bearer <token>" -> token; nullopt when the header is absent or uses another scheme.
std::optional<std::string> bearerToken(const httplib::Request &req);

std::int64_t nowEpochSeconds();

} // namespace quorvel::backend

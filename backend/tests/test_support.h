#pragma once

// Helpers shared by the backend tests: REST calls as a user and a lab seeded with one row in every
// table, made through the API itself.

#include "backend_fixture.h"
#include "http_util.h"
#include "loopback_sockets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

// Set when the tests run under AddressSanitizer or ThreadSanitizer, whose allocator is their own:
// glibc's counts do not see its blocks and it gives memory back on its own terms (ASan keeps freed
// memory in quarantine), so checks of resident or allocated memory cannot hold there, and the
// counting malloc (held_memory.cpp) is left out: it would stand in for the sanitizer's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEL_OWN_ALLOCATOR 1
#endif
#endif

namespace quorvel::backend::tests {

using nlohmann::json;
using testing::BackendFixture;
using testing::firstLineStatus;
using testing::HttpHeaders;
using testing::HttpResult;
using testing::sendAll;
using testing::SocketsClosed;
using testing::TestUser;
using testing::unreadBytes;

inline BackendFixture &backend()
{
    return BackendFixture::instance();
}

inline const char *kSingleObject = "application/vnd.pgrst.object+json";

// Percent-encodes a filter value for a query string.
inline std::string enc(const std::string &value)
{
    return urlEncode(value);
}

inline HttpResult restGet(const TestUser &user, const std::string &query, const HttpHeaders &headers = {})
{
    return backend().request("GET", "/rest/v1/" + query, {}, user.accessToken, headers);
}

inline HttpResult restPost(const TestUser &user, const std::string &query, const json &body,
    const std::string &prefer = "return=representation", HttpHeaders headers = {})
{
    if (!prefer.empty())
        headers.emplace_back("Prefer", prefer);
    return backend().request("POST", "/rest/v1/" + query, body.dump(), user.accessToken, headers);
}

inline HttpResult restPatch(const TestUser &user, const std::string &query, const json &body,
    const std::string &prefer = "return=representation", HttpHeaders headers = {})
{
    if (!prefer.empty())
        headers.emplace_back("Prefer", prefer);
    return backend().request("PATCH", "/rest/v1/" + query, body.dump(), user.accessToken, headers);
}

inline HttpResult restDelete(
    const TestUser &user, const std::string &query, const std::string &prefer = "return=representation")
{
    HttpHeaders headers;
    if (!prefer.empty())
        headers.emplace_back("Prefer", prefer);
    return backend().request("DELETE", "/rest/v1/" + query, {}, user.accessToken, headers);
}

inline HttpResult rpc(const TestUser &user, const std::string &function, const json &args = json::object())
{
    return backend().request("POST", "/rest/v1/rpc/" + function, args.dump(), user.accessToken);
}

// Sends every request from its own thread, all released at the same moment; the answers in order.
std::vector<HttpResult> sendTogether(const std::vector<std::function<HttpResult()>> &requests);

// Inserts one row and returns it as stored; fails the test when the insert is refused.
json insertRow(const TestUser &user, const std::string &table, json row);

// A lab with one row in every table of the backend, all owned by `user`.
struct SeededLab
{
    TestUser user;
    std::string doctorId;
    std::string technicianId;
    std::string patientId;
    std::string stockItemId;
    std::string testId;
    std::string testParameterId;
    std::string stockLinkId;
    std::string fullBodyTemplateId;
    std::string reportTemplateId;
    std::string reportId;
    std::string reportResultId;
    std::string invoiceId;
    std::string invoiceItemId;
    std::string paymentId;
    std::string expenseId;
    std::string notificationId;
    std::string auditLogId;
    std::string supportRequestId;
    std::string labId;
};

SeededLab seedLab(const std::string &labName = "Seeded Lab");

// An e-mail address no other test uses.
std::string freshEmail(const std::string &tag);

// One request over a connection made from `localAddress` (any of 127.0.0.0/8), so that a test can
// be clients at several addresses, to the gateway at `port` (0: the shared one), with `headers`
// besides the usual ones; status 0 when no answer came within `timeout`.
HttpResult requestFrom(const std::string &localAddress, const std::string &method, const std::string &path,
    const std::string &body = {}, const std::optional<std::string> &bearer = std::nullopt, int port = 0,
    std::chrono::milliseconds timeout = std::chrono::seconds(10), const HttpHeaders &headers = {});

// A TCP connection from `localAddress` to the gateway at `port` (0: the shared one), with a receive
// window of `receiveWindow` bytes when it is not 0; -1 when it cannot be made.
int connectFrom(const std::string &localAddress, int port = 0, int receiveWindow = 0);

// A lab's Financial Sheet figures for a span, as the program reads them: the span's sums and, beside
// them, its `total_received`.
json spanFigures(const TestUser &user, const std::string &from, const std::string &to);

} // namespace quorvel::backend::tests

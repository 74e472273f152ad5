// What the parsers of a stranger's bytes build, against what the server charges for it: for the
// worst shape of each (a multipart body of empty parts, every list a REST target can make, a JSON
// body, a head waiting for its device's proof), every allocation of the thread that runs it is
// counted, and the most it held at once must fit what its request is charged.

#include "test_support.h"

#include "held_memory.h"

#include "admission.h"
#include "api_error.h"
#include "gateway.h"
#include "http_server.h"
#include "http_util.h"
#include "outside_json.h"
#include "pg_pool.h"
#include "request_head.h"
#include "rest_api.h"
#include "storage_api.h"
#include "storage_multipart.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::backend::tests {
namespace parser_charges {

namespace http = boost::beast::http;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What any request costs the worker that runs it, whatever it sends: checking its access token
// takes OpenSSL's HMAC about 58 KB for a moment. That is bounded by the number of workers, not by
// what clients send, so it is not charged to them.
constexpr std::size_t kWorkerOwn = 64u << 10;

// `item` joined by `separator`, `count` times.
std::string joined(const std::string &item, const std::string &separator, std::size_t count)
{
    std::string out;
    out.reserve(count * (item.size() + separator.size()));
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += separator;
        out += item;
    }
    return out;
}

// As many `item`s as fit in `bytes`.
std::string filling(const std::string &item, const std::string &separator, std::size_t bytes)
{
    return joined(item, separator, (bytes + separator.size()) / (item.size() + separator.size()));
}

// A multipart body at lab-branding's limit (5 MB and 64 KB of framing) made of parts of nothing.
std::string emptyParts(std::size_t limit)
{
    const std::string part = "\r\n\r\n\r\n\r\n--B";
    std::string body = "--B";
    body.reserve(limit);
    while (body.size() + part.size() + 4 <= limit)
        body += part;
    return body + "--\r\n";
}

TEST(ParserCharges, AnUploadHoldsNoMoreThanItsBodyWhateverItsParts)
{
    if (!countsHeldMemory())
        GTEST_SKIP() << "under AddressSanitizer the allocator is the sanitizer's: its blocks are not counted";
    const TestUser user = backend().createUser("Parts Lab");
    StorageApi storage(backend().gateway().context());
    constexpr std::size_t kLimit = 5242880 + (64u << 10);
    const std::string file = "Content-Disposition: form-data; name=\"\"; filename=\"logo.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n";
    const std::string name(1u << 20, 'n');
    struct Case
    {
        const char *name;
        std::string body;
        int status;
    };
    const std::vector<Case> cases {
        {"parts of nothing at the limit", emptyParts(kLimit), 400},
        {"one file at the limit", "--B\r\n" + file + std::string(5242880, 'p') + "\r\n--B--\r\n", 200},
        {"three fields of long names beside the file",
            "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\nx\r\n--B\r\n"
                + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\nx\r\n--B\r\n"
                + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\nx\r\n--B\r\n" + file
                + std::string(1u << 20, 'p') + "\r\n--B--\r\n",
            200},
        {"a file part of a million header lines",
            "--B\r\n" + joined("a:", "\r\n", (kLimit - 300) / 4) + "\r\n" + file + "p\r\n--B--\r\n", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.body.size(), kLimit);
        httplib::Request request;
        request.method = "POST";
        request.path = "/storage/v1/object/lab-branding/" + user.id + "/logo.png";
        request.target = request.path;
        request.set_header("Authorization", "Bearer " + user.accessToken);
        request.set_header("Content-Type", "multipart/form-data; boundary=B");
        request.set_header("x-upsert", "true");
        request.body = c.body;
        httplib::Response response;
        // The body is charged as it arrives; what the upload makes of it is charged beside it, with
        // the answer a change reserves.
        startHeldPeak();
        try {
            storage.handle(request, response, request.path.substr(12));
        } catch (const ApiError &refused) {
            sendError(response, refused);
        }
        const std::size_t held = heldPeak();
        const std::size_t charged
            = (StorageApi::kHeldPerBodyByte - 1) * request.body.size() + BodyAllowance().answerReserve;
        std::cout << c.name << ": " << response.status << ", body " << request.body.size() << " bytes, held " << held
                  << " beside it, charged " << charged << "\n";
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_LE(held, charged + kWorkerOwn);
    }

    // Through the service: refused in storage's shape before a fifth part is built.
    const HttpResult refused = backend().request("POST", "/storage/v1/object/lab-branding/" + user.id + "/logo.png",
        emptyParts(kLimit), user.accessToken, {{"x-upsert", "true"}}, "multipart/form-data; boundary=B");
    EXPECT_EQ(refused.status, 400) << refused.body;
    const json answer = refused.json();
    EXPECT_EQ(answer["statusCode"], "400") << refused.body;
    EXPECT_EQ(answer["code"], "InvalidRequest") << refused.body;
    EXPECT_EQ(answer["message"], "An upload carries one file and at most 3 fields") << refused.body;
}

TEST(ParserCharges, AnUploadOfAFileAndItsFieldsIsStoredAsTheHostedClientSendsIt)
{
    const TestUser user = backend().createUser("Fields Lab");
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'p');
    // cacheControl, metadata and the file, as the hosted protocol's client sends them.
    const std::string body = "--B\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n600\r\n--B\r\n"
                             "Content-Disposition: form-data; name=\"metadata\"\r\n\r\n{}\r\n--B\r\n"
                             "Content-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                             "Content-Type: image/png\r\n\r\n"
        + png + "\r\n--B--\r\n";
    const std::string name = "/storage/v1/object/lab-branding/" + user.id + "/fields.png";
    const HttpResult stored = backend().request(
        "POST", name, body, user.accessToken, {{"x-upsert", "true"}}, "multipart/form-data; boundary=B");
    ASSERT_EQ(stored.status, 200) << stored.body;
    const HttpResult got = backend().request("GET", name, {}, user.accessToken);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, png);
    EXPECT_EQ(got.header("Content-Type"), "image/png");
    EXPECT_EQ(got.header("Cache-Control"), "max-age=600");
}

} // namespace parser_charges
} // namespace quorvel::backend::tests

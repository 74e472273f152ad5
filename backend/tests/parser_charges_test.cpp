// What the parsers of a stranger's bytes build, against what the server charges for it: for the
// worst shape of each (a multipart body of empty parts, every list a REST target can make, a JSON
// body, a head waiting for its device's proof), every allocation of the thread that runs it is
// counted, and the most it held at once must fit what its request is charged.

#include "test_support.h"

#include "held_memory.h"

#include "admission.h"
#include "api_error.h"
#include "body_allowance.h"
#include "functions_api.h"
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

// Values of three letters and digits, each once, within `bytes`: the most distinct values a list's
// bytes carry, each kept apart from the others.
std::string distinctValues(std::size_t bytes)
{
    static constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (std::size_t i = 0; out.size() + 4 <= bytes; ++i)
        out += std::string(out.empty() ? "" : ",") + kDigits[i / 1296 % 36] + kDigits[i / 36 % 36] + kDigits[i % 36];
    return out;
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
        GTEST_SKIP() << "under a sanitizer the allocator is the sanitizer's: its blocks are not counted";
    const TestUser user = backend().createUser("Parts Lab");
    StorageApi storage(backend().gateway().context());
    constexpr std::size_t kLimit = 5242880 + (64u << 10);
    const std::string file = "Content-Disposition: form-data; name=\"\"; filename=\"logo.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n";
    // As long as a part's head lets a name be.
    const std::string name(kMostPartHeadBytes - 64, 'n');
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
        {"a file part of a million header lines, past the bound of a head",
            "--B\r\n" + joined("a:", "\r\n", (kLimit - 300) / 4) + "\r\n" + file + "p\r\n--B--\r\n", 400},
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

// A message function's body is read, its message taken from it with the body kept as the message's
// payload, and the provider writes its own request from both: three forms of the text at once.
TEST(ParserCharges, AMessageFunctionsBodyIsChargedWhatItsReadingAndItsMessageHold)
{
    if (!countsHeldMemory())
        GTEST_SKIP() << "under a sanitizer the allocator is the sanitizer's: its blocks are not counted";
    const SeededLab lab = seedLab("Message Lab");
    FunctionsApi functions(backend().gateway().context());
    constexpr std::size_t kLimit = 256u << 10;
    struct Case
    {
        const char *name;
        std::string function;
        std::string head; // the members the function needs, before the filling
        std::string item;
        int status; // a body whose parse would hold more than its allowance is refused (413) as it is read
    };
    const std::string support = "{\"requestId\":\"" + lab.supportRequestId + "\",\"message\":\"Help\",\"x\":[";
    const std::string sms = "{\"to\":\"+15550113\",\"message\":\"Hi\",\"x\":[";
    const std::vector<Case> cases {
        {"support request of short strings", "send-support-notification", support, "\"abcdefgh\"", 200},
        {"support request of zeros", "send-support-notification", support, "0", 413},
        {"support request of one-member objects", "send-support-notification", support, "{\"a\":0}", 413},
        {"SMS of short strings", "send-sms", sms, "\"abcdefgh\"", 200},
        {"SMS of zeros", "send-sms", sms, "0", 413},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Request request;
        request.method = "POST";
        request.path = "/functions/v1/" + c.function;
        request.target = request.path;
        request.set_header("Authorization", "Bearer " + lab.user.accessToken);
        request.body = c.head + filling(c.item, ",", kLimit - c.head.size() - 2) + "]}";
        ASSERT_LE(request.body.size(), kLimit);
        const BodyAllowance allowance = gatewayBodyAllowance(backend().gateway().context(), request, {});
        ASSERT_GE(allowance.limit, request.body.size());
        httplib::Response response;
        startHeldPeak();
        try {
            functions.handle(request, response, c.function);
        } catch (const ApiError &refused) {
            sendError(response, refused);
        }
        const std::size_t held = heldPeak();
        // The body itself was held before the count began.
        const std::size_t charged = (allowance.heldPerByte - 1) * request.body.size() + allowance.answerReserve;
        std::cout << c.name << ": " << response.status << ", body " << request.body.size() << " bytes, held " << held
                  << " beside it, charged " << charged << "\n";
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_LE(held, charged + kWorkerOwn);
    }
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

// A head as a client sends it, with the service's key and, when given, an access token.
std::string headText(
    const std::string &method, const std::string &target, const std::string &token, const std::string &fields = {})
{
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: a\r\napikey: " + backend().publishableKey() + "\r\n";
    if (!token.empty())
        head += "Authorization: Bearer " + token + "\r\n";
    return head + fields + "\r\n";
}

// The room a head leaves its target and extra fields, of the 64 KiB a head may have.
std::size_t roomFor(const std::string &token)
{
    return (64u << 10) - headText("GET", "", token).size() - 64;
}

struct Holding
{
    std::size_t held = 0;
    std::size_t charged = 0;
    int status = 0;
    std::string answer;
};

// A REST request read as the server reads it (Beast's parse of the head, the copy the handlers
// read) and answered by the REST service on this thread: the most held from the head's first byte
// to the answer made, beside the body, against what the request is charged: its head; its body's
// parse (REST's allowance of a JSON body, as the gateway gives it); the answer a change reserves
// before it runs; and a read's answer, which takes the place of nothing once it is made.
Holding restHolding(const std::string &head, const std::string &body = {})
{
    RestApi rest(backend().gateway().context());
    Holding holding;
    httplib::Request request;
    request.body = body;
    startHeldPeak();
    {
        auto parser = std::make_unique<http::request_parser<http::empty_body>>();
        parser->header_limit(64u << 10);
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code error;
        parser->put(boost::asio::buffer(head), error);
        EXPECT_FALSE(error) << error.message();
        httplib::Request parsed = requestHeadOf(parser->get());
        parsed.body = std::move(request.body);
        httplib::Response response;
        try {
            rest.handle(parsed, response, parsed.path.substr(9));
        } catch (const ApiError &refused) {
            sendError(response, refused);
        } catch (const PgError &failed) {
            sendError(response, restErrorFromPg(failed, true));
        }
        const bool change = !Admission::isRead(parsed.method);
        holding.charged = headCost(parsed) + kJsonBytesPerTextByte * parsed.body.size()
            + std::max(response.body.size() + 1024, change ? BodyAllowance().answerReserve : 0);
        holding.status = response.status;
        holding.answer = response.body.substr(0, 160);
        request.body = std::move(parsed.body);
    }
    holding.held = heldPeak();
    return holding;
}

TEST(ParserCharges, EveryListARestTargetMakesIsChargedWhatItHolds)
{
    if (!countsHeldMemory())
        GTEST_SKIP() << "under a sanitizer the allocator is the sanitizer's: its blocks are not counted";
    const TestUser user = backend().createUser("Lists Lab");
    const std::size_t room = roomFor(user.accessToken);
    // Eight embeds deep, each a sub-select of its own, around as many columns as fit.
    const std::string nestedStart = "doctors(patients(doctors(patients(doctors(patients(doctors(patients(";
    struct Case
    {
        const char *name;
        std::string head;
        std::string body;
    };
    // Each list at its longest, and at a length just past a power of two, where the vectors that
    // hold its items are twice their size.
    const std::vector<Case> cases {
        {"32,489 values of an in list (a 65 KB target)",
            headText("GET", "/rest/v1/patients?full_name=in.(" + joined("a", ",", 32489) + ")", "")},
        {"16,385 values of an in list",
            headText("GET", "/rest/v1/patients?full_name=in.(" + joined("a", ",", 16385) + ")", user.accessToken)},
        {"an in list of 16-byte values",
            headText("GET", "/rest/v1/patients?full_name=in.(" + filling("abcdefghijklmnop", ",", room - 40) + ")",
                user.accessToken)},
        {"an in list of distinct values of three bytes",
            headText("GET", "/rest/v1/patients?full_name=in.(" + distinctValues(room - 40) + ")", user.accessToken)},
        {"an in list in an or tree",
            headText(
                "GET", "/rest/v1/patients?or=(full_name.in.(" + filling("a", ",", room - 40) + "))", user.accessToken)},
        {"an in list on an array column",
            headText("GET", "/rest/v1/patients?selected_tests=in.(" + filling("{a}", ",", room - 60) + ")",
                user.accessToken)},
        {"1,664 columns of a select, each row made in pieces",
            headText("GET", "/rest/v1/patients?select=" + joined("full_name", ",", 1664), user.accessToken)},
        {"1,664 aliased casts of a select, each row made in pieces",
            headText("GET", "/rest/v1/patients?select=" + joined("alias:age::text", ",", 1664), user.accessToken)},
        {"16,385 columns of a select",
            headText("GET", "/rest/v1/patients?select=" + joined("id", ",", 16385), user.accessToken)},
        {"a select of stars filling the head",
            headText("GET", "/rest/v1/patients?select=" + filling("*", ",", room - 30), user.accessToken)},
        {"4,097 embeds of a select",
            headText("GET", "/rest/v1/patients?select=" + joined("doctors()", ",", 4097), user.accessToken)},
        {"a select of the longest relation's embeds",
            headText("GET", "/rest/v1/tests?select=" + filling("test_parameters()", ",", room - 30), user.accessToken)},
        {"embeds eight deep around columns filling the head",
            headText("GET", "/rest/v1/patients?select=" + nestedStart + filling("id", ",", room - 140) + "))))))))",
                user.accessToken)},
        {"8,193 order keys", headText("GET", "/rest/v1/patients?order=" + joined("age", ",", 8193), user.accessToken)},
        {"an order key of thousands of dots",
            headText("GET", "/rest/v1/patients?order=" + filling("a", ".", room - 30), user.accessToken)},
        {"4,097 filters", headText("GET", "/rest/v1/patients?" + joined("age=eq.1", "&", 4097), user.accessToken)},
        {"filters filling the head",
            headText("GET", "/rest/v1/patients?" + filling("age=eq.1", "&", room - 20), user.accessToken)},
        {"a refused filter the answer echoes",
            headText("GET", "/rest/v1/patients?age=zz." + std::string(room - 40, 'x'), user.accessToken)},
        {"a Prefer header of one token repeated",
            headText("GET", "/rest/v1/patients?select=id", user.accessToken,
                "Prefer: " + filling("count=exact", ",", room - 60) + "\r\n")},
        {"a Prefer header of one long token",
            headText("GET", "/rest/v1/patients?select=id", user.accessToken,
                "Prefer: return=" + std::string(room - 60, 'r') + "\r\n")},
        {"a Range header of one long number",
            headText("GET", "/rest/v1/patients?select=id", user.accessToken,
                "Range: 0-" + std::string(room - 60, '9') + "\r\n")},
        {"an Accept header of one long type",
            headText("GET", "/rest/v1/patients?select=id", user.accessToken,
                "Accept: text/" + std::string(room - 60, 'x') + "\r\n")},
        {"an Authorization header of one long token",
            headText("GET", "/rest/v1/patients?select=id", "a." + std::string(room - 80, 'b') + ".c")},
        {"an upsert's columns filling the head",
            headText("POST", "/rest/v1/patients?columns=" + filling("age", ",", room - 80), user.accessToken,
                "Prefer: resolution=merge-duplicates\r\nContent-Type: application/json\r\nContent-Length: 4\r\n"),
            "[{}]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.head.size(), 64u << 10);
        const Holding holding = restHolding(c.head, c.body);
        std::cout << c.name << ": " << holding.status << ", held " << holding.held << " bytes, charged "
                  << holding.charged << "\n";
        EXPECT_LE(holding.held, holding.charged + kWorkerOwn) << holding.answer;
        // Not so far over that an honest client meets its share long before it holds it.
        EXPECT_LE(holding.charged, 8 * holding.held);
    }
}

TEST(ParserCharges, AJsonTextHoldsNoMoreThanItsAllowanceUntilItsValueIsGone)
{
    if (!countsHeldMemory())
        GTEST_SKIP() << "under a sanitizer the allocator is the sanitizer's: its blocks are not counted";
    // Arrays of the members that cost the most for their text, one past a power of two, alone and
    // within another value; and a text refused once its second array passes the allowance, whose
    // first array the parse had built.
    const std::string numbers = joined("1e9", ",", (1u << 20) + 1);
    struct Case
    {
        const char *name;
        std::string text;
        bool read;
    };
    const std::vector<Case> cases {
        {"an array of numbers", "[" + numbers + "]", true},
        {"an array of numbers in an object", "{\"a\":[" + numbers + "]}", true},
        {"an array of numbers in an array", "[[" + numbers + "]]", true},
        {"arrays of nulls in objects in an array",
            "[" + joined("{\"a\":[" + joined("null", ",", 1025) + "]}", ",", 1025) + "]", true},
        {"an array of numbers in an object, then an array of zeros refused",
            "[{\"a\":[" + numbers + "]},[" + joined("0", ",", (1u << 20) + (1u << 19)) + "]]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool read = true;
        startHeldPeak();
        try {
            OrderedJson value = parseOutsideJson(c.text);
            const OutsideJsonRelease release(value);
        } catch (const JsonTooLarge &) {
            read = false;
        }
        const std::size_t held = heldPeak();
        std::cout << c.name << ": " << (read ? "read" : "refused") << ", " << c.text.size() << " bytes held " << held
                  << ", allowed " << outsideJsonAllowance(c.text.size()) << "\n";
        EXPECT_EQ(read, c.read);
        EXPECT_LE(held, outsideJsonAllowance(c.text.size()));
    }
}

TEST(ParserCharges, ARestBodyIsChargedWhatItsParseAndItsStatementHold)
{
    if (!countsHeldMemory())
        GTEST_SKIP() << "under a sanitizer the allocator is the sanitizer's: its blocks are not counted";
    const TestUser user = backend().createUser("Bodies Lab");
    // Written back from its parse, each `1e9` would be `1000000000.0`; and the array is one past a
    // power of two, where a list that grows by doubling is largest for its members.
    const std::string numbers = "{\"full_name\":\"a\",\"selected_tests\":[" + joined("1e9", ",", (1u << 20) + 1) + "]}";
    const std::string framing
        = "Content-Type: application/json\r\nContent-Length: " + std::to_string(numbers.size()) + "\r\n";
    struct Case
    {
        const char *name;
        std::string head;
    };
    const std::vector<Case> cases {
        {"a row holding an array of 1,048,577 numbers",
            headText("POST", "/rest/v1/patients", user.accessToken, framing)},
        {"an update to an array of 1,048,577 numbers",
            headText("PATCH", "/rest/v1/patients?id=eq." + user.id, user.accessToken, framing)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Holding holding = restHolding(c.head, numbers);
        std::cout << c.name << ": " << holding.status << ", " << numbers.size() << " bytes held " << holding.held
                  << " beside it, charged " << holding.charged << "\n";
        EXPECT_LE(holding.held, holding.charged + kWorkerOwn) << holding.answer;
    }
}

// Bytes the allocator has handed out and not had back, in every arena, by every thread.
std::size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whether `fd` has an answer (or its end) to read within `wait`.
bool answerComes(int fd, std::chrono::milliseconds wait)
{
    pollfd pfd {fd, POLLIN, 0};
    return ::poll(&pfd, 1, static_cast<int>(wait.count())) > 0;
}

// Waits until what the allocator has handed out stops changing (the loop has dealt with what was
// sent), and answers it.
std::size_t settledAllocation()
{
    const auto until = Clock::now() + 20s;
    std::size_t last = allocatedBytes();
    while (Clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = allocatedBytes();
        if ((now > last ? now - last : last - now) < (4u << 10))
            return now;
        last = now;
    }
    return last;
}

TEST(ParserCharges, AHeadWaitingForItsDevicesProofIsHeldOnceAsItIsCharged)
{
#ifdef QUORVEL_OWN_ALLOCATOR
    GTEST_SKIP() << "under a sanitizer the allocator is the sanitizer's: glibc's counts do not see its blocks";
#endif
    // A head waiting for a worker to check its credential is charged as the same head waiting for
    // its body is, and the exchange that carries it to the worker: it must hold no more.
    ConnectionLimits limits;
    limits.perAddress = 0;
    limits.requestHead = 60s;
    limits.idle = 60s;
    limits.read = 60s;
    limits.bodyGrace = 60s;
    // A body's read buffer is no larger than the head's was.
    limits.maxFramingBytes = 4096;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> headsSeen {0};
    auto server = std::make_unique<HttpServer>(
        limits, 2, [](const httplib::Request &, httplib::Response &response) { response.status = 204; },
        [&](const httplib::Request &) {
            // A body past the small limit only once a worker has checked the head's credential; the
            // check waits here until the test has measured.
            BodyAllowance allowance {1024};
            allowance.provenLimit = 1u << 20;
            allowance.prove = [&](const httplib::Request &) {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return release; });
                return false;
            };
            ++headsSeen;
            return allowance;
        },
        [](const httplib::Request &, int status, httplib::Response &response) { response.status = status; });
    const int port = server->bindAndListen("127.0.0.1", 0);
    server->start();

    // Heads of a long path: a copy of one is what a second hold of it would cost.
    const auto headOf = [](std::size_t length) {
        return "POST /sync/" + std::string(60000, 'p')
            + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    constexpr int kHeads = 32;
    std::vector<int> connections;
    // What `kHeads` connections sending `head` and waiting hold, once all are in.
    const auto holding = [&](const std::string &head) -> std::size_t {
        const int seenBefore = headsSeen;
        const std::size_t before = settledAllocation();
        for (int i = 0; i < kHeads; ++i) {
            const int fd = connectFrom("127.0.0.1", port);
            EXPECT_GE(fd, 0);
            sendAll(fd, head);
            connections.push_back(fd);
        }
        const auto until = Clock::now() + 60s;
        while (headsSeen < seenBefore + kHeads && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(headsSeen, seenBefore + kHeads);
        return settledAllocation() - before;
    };
    const std::size_t waitingForBodies = holding(headOf(512));
    const std::size_t waitingForProofs = holding(headOf(4096));
    std::cout << kHeads << " heads waiting for their bodies hold " << waitingForBodies << " bytes, waiting for their "
              << "device's check " << waitingForProofs << "\n";
    for (int fd : connections)
        EXPECT_FALSE(answerComes(fd, 0ms)) << "a head was answered before its body or its check";
    EXPECT_LE(waitingForProofs, waitingForBodies + kHeads * (4u << 10));

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    for (int fd : connections)
        ::close(fd);
    server->stop();
}

} // namespace parser_charges
} // namespace quorvel::backend::tests

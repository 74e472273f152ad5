// Feeds arbitrary bytes to the backend's HTTP server as a stranger sends them: each input goes raw
// to a new connection (heads, framing by Content-Length or chunks, chunk lines, trailers, several
// requests one after the other), in up to four writes as the input's first byte chooses. The
// server runs as the service runs it, its event loop and workers on threads of their own, with
// short limits; a body's allowance is the gateway's own (its bearer check, the REST preferences
// that decide a change's answer reserve, the storage buckets as the schema makes them, a device
// token checked on a worker, where only the database is stood in for), and the handler reads what
// the gateway's services read from a request (its query, Prefer, Range and Accept, a JSON or
// multipart body, a storage name).
//
// Every connection is answered with an HTTP answer or closed, and closed once the client has sent
// all it will: within a few seconds whatever it sent, as the limits allow. No request reaches a
// worker with a body past its allowance, and no REST change that would answer rows does: here the
// answer bound is more than a client's share, so such a change is refused at its answer reserve.

#include "fuzz_require.h"

#include "admission.h"
#include "api_error.h"
#include "body_allowance.h"
#include "crypto.h"
#include "gateway_context.h"
#include "http_server.h"
#include "http_util.h"
#include "outside_json.h"
#include "rest_query.h"
#include "storage_api.h"
#include "storage_multipart.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::backend;
using quorvel::fuzz::require;

namespace {

using Clock = std::chrono::steady_clock;

// Well within a fuzz run's 5 s for one input, and well past the server's own limits below.
constexpr std::chrono::milliseconds kAnswerBound(4000);

// Limits small enough for a fuzzer's inputs to pass them; a change's answer bound past a client's
// share (ConnectionLimits::heldShare below).
GatewayContext &context()
{
    static GatewayContext *instance = [] {
        GatewayConfig config;
        config.jwtSecret = "fuzz-secret-fuzz-secret-fuzz-secret";
        config.publishableKey = "fuzz-publishable-key";
        config.poolSize = 1;
        config.migrationPoolSize = 1;
        config.maxAnonymousBodyBytes = 16u << 10;
        config.maxRestBodyBytes = 32u << 10;
        config.maxFunctionBodyBytes = 32u << 10;
        config.maxUploadBytes = 32u << 10;
        config.maxAnswerBytes = 8u << 20;
        return new GatewayContext(config); // never connects: nothing here asks the database
    }();
    return *instance;
}

const AllowanceChecks &checks()
{
    static const AllowanceChecks *instance = [] {
        // The buckets as the schema makes them.
        static const std::map<std::string, StorageApi::Bucket> buckets {
            {"lab-branding", {5u << 20, {"image/png", "image/jpeg", "image/webp"}}},
            {"support-screenshots", {5u << 20, {"image/png", "image/jpeg", "image/webp"}}}};
        auto *made = new AllowanceChecks;
        made->limitUpload = [](const httplib::Request &head, BodyAllowance &allowance) {
            StorageApi::limitUpload(buckets, context().config().maxUploadBytes, head, allowance);
        };
        // The database's table of enrolled PCs: one token it knows, one it cannot be asked about.
        made->knownDevice = [](const std::string &token) {
            if (token == "database-down")
                throw std::runtime_error("the database cannot be reached");
            return token == "known-device";
        };
        return made;
    }();
    return *instance;
}

BodyAllowance allowance(const httplib::Request &head)
{
    return gatewayBodyAllowance(context(), head, checks());
}

void refuse(const httplib::Request &, int status, httplib::Response &res)
{
    sendError(res, ApiError(status, OrderedJson {{"message", "refused"}}));
    if (status == 503)
        res.set_header("Retry-After", "1");
}

// Reads what the services read from a request, and answers what it found.
void handle(const httplib::Request &req, httplib::Response &res)
{
    flow::holdShare("address:" + req.remote_addr, 3);
    try {
        const QueryParams params = parseQueryString(req.target);
        std::string key = req.get_header_value("apikey");
        if (key.empty())
            key = queryValue(params, "apikey").value_or("");
        if (!constantTimeEquals(key, context().config().publishableKey))
            throw ApiError(401, OrderedJson {{"message", "Invalid API key"}});
        const GatewayContext::BearerOutcome bearer = context().resolveBearer(req);
        // What reached a worker was allowed: its body within the allowance. A change whose answer
        // (rows) could not be held goes no further than its start, where its reserve is taken.
        const BodyAllowance allowed = allowance(req);
        require(req.body.size() <= std::max(allowed.limit, allowed.provenLimit));
        flow::takeAnswerReserve();
        if (req.path.rfind("/rest/v1/", 0) == 0 && !Admission::isRead(req.method))
            require(req.path.rfind("/rest/v1/rpc/", 0) != 0
                && parsePreferences(req).returning != Preferences::Return::Representation);
        OrderedJson found {{"params", params.size()}, {"headers", req.headers.size()}, {"body", req.body.size()},
            {"signed_in", bearer.state == GatewayContext::BearerOutcome::State::User}};
        const std::string type = req.get_header_value("Content-Type");
        if (req.path.rfind("/rest/v1/", 0) == 0) {
            const Preferences prefs = parsePreferences(req);
            const RequestShape shape = parseShape(params, req);
            found["select"] = shape.select.size();
            found["prefer"] = prefs.applied.size();
            found["single"] = lowerCopy(req.get_header_value("Accept")).find("vnd.pgrst.object") != std::string::npos;
        } else if (req.path.rfind("/storage/v1/", 0) == 0) {
            const ObjectAddress address = objectAddress(req.method, req.path.substr(12));
            found["name"] = address.name.size();
            found["upsert"] = lowerCopy(req.get_header_value("x-upsert")) == "true";
            found["cache"] = trimCopy(req.get_header_value("Cache-Control")).size();
        }
        if (type.rfind("multipart/form-data", 0) == 0) {
            httplib::MultipartFormDataMap parts;
            found["whole"] = parseMultipart(req.body, headerParameter(type, "boundary"), parts);
            found["parts"] = parts.size();
        } else if (!req.body.empty()) {
            found["json"] = parseOutsideJson(req.body).type_name();
        }
        sendJson(res, 200, found);
    } catch (const ApiError &error) {
        sendError(res, error);
    } catch (const OrderedJson::exception &) {
        sendError(res, ApiError(400, OrderedJson {{"message", "Empty or invalid json"}}));
    }
}

int serverPort()
{
    static const int port = [] {
        ConnectionLimits limits;
        limits.requestHead = std::chrono::milliseconds(1000);
        limits.idle = std::chrono::milliseconds(1000);
        limits.bodyGrace = std::chrono::milliseconds(1000);
        limits.bodyWhole = std::chrono::milliseconds(2000);
        limits.read = std::chrono::milliseconds(1000);
        limits.write = std::chrono::milliseconds(1000);
        limits.refusalDrain = std::chrono::milliseconds(20);
        limits.heldShare = 4u << 20;
        static HttpServer *server = new HttpServer(limits, 2, handle, allowance, refuse); // serves until the end
        const int bound = server->bindAndListen("127.0.0.1", 0);
        server->start();
        return bound;
    }();
    return port;
}

int connectToServer()
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(serverPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each connection from the next of 16,384 loopback addresses: the server closes many of them
    // first, and each of those keeps its pair of ports for a minute, more than a fast run's
    // connections from one address would find.
    static unsigned next = 0;
    const unsigned from = next++ % (64 * 256);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | ((1 + from / 256) << 8) | (from % 256));
    for (int attempt = 1;; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        require(fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        const int error = errno;
        ::close(fd);
        // A signal (the fuzzer's own timer) or this machine's ports, all held a moment, say
        // nothing of the server: try again. A server that stops accepting fails the run.
        if ((error != EINTR && error != EADDRNOTAVAIL && error != EAGAIN) || attempt == 100) {
            std::fprintf(stderr, "cannot connect to the server: %s\n", std::strerror(error));
            require(false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Sends all of `bytes`, unless the server has closed the connection meanwhile.
bool sendAll(int fd, const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

// AddressSanitizer keeps freed memory from reuse for a while, to catch a late use of it. Its
// default 256 MB, cycled through by every connection's buffers, has each input fault in fresh pages
// and the allocator hand them back; 16 MB still holds what hundreds of inputs free.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // libFuzzer looks for a leak after every input whose mallocs and frees differ in number, by
    // running it again and scanning the whole heap. The server's threads free what a connection
    // held after its client has its answer, so nearly every input would be run twice and scanned:
    // leaks are looked for once, at the end of the run, unless asked otherwise.
    bool asked = false;
    for (int i = 1; i < *argc; ++i)
        asked = asked || std::strncmp((*argv)[i], "-detect_leaks=", 14) == 0;
    if (!asked) {
        static std::vector<char *> arguments(*argv, *argv + *argc);
        static char once[] = "-detect_leaks=0";
        arguments.insert(arguments.begin() + 1, once);
        arguments.push_back(nullptr);
        *argv = arguments.data();
        ++*argc;
    }
    serverPort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte: how many writes (1 to 4) and where the cuts fall.
    const unsigned choice = data[0];
    const uint8_t *bytes = data + 1;
    const size_t length = size - 1;
    const unsigned writes = 1 + (choice & 3);
    const int fd = connectToServer();
    size_t sent = 0;
    for (unsigned i = 1; i <= writes; ++i) {
        const size_t end = i == writes ? length : std::min(length, (length * i + (choice >> 2)) / writes);
        if (end > sent && !sendAll(fd, bytes + sent, end - sent))
            break;
        sent = std::max(sent, end);
        if (i < writes) {
            // A moment for the server to read this part on its own.
            pollfd wait {fd, POLLIN, 0};
            const timespec moment {0, 100000};
            ::ppoll(&wait, 1, &moment, nullptr);
        }
    }
    ::shutdown(fd, SHUT_WR);

    // Everything the server answers, up to its close.
    std::string answer;
    char buffer[16384];
    const Clock::time_point deadline = Clock::now() + kAnswerBound;
    bool closed = false;
    while (!closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait {fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            closed = true;
        else if (answer.size() < 64)
            answer.append(buffer, static_cast<size_t>(got));
    }
    // Closed at once, so that a run of many connections leaves no ports waiting.
    const linger reset {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    if (!closed)
        std::fprintf(stderr, "the server held a connection %lld ms after its client had sent everything\n",
            static_cast<long long>(kAnswerBound.count()));
    require(closed);
    require(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0);
    return 0;
}

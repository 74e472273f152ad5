// What the service holds for its clients (buffers, bodies and what is made of them, answers,
// descriptors) stays inside one bound, with a share per client; a request outside it is answered,
// and says why.

#include "test_support.h"

#include "gateway.h"
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

extern char **environ;

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The answer's status on `fd` within `wait` (0: none came), and its whole text.
std::pair<int, std::string> readAnswer(int fd, std::chrono::milliseconds wait)
{
    std::string answer;
    char buffer[8192];
    // The whole answer's size, once its head has come: read from the head alone, not from a copy of
    // all that came (a 12 MB answer arrives in some 1,500 pieces).
    std::optional<std::size_t> whole;
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        const std::size_t headEnd = whole ? std::string::npos : answer.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const std::size_t length = answer.find("Content-Length: ");
            if (length != std::string::npos && length < headEnd)
                whole = headEnd + 4 + std::stoul(answer.substr(length + 16, headEnd - length - 16));
        }
        if (whole && answer.size() >= *whole)
            break;
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer.rfind("HTTP/1.1 ", 0) != 0)
        return {0, answer};
    return {std::stoi(answer.substr(9, 3)), answer};
}

// Under AddressSanitizer the resident size is not what the service holds (its allocator keeps
// freed memory in quarantine): the checks of it are left out there, saying so.
#ifdef QUORVEL_OWN_ALLOCATOR
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

void sayResidentSizeNotChecked()
{
    std::cout << "the resident size is not checked: AddressSanitizer's allocator keeps freed memory in "
                 "quarantine, so it counts what the service already gave back\n";
}

std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// The largest resident size seen while it runs, sampled every few milliseconds.
class ResidentPeak
{
public:
    ResidentPeak()
        : m_thread([this] {
            while (!m_stop) {
                m_peak = std::max<std::size_t>(m_peak, residentBytes());
                std::this_thread::sleep_for(2ms);
            }
        })
    { }
    ~ResidentPeak() { stop(); }
    std::size_t stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop {false};
    std::atomic<std::size_t> m_peak {0};
    std::thread m_thread;
};

// Another lab's everyday read, repeated for `length`: each one's status and time.
struct OtherLabReads
{
    std::vector<int> statuses;
    std::vector<long long> times; // ms
    long long slowest() const { return times.empty() ? 0 : *std::max_element(times.begin(), times.end()); }
};

OtherLabReads readFor(const TestUser &lab, int port, std::chrono::milliseconds length)
{
    OtherLabReads reads;
    const auto until = Clock::now() + length;
    while (Clock::now() < until) {
        const auto start = Clock::now();
        const HttpResult answer
            = requestFrom("127.0.0.1", "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken, port, 30s);
        reads.times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        reads.statuses.push_back(answer.status);
        std::this_thread::sleep_for(50ms);
    }
    return reads;
}

std::string requestHead(const std::string &method, const std::string &path, const std::string &framing,
    const std::optional<std::string> &bearer = {}, const std::string &contentType = "application/json")
{
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend().publishableKey()
        + "\r\nContent-Type: " + contentType + "\r\n" + framing;
    if (bearer)
        head += "Authorization: Bearer " + *bearer + "\r\n";
    return head + "\r\n";
}

TEST(ClientBounds, AnEndlessChunkLineOrTrailerIsRefusedWithAnAnswer)
{
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    struct Case
    {
        const char *name;
        std::string start; // what comes after the head, then endless bytes without a line end
    };
    const std::vector<Case> cases {
        {"a chunk extension", "1;"},
        {"a chunk size", "0000"},
        {"a trailer", "0\r\nX-Trailer: "},
    };
    const std::string endless(64u << 10, 'a');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectFrom("127.0.0.1", gateway->port());
        ASSERT_GE(fd, 0);
        sendAll(fd, requestHead("POST", "/auth/v1/signup", "Transfer-Encoding: chunked\r\n") + c.start);
        // 4 MB of a line that never ends: the service answers long before, and holds at most its
        // framing bound meanwhile.
        for (int i = 0; i < 64; ++i)
            if (::send(fd, endless.data(), endless.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
                break;
        const auto [status, answer] = readAnswer(fd, 10s);
        ::close(fd);
        EXPECT_TRUE(status == 400 || status == 413 || status == 431) << status << " " << answer.substr(0, 300);
    }
}

TEST(ClientBounds, FramingThatCouldBeReadTwoWaysIsRefused)
{
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const std::string key = backend().publishableKey();
    const std::string signUp = "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key
        + "\r\nContent-Type: application/json\r\n";
    const std::string health = "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key + "\r\n";
    struct Case
    {
        const char *name;
        std::string request;
        int status;
    };
    const std::string filler = "X-Filler: ";
    // A head of exactly `size` bytes, its last field padded.
    const auto headOf = [&](std::size_t size) {
        std::string head = health + filler;
        head += std::string(size - head.size() - 4, 'f');
        return head + "\r\n\r\n";
    };
    // The health check's head (two fields) and `count` more.
    const auto tinyFields = [&](int count) {
        std::string head = health;
        for (int i = 0; i < count; ++i)
            head += "X-" + std::to_string(i) + ": 1\r\n";
        return head + "\r\n";
    };
    const std::vector<Case> cases {
        {"chunked then identity", signUp + "Transfer-Encoding: chunked, identity\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
        {"identity", signUp + "Transfer-Encoding: identity\r\n\r\n{}", 400},
        {"an unknown coding", signUp + "Transfer-Encoding: xchunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
        {"chunked and a length", signUp + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
            400},
        {"HTTP/1.1 without Host", "GET /auth/v1/health HTTP/1.1\r\napikey: " + key + "\r\n\r\n", 400},
        {"two Host fields", health + "Host: elsewhere\r\n\r\n", 400},
        {"a negative chunk size", signUp + "Transfer-Encoding: chunked\r\n\r\n-1\r\n{}\r\n0\r\n\r\n", 400},
        {"a chunk size of 17 digits", signUp + "Transfer-Encoding: chunked\r\n\r\n10000000000000002\r\n{}\r\n0\r\n\r\n",
            400},
        {"a hexadecimal prefix", signUp + "Transfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n", 400},
        {"chunked twice", signUp + "Transfer-Encoding: chunked, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
        // A coding under chunked would have to be undone to read the body: none is, so none is taken.
        {"gzip then chunked", signUp + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501},
        {"gzip and chunked in two fields",
            signUp + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501},
        // A line that ends in a bare LF is refused at once, not waited on for its CR.
        {"a chunk line ending in a bare LF", signUp + "Transfer-Encoding: chunked\r\n\r\n2\n{}\n0\n\n", 400},
        {"a trailer ending in a bare LF", signUp + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-T: 1\n\n", 400},
        {"a head whose lines end in a bare LF",
            "GET /auth/v1/health HTTP/1.1\nHost: 127.0.0.1\napikey: " + key + "\n\n", 400},
        {"a head with one field ending in a bare LF", health + "X-Late: 1\n\r\n", 400},
        {"a head one byte over its limit", headOf((64u << 10) + 1), 431},
        {"a head a little over its limit", headOf((64u << 10) + 64), 431},
        {"a head at its limit", headOf(64u << 10), 200},
        {"a head of 300 tiny fields", tinyFields(300), 431},
        {"a head of 12,000 tiny fields, refused before they are parsed", tinyFields(12000), 431},
        {"a head of 256 fields", tinyFields(254), 200},
        {"HTTP/1.0 without Host", "GET /auth/v1/health HTTP/1.0\r\napikey: " + key + "\r\n\r\n", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectFrom("127.0.0.1", gateway->port());
        ASSERT_GE(fd, 0);
        sendAll(fd, c.request);
        const auto [status, answer] = readAnswer(fd, 10s);
        EXPECT_EQ(status, c.status) << answer.substr(0, 300);
        if (c.status == 501) { // says what it cannot do, not that the request was bad
            EXPECT_NE(answer.find("Transfer codings other than chunked"), std::string::npos) << answer;
        }
        if (c.status == 400 || c.status == 501) {
            // Closed after the refusal: nothing sent after it is read as another request.
            char byte;
            pollfd pfd {fd, POLLIN, 0};
            EXPECT_TRUE(::poll(&pfd, 1, 5000) > 0 && ::recv(fd, &byte, 1, 0) <= 0);
        }
        ::close(fd);
    }
}

// Byte ranges no parser could take apart without recursing once per digit or per range: each is
// answered where it is sent (a REST read, a storage download, a path of no service), and the
// service goes on serving.
TEST(ClientBounds, RangesOfManyDigitsOrManyPartsLeaveTheServiceServing)
{
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const TestUser lab = backend().createUser("Range Lab");
    const std::string logo = lab.id + "/logo.png";
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'p');
    ASSERT_EQ(backend()
                  .requestTo(*gateway, "POST", "/storage/v1/object/lab-branding/" + logo, png, lab.accessToken, {},
                      "image/png")
                  .status,
        200);
    std::string parts;
    while (parts.size() < (60u << 10))
        parts += "0-0,";
    parts.pop_back();
    struct Case
    {
        const char *name;
        std::string path;
        std::string range;
        int status;
    };
    const std::vector<Case> cases {
        {"a REST read, 14,000 digits", "/rest/v1/labs?select=lab_name", "bytes=" + std::string(14000, '0'), 416},
        {"a REST read, 60 KB of ranges", "/rest/v1/labs?select=lab_name", "bytes=" + parts, 416},
        // Byte ranges of a download are not served: the whole object is its answer.
        {"a download, 14,000 digits", "/storage/v1/object/lab-branding/" + logo, "bytes=" + std::string(14000, '0'),
            200},
        {"a download, 60 KB of ranges", "/storage/v1/object/lab-branding/" + logo, "bytes=" + parts, 200},
        {"no service, 60 KB of ranges", "/x", "bytes=" + parts, 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer
            = backend().requestTo(*gateway, "GET", c.path, {}, lab.accessToken, {{"Range", c.range}});
        EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 300);
        if (c.status == 200) {
            EXPECT_EQ(answer.body, png);
        }
        EXPECT_EQ(
            backend().requestTo(*gateway, "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken).status, 200);
    }
}

// `count` bytes of `[{},{},...]`: the shape whose parsed form costs the most per byte.
std::string worstShape(std::size_t count)
{
    std::string body = "{\"action\":\"push\",\"items\":[";
    while (body.size() + 4 < count)
        body += "{},";
    body += "{}]}";
    return body;
}

TEST(ClientBounds, ACrowdSendingTheWorstShapeStaysWithinTheBoundAndAnotherLabIsServed)
{
    constexpr std::size_t kBound = 192u << 20;
    constexpr std::size_t kBody = 6u << 20;
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.heldBytes = kBound;
        config.connections.heldShare = kBound / 3;
        config.connections.heldReserve = kBound / 8;
        config.maxFunctionBodyBytes = kBody;
    });
    const int port = gateway->port();
    const TestUser other = backend().createUser("Served Lab");
    std::vector<TestUser> crowd;
    for (int i = 0; i < 8; ++i)
        crowd.push_back(backend().createUser("Crowd Lab"));
    const std::string body = worstShape(kBody);
    const std::size_t before = residentBytes();

    std::atomic<bool> stop {false};
    std::mutex mutex;
    std::map<int, int> statuses;
    bool retryAfter = true;
    ResidentPeak peak;
    std::vector<std::thread> senders;
    // Each account sends the largest body it may, three at once, from an address of its own.
    for (std::size_t i = 0; i < crowd.size() * 3; ++i) {
        senders.emplace_back([&, i] {
            const TestUser &user = crowd[i % crowd.size()];
            const std::string from = "127.0.5." + std::to_string(1 + i % crowd.size());
            for (int round = 0; round < 2 && !stop; ++round) {
                // The body is sent from the one copy all senders share.
                const int fd = connectFrom(from, port);
                if (fd < 0)
                    continue;
                sendAll(fd,
                    requestHead("POST", "/functions/v1/send-whatsapp-report",
                        "Content-Length: " + std::to_string(body.size()) + "\r\n", user.accessToken));
                sendAll(fd, body);
                const auto [status, answer] = readAnswer(fd, 60s);
                ::close(fd);
                std::lock_guard lock(mutex);
                ++statuses[status];
                if (status == 503)
                    retryAfter = retryAfter && answer.find("Retry-After: ") != std::string::npos;
            }
        });
    }
    const OtherLabReads reads = readFor(other, port, 4s);
    for (auto &sender : senders)
        sender.join();
    const std::size_t highest = peak.stop();
    for (const auto &[status, count] : statuses)
        std::cout << "the crowd's requests answered " << status << ": " << count << "\n";
    std::cout << "resident before " << (before >> 20) << " MB, at most " << (highest >> 20) << " MB; the other lab's "
              << reads.times.size() << " reads, the slowest " << reads.slowest() << " ms\n";
    EXPECT_GT(statuses[503], 0) << "the crowd was never refused";
    EXPECT_TRUE(retryAfter) << "a 503 without Retry-After";
    for (const auto &[status, count] : statuses)
        EXPECT_TRUE(status == 503 || status == 413 || status == 400 || status == 200) << status;
    for (int status : reads.statuses)
        EXPECT_EQ(status, 200);
    if (kAddressSanitizer) {
        sayResidentSizeNotChecked();
        return;
    }
    // The service's share of the process: what it may hold, and what the allocator keeps besides.
    EXPECT_LT(highest, before + 2 * kBound);
    // Once the crowd is gone the memory goes back to the system.
    const auto settle = Clock::now() + 10s;
    while (residentBytes() > before + kBound / 2 && Clock::now() < settle)
        std::this_thread::sleep_for(100ms);
    EXPECT_LT(residentBytes(), before + kBound / 2);
}

// An image of `size` bytes that the bucket takes (only its first bytes are looked at).
std::string multipartImage(std::size_t size, const std::string &boundary)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"\"; filename=\"logo.png\"\r\n"
        + "Content-Type: image/png\r\n\r\n" + std::string(size, 'p') + "\r\n--" + boundary + "--\r\n";
}

TEST(ClientBounds, OneLabsUploadsLeaveAnotherLabsUploadAnswered)
{
    constexpr std::size_t kBound = 128u << 20;
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.heldBytes = kBound;
        config.connections.heldShare = kBound / 4;
        config.connections.heldReserve = kBound / 8;
    });
    const int port = gateway->port();
    const TestUser busy = backend().createUser("Uploading Lab");
    const TestUser other = backend().createUser("Logo Lab");
    const std::string boundary = "quorvel-boundary";
    const std::string type = "multipart/form-data; boundary=" + boundary;
    const std::string big = multipartImage(5u << 20, boundary);

    // The busy lab keeps 30 uploads of the bucket's largest file going, from ten addresses, each
    // sent but its last bytes.
    std::vector<int> uploads;
    std::map<int, int> refusals;
    for (int i = 0; i < 30; ++i) {
        const int fd = connectFrom("127.0.6." + std::to_string(1 + i % 10), port);
        ASSERT_GE(fd, 0);
        sendAll(fd,
            requestHead("POST", "/storage/v1/object/lab-branding/" + busy.id + "/logo-" + std::to_string(i) + ".png",
                "Content-Length: " + std::to_string(big.size()) + "\r\n", busy.accessToken, type));
        // What the service does not take at once is dropped: a refused upload is answered anyway.
        (void)::send(fd, big.data(), big.size() - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        uploads.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    // The other lab's logo, 4 MB, is stored.
    const std::string logo = multipartImage(4u << 20, boundary);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = connectFrom("127.0.0.1", port);
        ASSERT_GE(fd, 0);
        sendAll(fd,
            requestHead("POST", "/storage/v1/object/lab-branding/" + other.id + "/logo.png",
                "Content-Length: " + std::to_string(logo.size()) + "\r\nx-upsert: true\r\n", other.accessToken, type)
                + logo);
        const auto [status, answer] = readAnswer(fd, 30s);
        ::close(fd);
        EXPECT_EQ(status, 200) << answer.substr(0, 400);
    }
    for (int fd : uploads) {
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0) {
            const auto [status, answer] = readAnswer(fd, 1s);
            ++refusals[status];
            // A refusal for want of room is a 503, and says when to come back.
            if (status == 503) {
                EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer.substr(0, 300);
            }
        }
        ::close(fd);
    }
    for (const auto &[status, count] : refusals)
        std::cout << "the busy lab's uploads answered early " << status << ": " << count << "\n";
    EXPECT_GT(refusals[503], 0) << "the busy lab held more than its share";

    // The bucket's limits are checked from the head: a 6 MB file is refused before it is sent.
    const int fd = connectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    sendAll(fd,
        requestHead("POST", "/storage/v1/object/lab-branding/" + other.id + "/huge.png",
            "Content-Length: " + std::to_string(6u << 20) + "\r\n", other.accessToken, "image/png"));
    const auto [status, answer] = readAnswer(fd, 10s);
    ::close(fd);
    EXPECT_NE(answer.find("\"statusCode\":\"413\""), std::string::npos) << status << " " << answer.substr(0, 300);
    const int typed = connectFrom("127.0.0.1", port);
    ASSERT_GE(typed, 0);
    sendAll(typed,
        requestHead("POST", "/storage/v1/object/lab-branding/" + other.id + "/page.html",
            "Content-Length: " + std::to_string(1u << 20) + "\r\n", other.accessToken, "text/html"));
    const auto [typedStatus, typedAnswer] = readAnswer(typed, 10s);
    ::close(typed);
    EXPECT_NE(typedAnswer.find("\"statusCode\":\"415\""), std::string::npos)
        << typedStatus << " " << typedAnswer.substr(0, 300);
}

// A connection from `localAddress` whose receive window is small, so that an answer it does not
// read stays in the service; -1 when it cannot be made.
int connectWithSmallWindow(const std::string &localAddress, int port)
{
    return connectFrom(localAddress, port, 4096);
}

// Whether `answer` (status and text) is that of a statement cut by its time limit: on a busy
// machine a member of a crowd may meet it, a refusal like a 503 (its change undone).
bool cutByItsLimit(int status, const std::string &answer)
{
    const std::size_t body = answer.find("\r\n\r\n");
    if (status != 500 || body == std::string::npos)
        return false;
    const json error = json::parse(answer.substr(body + 4), nullptr, false);
    return error.is_object() && error.value("code", "") == "57014";
}

struct Answered
{
    std::map<int, int> statuses; // but the answers cut by their statement's limit
    int cutByItsLimit = 0;
};

// Waits until every one of `readers` has the start of an answer, then reads and closes them: how
// many were answered with each status.
Answered answeredOnceAll(const std::vector<int> &readers)
{
    const auto until = Clock::now() + 120s;
    for (int fd : readers) {
        pollfd pfd {fd, POLLIN, 0};
        while (Clock::now() < until && ::poll(&pfd, 1, 100) <= 0) { }
    }
    Answered answered;
    for (int fd : readers) {
        const auto [status, answer] = readAnswer(fd, 60s);
        if (cutByItsLimit(status, answer))
            ++answered.cutByItsLimit;
        else
            ++answered.statuses[status];
        ::close(fd);
    }
    for (const auto &[status, count] : answered.statuses)
        std::cout << "answered " << status << ": " << count << "\n";
    std::cout << "cut by their statement's limit: " << answered.cutByItsLimit << "\n";
    return answered;
}

TEST(ClientBounds, AnswersToAReaderThatReadsNothingStayWithinTheBound)
{
    constexpr std::size_t kBound = 64u << 20;
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.heldBytes = kBound;
        config.connections.heldShare = kBound / 4;
        config.connections.heldReserve = kBound / 8;
    });
    const int port = gateway->port();
    const TestUser lab = backend().createUser("Large Answers Lab");
    backend().adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender) "
                         "select $1::uuid, n, repeat('Patient ', 40) || n, 30, 'Female' "
                         "from generate_series(1, 12000) n",
        {std::optional<std::string>(lab.id)});
    const HttpResult one
        = requestFrom("127.0.0.1", "GET", "/rest/v1/patients?select=*", {}, lab.accessToken, port, 60s);
    ASSERT_EQ(one.status, 200);
    const std::size_t answerSize = one.body.size();
    std::cout << "one answer: " << (answerSize >> 10) << " KB\n";
    ASSERT_GT(answerSize, 3u << 20);

    // 64 connections from one address ask for it, and read nothing until all have been answered.
    // Their receive windows are small, so that an answer stays in the service until it is read.
    std::vector<int> readers;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectWithSmallWindow("127.0.7.1", port);
        ASSERT_GE(fd, 0);
        sendAll(fd, requestHead("GET", "/rest/v1/patients?select=*", {}, lab.accessToken));
        readers.push_back(fd);
    }
    auto [statuses, cut] = answeredOnceAll(readers);
    // What the address may hold is a quarter of the bound: a few answers, the rest 503 (or, on a busy
    // machine, cut by the statement limit while they waited their turn).
    EXPECT_LE(statuses[200], static_cast<int>(kBound / 4 / answerSize) + 1);
    EXPECT_GT(statuses[503], 0);
    EXPECT_EQ(statuses[200] + statuses[503] + cut, 64);
}

// A change's answer is held until its reader takes it, and is never a 503 once the change is made:
// a lab that sends many changes with large answers and reads none is refused before they are made,
// once what their answers may take would pass its share.
TEST(ClientBounds, UnreadAnswersOfChangesFromThreeAddressesStayWithinTheirShareAndAnotherLabIsServed)
{
    constexpr std::size_t kBound = 512u << 20;
    constexpr std::size_t kShare = kBound / 4;
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.heldBytes = kBound;
        config.connections.heldShare = kShare;
        config.connections.heldReserve = kBound / 8;
        // The admitted changes of one row take turns at its lock, each building a large answer
        // meanwhile: on a loaded machine the last would pass the everyday statement limit, which is
        // not what this test is about.
        config.statementLimit = std::chrono::minutes(2);
    });
    const int port = gateway->port();
    const TestUser lab = backend().createUser("Changing Lab");
    const TestUser other = backend().createUser("Reading Lab");
    // One doctor with 16,000 patients: a patient with its doctor and the doctor's patients is an
    // answer of about 10 MB.
    const std::string doctor = backend()
                                   .adminQuery("insert into public.doctors (owner_id, name) values ($1::uuid, "
                                               "'Dr. Many') returning id::text",
                                       {std::optional<std::string>(lab.id)})
                                   .at(0)
                                   .at("id");
    backend().adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender, doctor_id) "
                         "select $1::uuid, n, repeat('Patient ', 50) || n, 30, 'Female', $2::uuid "
                         "from generate_series(1, 16000) n",
        {std::optional<std::string>(lab.id), std::optional<std::string>(doctor)});
    const std::string patient = backend()
                                    .adminQuery("select id::text from public.patients where owner_id = $1::uuid "
                                                "and patient_number = 1",
                                        {std::optional<std::string>(lab.id)})
                                    .at(0)
                                    .at("id");
    const std::string change = "/rest/v1/patients?id=eq." + patient + "&select=id,doctors(id,patients(*))";
    const std::string body = R"({"age":31})";
    // Each way a client may ask for the rows back: the change answers them alike.
    const std::vector<std::string> asks = {"Prefer: return=representation\r\n", "Prefer: return=REPRESENTATION\r\n",
        "Prefer: count=exact\r\nPrefer: return=representation\r\n"};
    const auto changeAsking = [&](const std::string &ask) {
        return requestHead(
                   "PATCH", change, ask + "Content-Length: " + std::to_string(body.size()) + "\r\n", lab.accessToken)
            + body;
    };
    const std::string request = changeAsking(asks[0]);
    const int first = connectFrom("127.0.0.1", port);
    ASSERT_GE(first, 0);
    sendAll(first, request);
    const auto [status, one] = readAnswer(first, 60s);
    ::close(first);
    ASSERT_EQ(status, 200) << one.substr(0, 300);
    std::cout << "one answer: " << (one.size() >> 10) << " KB\n";
    ASSERT_GT(one.size(), 6u << 20);
    const std::size_t before = residentBytes();

    // 64 connections from each of three addresses send the change, and read nothing.
    ResidentPeak peak;
    std::vector<int> readers;
    for (int i = 0; i < 3 * 64; ++i) {
        const int fd = connectWithSmallWindow("127.0.8." + std::to_string(1 + i % 3), port);
        ASSERT_GE(fd, 0);
        sendAll(fd, changeAsking(asks[i / 3 % asks.size()]));
        readers.push_back(fd);
    }
    const OtherLabReads reads = readFor(other, port, 4s);
    auto [statuses, cut] = answeredOnceAll(readers);
    const std::size_t highest = peak.stop();
    std::cout << "resident before " << (before >> 20) << " MB, at most " << (highest >> 20) << " MB; the other lab's "
              << reads.times.size() << " reads, the slowest " << reads.slowest() << " ms\n";
    EXPECT_GT(statuses[200], 0);
    EXPECT_GT(statuses[503], 0) << "the lab was never refused";
    EXPECT_EQ(statuses[200] + statuses[503] + cut, 3 * 64);
    for (int status : reads.statuses)
        EXPECT_EQ(status, 200);
    if (kAddressSanitizer) {
        sayResidentSizeNotChecked();
        return;
    }
    // What the lab's account may hold, and what is built meanwhile by the requests it may run at once.
    EXPECT_LT(highest, before + 2 * kShare);
}

// Whatever a crowd sent, once it is gone the service gives back what it held: here thousands of
// heads that never end, each small, which no single request's size would have the memory trimmed for.
TEST(ClientBounds, AfterACrowdOfSlowHeadsTheResidentSizeReturnsNearIdle)
{
#ifdef QUORVEL_OWN_ALLOCATOR
    GTEST_SKIP() << "under a sanitizer the sanitizer's allocator keeps freed memory (ASan in quarantine) and never "
                    "gives it back to the system: the resident size cannot return";
#endif
    constexpr int kHeads = 6000;
    constexpr std::size_t kHeadBytes = 24u << 10;
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    // Both ends of each connection are in this process (whose limit the service has raised), and
    // the service sheds idle connections from seven eighths of the limit on.
    rlimit descriptors {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    const rlim_t needed = (2 * kHeads + 1024) * 8 / 7;
    if (descriptors.rlim_cur < needed)
        GTEST_SKIP() << "the descriptor limit (" << descriptors.rlim_cur << ") is below " << needed;
    const int port = gateway->port();
    const TestUser lab = backend().createUser("Idle Lab");
    ASSERT_EQ(requestFrom("127.0.0.1", "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken, port).status, 200);
    const std::size_t before = residentBytes();
    // Each head is sent but its end, from 100 addresses (64 connections at most from each).
    const std::string head
        = requestHead("GET", "/rest/v1/labs", "X-Filler: " + std::string(kHeadBytes, 'f')).substr(0, kHeadBytes);
    std::vector<int> crowd;
    for (int i = 0; i < kHeads; ++i) {
        const int fd = connectFrom("127.0.9." + std::to_string(1 + i % 100), port);
        ASSERT_GE(fd, 0) << i;
        sendAll(fd, head);
        crowd.push_back(fd);
    }
    // The service has read them when it holds about what they sent.
    const auto readAll = Clock::now() + 20s;
    while (residentBytes() < before + kHeads * kHeadBytes / 2 && Clock::now() < readAll)
        std::this_thread::sleep_for(20ms);
    const std::size_t held = residentBytes();
    for (int fd : crowd)
        ::close(fd);
    const auto settle = Clock::now() + 10s;
    while (residentBytes() > before + (held - before) / 4 && Clock::now() < settle)
        std::this_thread::sleep_for(100ms);
    const std::size_t after = residentBytes();
    std::cout << "resident before " << (before >> 20) << " MB, with the crowd " << (held >> 20) << " MB, after "
              << (after >> 20) << " MB\n";
    ASSERT_GT(held, before + kHeads * kHeadBytes / 2) << "the crowd was not held";
    EXPECT_LT(after, before + (held - before) / 4);
    EXPECT_EQ(requestFrom("127.0.0.1", "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken, port).status, 200);
}

// Run as a child process by the test below: holds idle connections from many addresses until
// killed, opening a new one for each the service closes.
TEST(ClientBoundsHelper, HoldIdleConnections)
{
    const char *port = std::getenv("QUORVEL_IDLE_CLIENTS_PORT");
    if (!port)
        GTEST_SKIP() << "only run by another test";
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<std::pair<int, std::string>> held;
    const auto until = Clock::now() + 120s;
    while (Clock::now() < until) {
        for (int address = 1; address <= 20; ++address)
            for (int i = 0; i < 64; ++i) {
                const std::size_t at = static_cast<std::size_t>((address - 1) * 64 + i);
                if (at < held.size()) {
                    pollfd pfd {held[at].first, POLLIN, 0};
                    char byte;
                    if (::poll(&pfd, 1, 0) <= 0 || ::recv(held[at].first, &byte, 1, MSG_DONTWAIT) > 0)
                        continue;
                    ::close(held[at].first);
                }
                const int fd = connectFrom("127.0.8." + std::to_string(address), std::atoi(port));
                if (at < held.size())
                    held[at].first = fd;
                else
                    held.emplace_back(fd, std::string());
            }
        std::this_thread::sleep_for(20ms);
    }
}

TEST(ClientBounds, IdleConnectionsFromManyAddressesLeaveAnotherLabServedAtADescriptorLimitOf1024)
{
    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 1024)
        GTEST_SKIP() << "the hard descriptor limit is below 1,024";
    const TestUser other = backend().createUser("Served Lab");
    (void)backend().createUser("Warm Pool");
    // The service starts with the soft limit many services are given.
    rlimit lowered = original;
    lowered.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    struct Restore
    {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore {original};
    constexpr auto kIdle = 30s;
    auto gateway = backend().startGateway([&](GatewayConfig &config) { config.connections.idle = kIdle; });
    const int port = gateway->port();

    // 20 addresses with 64 idle connections each, in another process (its descriptors are its own).
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string portVariable = "QUORVEL_IDLE_CLIENTS_PORT=" + std::to_string(port);
    std::vector<char *> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(const_cast<char *>(portVariable.c_str()));
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=ClientBoundsHelper.HoldIdleConnections";
    char *arguments[] = {const_cast<char *>(self.c_str()), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
    struct Kill
    {
        pid_t pid;
        ~Kill()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } kill {child};
    std::this_thread::sleep_for(3s);

    const OtherLabReads reads = readFor(other, port, 5s);
    std::cout << reads.times.size() << " reads beside 1,280 idle connections, the slowest " << reads.slowest()
              << " ms\n";
    for (int status : reads.statuses)
        EXPECT_EQ(status, 200);
    // No read waited for idle connections to time out (as they did while the descriptors ran out):
    // the slowest is far below that timeout, whatever the machine's load.
    EXPECT_LT(std::chrono::milliseconds(reads.slowest()), kIdle / 3);
}

TEST(ClientBounds, TheDescriptorLimitIsRaisedToTheHardLimit)
{
    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max <= 512)
        GTEST_SKIP() << "the hard descriptor limit is too low to lower the soft one";
    rlimit lowered = original;
    lowered.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::string said = HttpServer::raiseDescriptorLimit();
    rlimit now {};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_NE(said.find("raised from 512"), std::string::npos) << said;
}

// The database refuses the service for the time of `work`: the connections of the gateway whose
// connections carry `application` are ended, and no new connection is let in.
template<typename Work>
void withDatabaseDown(const std::string &application, Work &&work)
{
    backend().adminQuery("alter role quorvel_gateway nologin");
    backend().adminQuery("select pg_terminate_backend(pid) from pg_stat_activity where application_name = $1",
        {std::optional<std::string>(application)});
    struct Up
    {
        ~Up() { backend().adminQuery("alter role quorvel_gateway login"); }
    } up;
    work();
}

// With the database out of reach, every service says so: a 503 with Retry-After, in the one shape
// of that service's 503s (a push checked before its body, by the server's own refusal, and a small
// one, by the function, alike), never a refusal that blames the client, and never where the database
// is: that stays in the service's log. Each request is sent until the pool's ended connections are
// spent and the database refuses a new one. Once the database is back, the same requests go through.
TEST(ClientBounds, WithTheDatabaseDownEachServiceAnswers503InItsOneShape)
{
    const TestUser lab = backend().createUser("Sync Lab");
    const auto gateway = backend().startGateway(
        [](GatewayConfig &config) { config.dbConnInfo += " application_name=quorvel-database-down"; });
    const std::string connInfo = backend().gatewayConnInfo();
    const std::size_t portAt = connInfo.find("port=") + 5;
    const std::string databasePort = connInfo.substr(portAt, connInfo.find(' ', portAt) - portAt);
    const std::size_t poolSize = gateway->context().config().poolSize;
    const HttpResult enrolled = backend().requestTo(*gateway, "POST", "/functions/v1/offline-sync",
        json {{"action", "enroll"}, {"accountId", lab.id}, {"fp", "pc-1"}}.dump(), lab.accessToken);
    ASSERT_EQ(enrolled.status, 200) << enrolled.body;
    const std::string token = enrolled.json()["syncToken"];
    const auto pushOf = [&](std::size_t padding) {
        json push {{"action", "push"}, {"accountId", lab.id}, {"items", json::array()}};
        push["padding"] = std::string(padding, ' ');
        return push.dump();
    };
    const std::set<std::string> functionShape {"success", "code", "message", "error", "retryAfter"};
    struct Case
    {
        const char *name;
        std::string method;
        std::string path;
        std::string body;
        std::optional<std::string> bearer;
        HttpHeaders headers;
        std::set<std::string> shape; // the keys of the service's 503
        std::pair<std::string, std::string> says; // a key and what it holds
        std::string reason; // in the text: what is wrong (empty: any text)
        int statusOnceBack = 200;
    };
    const std::vector<Case> cases {
        {"a sign-up", "POST", "/auth/v1/signup",
            json {{"email", freshEmail("database-down")}, {"password", "Pw-database-down-1"}}.dump(), std::nullopt, {},
            {"code", "error_code", "msg"}, {"error_code", "unexpected_failure"}, "database"},
        // PostgreSQL's own code, as REST answers every database error.
        {"a REST read", "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken, {},
            {"code", "details", "hint", "message"}, {"code", "08006"}, "database is unavailable"},
        {"a storage download", "GET", "/storage/v1/object/authenticated/lab-branding/" + lab.id + "/logo.png", {},
            lab.accessToken, {}, {"statusCode", "code", "error", "message"}, {}, "database", 400},
        {"a function", "POST", "/functions/v1/send-sms", json {{"to", "+15550100"}, {"message", "Hello"}}.dump(),
            lab.accessToken, {}, functionShape, {"code", "SERVER_BUSY"}, "database"},
        {"a small push", "POST", "/functions/v1/offline-sync", pushOf(0), std::nullopt, {{"x-device-token", token}},
            functionShape, {"code", "SERVER_BUSY"}, "database"},
        // Over the anonymous allowance: checked before its body is read.
        {"a push over the anonymous allowance", "POST", "/functions/v1/offline-sync", pushOf(100u << 10), std::nullopt,
            {{"x-device-token", token}}, functionShape, {"code", "SERVER_BUSY"}, "cannot take"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HttpResult> answers;
        std::string log;
        withDatabaseDown("quorvel-database-down", [&] {
            ::testing::internal::CaptureStderr();
            for (std::size_t i = 0; i <= poolSize; ++i)
                answers.push_back(backend().requestTo(*gateway, c.method, c.path, c.body, c.bearer, c.headers));
            log = ::testing::internal::GetCapturedStderr();
        });
        for (const HttpResult &answer : answers) {
            ASSERT_EQ(answer.status, 503) << answer.body;
            const std::string retryAfter = answer.header("Retry-After");
            EXPECT_FALSE(retryAfter.empty());
            const json body = answer.json();
            std::set<std::string> keys;
            for (const auto &[key, value] : body.items())
                keys.insert(key);
            EXPECT_EQ(keys, c.shape) << answer.body;
            if (!c.says.first.empty()) {
                EXPECT_EQ(body[c.says.first], c.says.second) << answer.body;
            }
            if (body.contains("retryAfter")) {
                EXPECT_EQ(body["retryAfter"].dump(), retryAfter);
            }
            const std::string text = body.contains("msg") ? body["msg"] : body["message"];
            EXPECT_NE(text.find(c.reason), std::string::npos) << answer.body;
            for (const std::string &where : {std::string("127.0.0.1"), databasePort, std::string("quorvel_gateway"),
                     std::string("connection to server"), std::string("FATAL")})
                EXPECT_EQ(answer.body.find(where), std::string::npos)
                    << "the answer says " << where << ": " << answer.body;
        }
        // The log keeps what the database's refusal said, where it is included.
        EXPECT_NE(log.find("port " + databasePort), std::string::npos) << log;
        EXPECT_NE(log.find("not permitted to log in"), std::string::npos) << log;
        // With the database back, the same request goes through.
        const HttpResult again = backend().requestTo(*gateway, c.method, c.path, c.body, c.bearer, c.headers);
        EXPECT_EQ(again.status, c.statusOnceBack) << again.body;
    }
}

} // namespace
} // namespace quorvel::backend::tests

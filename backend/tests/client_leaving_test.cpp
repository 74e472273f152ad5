// Whether a client whose request is being worked on has gone: its close (a FIN, a half-close or a
// reset) decides, whatever it sent after the request. Looked at over a real loopback connection,
// then against the service: the statement of a client that left behind such bytes is cancelled, and
// a client that stays has what it sent early answered in order.

#include "test_support.h"

#include "client_leaving.h"
#include "gateway.h"

#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

namespace quorvel::backend::tests {
namespace client_leaving_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Until `arrived` holds, for 30 s at most.
bool waitFor(const std::function<bool()> &arrived, Clock::duration limit = 30s)
{
    const auto until = Clock::now() + limit;
    while (!arrived()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The TCP state of the connected socket `fd` (TCP_ESTABLISHED, TCP_CLOSE_WAIT, ...).
int tcpState(int fd)
{
    tcp_info info {};
    socklen_t size = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return -1;
    return info.tcpi_state;
}

int unreadOn(int fd)
{
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

int localPort(int fd)
{
    sockaddr_in address {};
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

// Closes `fd` with a reset rather than a FIN.
void resetConnection(int &fd)
{
    const linger abort {1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    ::close(fd);
    fd = -1;
}

// How a client ends after what it sent: it stays, closes, shuts its sending side only, or resets.
enum class End { Stays, Close, HalfClose, Reset };

// Ends the client `fd` so; a close or half-close returns once the peer's kernel has taken its FIN,
// so that what the peer sees next is settled.
void endClient(int &fd, End end)
{
    if (end == End::Stays)
        return;
    if (end == End::Reset)
        return resetConnection(fd);
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    EXPECT_TRUE(waitFor([&] { return tcpState(fd) != TCP_FIN_WAIT1; })) << "the FIN was not taken";
    if (end == End::Close) {
        ::close(fd);
        fd = -1;
    }
}

// A connected loopback pair: the client's end and the server's.
struct LoopbackPair
{
    LoopbackPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
        client = testing::connectFrom("127.0.0.1", ntohs(address.sin_port));
        EXPECT_GE(client, 0);
        server = ::accept(listener, nullptr, nullptr);
        EXPECT_GE(server, 0);
        ::close(listener);
    }
    ~LoopbackPair()
    {
        if (client >= 0)
            ::close(client);
        ::close(server);
    }
    LoopbackPair(const LoopbackPair &) = delete;
    LoopbackPair &operator=(const LoopbackPair &) = delete;

    int client = -1;
    int server = -1;
};

TEST(ClientLeaving, AClientHasGoneOnceItClosedWhateverItSentBefore)
{
    const std::string nextRequest = "GET /rest/v1/labs HTTP/1.1\r\nHost: localhost\r\n\r\n";
    struct Case
    {
        const char *name;
        std::string sent; // after its request
        End end;
        bool gone;
    };
    const Case cases[] = {
        {"it waits for its answer", "", End::Stays, false},
        {"it sent bytes and stays", "\r\n", End::Stays, false},
        {"it sent its next request early and stays", nextRequest, End::Stays, false},
        {"it closed", "", End::Close, true},
        {"it shut its sending side", "", End::HalfClose, true},
        {"it reset the connection", "", End::Reset, true},
        {"it sent bytes, then closed", "\r\n", End::Close, true},
        {"it sent bytes, then shut its sending side", "\r\n", End::HalfClose, true},
        {"it sent its next request, then closed", nextRequest, End::Close, true},
        {"it sent bytes, then reset the connection", "\r\n", End::Reset, true},
    };
    for (const Case &c : cases) {
        LoopbackPair pair;
        // Watched from when its request went to the workers.
        boost::asio::io_context io {1};
        LeavingWatch &watch = boost::asio::use_service<LeavingWatch>(io);
        bool reported = false;
        const std::uint64_t watched = watch.watch(pair.server, [&] { reported = true; });
        ASSERT_NE(watched, 0u) << c.name;
        ASSERT_TRUE(testing::sendAll(pair.client, c.sent)) << c.name;
        ASSERT_TRUE(waitFor([&] { return unreadOn(pair.server) >= static_cast<int>(c.sent.size()); })) << c.name;
        endClient(pair.client, c.end);
        if (c.end == End::Reset) {
            ASSERT_TRUE(waitFor([&] { return tcpState(pair.server) == TCP_CLOSE; })) << c.name;
        }
        EXPECT_EQ(clientGone(pair.server), c.gone) << c.name;
        // What has arrived is reported at once, if at all: a byte wakes nothing.
        if (c.gone) {
            const auto until = Clock::now() + 30s;
            while (!reported && Clock::now() < until)
                io.run_one_for(100ms);
        } else {
            io.poll();
            io.poll();
        }
        EXPECT_EQ(reported, c.gone) << c.name << ": the watch";
        watch.stop(watched);
        if (c.end != End::Reset && !c.sent.empty()) {
            // Looking took nothing: what it sent is still there for the parser.
            std::string left(c.sent.size(), '\0');
            EXPECT_EQ(::recv(pair.server, left.data(), left.size(), MSG_DONTWAIT), static_cast<ssize_t>(left.size()))
                << c.name;
            EXPECT_EQ(left, c.sent) << c.name;
        }
    }
}

// Against the service: statements of a function that holds its connection, and raw clients.

const char *const kHoldMarker = "hold_connection";

int activeHolds()
{
    return std::stoi(backend()
                         .adminQuery("select count(*)::text as n from pg_stat_activity where state = 'active' "
                                     "and pid <> pg_backend_pid() and position($1 in query) > 0",
                             {std::optional<std::string>(kHoldMarker)})[0]["n"]
                         .get<std::string>());
}

// Cancels what a failed case left running, so that the next starts alone.
void cancelHolds()
{
    backend().adminQuery("select pg_cancel_backend(pid) from pg_stat_activity where state = 'active' "
                         "and pid <> pg_backend_pid() and position($1 in query) > 0",
        {std::optional<std::string>(kHoldMarker)});
    EXPECT_TRUE(waitFor([] { return activeHolds() == 0; }));
}

// A function of the schema the gateways read as they start: it holds its connection for `seconds`.
// None of its statements is left running from before.
void createHoldFunction()
{
    backend().adminQuery("create or replace function public.hold_connection(seconds double precision) "
                         "returns integer language sql volatile set statement_timeout = '20s' "
                         "as 'select 1 from pg_sleep(seconds)'");
    backend().adminQuery("grant execute on function public.hold_connection(double precision) to authenticated");
    cancelHolds();
}

std::string holdRequest(const TestUser &lab, double seconds)
{
    const std::string body = json {{"seconds", seconds}}.dump();
    return "POST /rest/v1/rpc/hold_connection HTTP/1.1\r\nHost: localhost\r\napikey: " + backend().publishableKey()
        + "\r\nAuthorization: Bearer " + lab.accessToken
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string labNameRequest(const TestUser &lab)
{
    return "GET /rest/v1/labs?select=lab_name HTTP/1.1\r\nHost: localhost\r\napikey: " + backend().publishableKey()
        + "\r\nAuthorization: Bearer " + lab.accessToken + "\r\n\r\n";
}

struct Answer
{
    int status = 0; // 0: none within the wait
    std::string body;
};

// The next answer on `fd`, read to the end of its body and no further; `pending` keeps what came
// after it.
Answer readAnswer(int fd, std::string &pending, std::chrono::milliseconds wait = 60s)
{
    const auto until = Clock::now() + wait;
    const auto more = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd readable {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1)
            return false;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos)
        if (!more())
            return {};
    std::string head = pending.substr(0, headEnd);
    for (char &c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t field = head.find("\r\ncontent-length:");
    const std::size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
    while (pending.size() < headEnd + 4 + length)
        if (!more())
            return {};
    Answer answer {testing::statusOf(pending), pending.substr(headEnd + 4, length)};
    pending.erase(0, headEnd + 4 + length);
    return answer;
}

// Before, the connection stopped watching its client at the first byte after the request: a client
// that sent a CR LF (as some clients do after a body) or its next request, and then left, was never
// seen leaving, its statement ran to its end and the service's socket sat in CLOSE-WAIT meanwhile.
TEST(ClientLeaving, AStatementIsCancelledWhenItsClientLeavesBehindWhatItSentAfterItsRequest)
{
    createHoldFunction();
    const TestUser lab = backend().createUser("Leaving Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    struct Case
    {
        const char *name;
        std::string sent; // while its request runs
        End end;
    };
    const Case cases[] = {
        {"a CR LF, then a close", "\r\n", End::Close},
        {"its next request, then a close", labNameRequest(lab), End::Close},
        {"the start of its next request, then a close", "GET /rest/v1/labs HTTP/1.1\r\nHo", End::Close},
        {"a CR LF, then its sending side shut", "\r\n", End::HalfClose},
        {"a CR LF, then a reset", "\r\n", End::Reset},
    };
    int address = 0;
    for (const Case &c : cases) {
        int fd = connectFrom("127.0.13." + std::to_string(++address), port);
        ASSERT_GE(fd, 0) << c.name;
        const int clientPort = localPort(fd);
        ASSERT_TRUE(sendAll(fd, holdRequest(lab, 15)));
        ASSERT_TRUE(waitFor([] { return activeHolds() == 1; })) << c.name << ": the statement did not start";
        ASSERT_TRUE(sendAll(fd, c.sent)) << c.name;
        // What it sent waits behind the request, unread, when it leaves.
        ASSERT_TRUE(waitFor([&] { return unreadBytes(port, clientPort) >= c.sent.size(); })) << c.name;
        endClient(fd, c.end);
        const auto left = Clock::now();
        // Its statement would hold for 15 s.
        const bool ended
            = waitFor([&] { return activeHolds() == 0 && !unreadBytes(port, clientPort).has_value(); }, 5s);
        std::cout << c.name << ": the statement ended and the socket was closed "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left).count()
                  << " ms after the client left\n";
        EXPECT_TRUE(ended) << c.name << ": " << activeHolds() << " statement(s) still running, the service's socket "
                           << (unreadBytes(port, clientPort) ? "still open" : "closed");
        if (fd >= 0)
            ::close(fd);
        cancelHolds();
    }
}

// The same for a crowd: eight accounts, each from an address of its own, each with six such
// requests running or waiting for the pool (within what the bound lets changes hold while they
// wait), every one followed by a CR LF and closed at once.
TEST(ClientLeaving, ACrowdThatLeftBehindBytesLeavesNoStatementAndNoSocket)
{
    createHoldFunction();
    std::vector<TestUser> labs;
    for (int i = 0; i < 8; ++i)
        labs.push_back(backend().createUser("Leaving Crowd Lab"));
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    std::vector<int> sockets;
    SocketsClosed closedAtTheEnd(sockets);
    std::vector<int> ports;
    for (int lab = 0; lab < 8; ++lab)
        for (int i = 0; i < 6; ++i) {
            const int fd = connectFrom("127.0.13." + std::to_string(50 + lab), port);
            ASSERT_GE(fd, 0);
            sockets.push_back(fd);
            ports.push_back(localPort(fd));
            ASSERT_TRUE(sendAll(fd, holdRequest(labs[static_cast<std::size_t>(lab)], 15)));
        }
    // The pool's eight connections run eight of them; the others wait for one, read.
    ASSERT_TRUE(waitFor([] { return activeHolds() == 8; })) << activeHolds() << " statements running";
    for (const int clientPort : ports)
        ASSERT_TRUE(waitFor([&] { return unreadBytes(port, clientPort) == std::size_t(0); }));
    for (const int fd : sockets)
        ASSERT_TRUE(sendAll(fd, "\r\n"));
    for (const int clientPort : ports)
        ASSERT_TRUE(waitFor([&] { return unreadBytes(port, clientPort) >= std::size_t(2); }));
    for (int &fd : sockets) {
        ::close(fd);
        fd = -1;
    }
    const auto left = Clock::now();
    const auto socketsOpen = [&] {
        return std::count_if(
            ports.begin(), ports.end(), [&](int clientPort) { return unreadBytes(port, clientPort).has_value(); });
    };
    const bool ended = waitFor([&] { return activeHolds() == 0 && socketsOpen() == 0; }, 10s);
    std::cout << "the crowd's statements ended and its sockets were closed "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left).count()
              << " ms after it left\n";
    EXPECT_TRUE(ended) << activeHolds() << " statements still running, " << socketsOpen()
                       << " of the service's sockets still open";
    // None of those that waited starts after.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(activeHolds(), 0) << "a statement of a client that had gone started";
    }
    cancelHolds();
}

// Process CPU time, all threads: the gateway runs in this process.
std::chrono::microseconds cpuTime()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto of
        = [](const timeval &t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

// A client that sends its next requests while the first runs, whole or in pieces, has each
// answered after the first, in order; the connection watches it meanwhile without spinning.
TEST(ClientLeaving, RequestsSentWhileOneRunsAreAnsweredAfterItInOrder)
{
    createHoldFunction();
    const TestUser lab = backend().createUser("Pipelining Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    const std::string next = labNameRequest(lab);
    const std::string nextStart = next.substr(0, next.size() / 2);
    const std::string nextRest = next.substr(next.size() / 2);
    struct Case
    {
        const char *name;
        bool withTheFirst; // sent in the same write as the first
        std::string whileItRuns;
        std::string afterItsAnswer;
        int following; // requests answered after the first
    };
    const Case cases[] = {
        {"one sent with the first", true, next, "", 1},
        {"one sent while it runs", false, next, "", 1},
        {"two sent while it runs", false, next + next, "", 2},
        {"half of one sent while it runs, the rest after its answer", false, nextStart, nextRest, 1},
    };
    int address = 0;
    for (const Case &c : cases) {
        const int fd = connectFrom("127.0.13." + std::to_string(100 + ++address), port);
        ASSERT_GE(fd, 0) << c.name;
        const int clientPort = localPort(fd);
        ASSERT_TRUE(sendAll(fd, holdRequest(lab, 2) + (c.withTheFirst ? c.whileItRuns : "")));
        ASSERT_TRUE(waitFor([] { return activeHolds() == 1; })) << c.name << ": the statement did not start";
        if (!c.withTheFirst) {
            ASSERT_TRUE(sendAll(fd, c.whileItRuns)) << c.name;
            ASSERT_TRUE(waitFor([&] { return unreadBytes(port, clientPort) >= c.whileItRuns.size(); })) << c.name;
        }
        const auto cpuBefore = cpuTime();
        const auto before = Clock::now();
        std::string pending;
        const Answer first = readAnswer(fd, pending);
        const auto cpu = cpuTime() - cpuBefore;
        const auto wall = Clock::now() - before;
        EXPECT_EQ(first.status, 200) << c.name;
        EXPECT_EQ(first.body, "1") << c.name;
        // The connection waited for its client's next bytes, not in a loop: the process, the
        // gateway's event loop included, was all but idle.
        EXPECT_LT(cpu, wall / 2 + 100ms) << c.name << ": " << cpu.count() << " us of CPU in "
                                         << std::chrono::duration_cast<std::chrono::microseconds>(wall).count()
                                         << " us";
        ASSERT_TRUE(sendAll(fd, c.afterItsAnswer)) << c.name;
        for (int i = 0; i < c.following; ++i) {
            const Answer answer = readAnswer(fd, pending, 10s);
            EXPECT_EQ(answer.status, 200) << c.name << ": request " << i + 2;
            EXPECT_NE(answer.body.find("lab_name"), std::string::npos) << c.name << ": " << answer.body.substr(0, 200);
        }
        ::close(fd);
        cancelHolds();
    }
}

} // namespace
} // namespace client_leaving_test
} // namespace quorvel::backend::tests

// Slow and idle clients (half-sent requests, kept-alive connections nobody uses) must not starve
// the others: each connection gives its worker back within seconds, and there are many more
// workers than the connections a lab's computers keep open.

#include "test_support.h"

#include "gateway.h"
#include "http_server.h"

#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw client connection, closed when it goes out of scope.
class RawConnection
{
public:
    // From `from`, any address of 127.0.0.0/8, so that a test can be clients at several addresses.
    explicit RawConnection(int port, const std::string &from = "127.0.0.1")
        : m_fd(connectFrom(from, port))
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot connect to the gateway from " + from);
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool send(const std::string &text)
    {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Reads one response with a Content-Length body; empty when none has come whole within `wait`.
    // Bytes of a response that is not whole yet are kept for the next call, so a short wait on a
    // busy machine never drops an answer that arrives in pieces or just as the wait runs out.
    std::string readResponse(std::chrono::milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        while (true) {
            const std::size_t headEnd = m_pending.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::size_t length = m_pending.find("Content-Length: ");
                const std::size_t bodyLength = length == std::string::npos || length > headEnd
                    ? 0
                    : std::stoul(m_pending.substr(length + 16, m_pending.find("\r\n", length) - length - 16));
                if (m_pending.size() >= headEnd + 4 + bodyLength) {
                    std::string response = m_pending.substr(0, headEnd + 4 + bodyLength);
                    m_pending.erase(0, response.size());
                    return response;
                }
            }
            if (!waitReadable(deadline))
                return {};
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Whether the server has closed the connection within `wait` (anything it sends is skipped).
    bool closedWithin(std::chrono::milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        while (true) {
            pollfd fd {m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                return true;
        }
    }

private:
    bool waitReadable(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd {m_fd, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count()))) > 0;
    }

    int m_fd = -1;
    std::string m_pending;
};

std::string healthRequest()
{
    return "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend().publishableKey() + "\r\n\r\n";
}

// The start of a request whose head never ends.
std::string halfRequest()
{
    return "GET /rest/v1/labs?select=lab_name HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: ";
}

TEST(Connections, TheDefaultsGiveSlowClientsSeconds)
{
    const GatewayConfig config;
    EXPECT_LE(config.connections.requestHead, 10s);
    EXPECT_LE(config.connections.idle, 10s);
    EXPECT_GE(config.connections.listenBacklog, 512);
}

TEST(Connections, SixtyFourSlowClientsDoNotHoldUpANormalRequest)
{
    const TestUser user = backend().createUser("Busy Lab");
    // The default workers; the time limits are raised far beyond the test, so that the 64 are
    // certainly still held while the normal request is made.
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.requestHead = 60s;
        config.connections.idle = 60s;
    });
    std::vector<std::unique_ptr<RawConnection>> halfSent;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 32; ++i) {
        halfSent.push_back(std::make_unique<RawConnection>(gateway->port()));
        ASSERT_TRUE(halfSent.back()->send(halfRequest()));
        idle.push_back(std::make_unique<RawConnection>(gateway->port()));
        ASSERT_TRUE(idle.back()->send(healthRequest()));
    }
    // The kept-alive ones have been served once; each keeps its worker waiting for a next request.
    for (auto &connection : idle)
        ASSERT_NE(connection->readResponse(10s).find("HTTP/1.1 200"), std::string::npos);

    auto normal = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", gateway->port());
        client.set_read_timeout(30);
        return client.Get("/rest/v1/labs?select=lab_name",
            {{"apikey", backend().publishableKey()}, {"Authorization", "Bearer " + user.accessToken}});
    });
    // Held behind them, it would wait their 60 s; a third of that is no speed goal on a loaded machine.
    ASSERT_EQ(normal.wait_for(20s), std::future_status::ready) << "a normal request waited behind 64 slow clients";
    const httplib::Result answer = normal.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"([{"lab_name":"Busy Lab"}])");

    // The 64 were held all along: none has been closed, and a half-sent request is still read on.
    for (auto &connection : halfSent)
        EXPECT_FALSE(connection->closedWithin(0ms));
    for (auto &connection : idle)
        EXPECT_FALSE(connection->closedWithin(0ms));
    ASSERT_TRUE(halfSent.front()->send(
        backend().publishableKey() + "\r\nAuthorization: Bearer " + user.accessToken + "\r\n\r\n"));
    EXPECT_NE(halfSent.front()->readResponse(10s).find("Busy Lab"), std::string::npos);
    ASSERT_TRUE(idle.front()->send(healthRequest()));
    EXPECT_NE(idle.front()->readResponse(10s).find("HTTP/1.1 200"), std::string::npos);
}

TEST(Connections, SlowAndIdleConnectionsAreClosedAtTheirDeadlines)
{
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.requestHead = 1s;
        config.connections.idle = 1s;
    });
    const auto start = Clock::now();
    RawConnection silent(gateway->port());
    RawConnection halfSent(gateway->port());
    ASSERT_TRUE(halfSent.send(halfRequest()));
    RawConnection keptAlive(gateway->port());
    ASSERT_TRUE(keptAlive.send(healthRequest()));
    ASSERT_NE(keptAlive.readResponse(5s).find("HTTP/1.1 200"), std::string::npos);

    // A head that trickles in, one byte every 100 ms: each read is quick, the whole head is not.
    RawConnection trickling(gateway->port());
    std::atomic<bool> stop {false};
    std::thread trickle([&] {
        const std::string head = halfRequest() + std::string(200, 'k');
        for (char c : head) {
            if (stop || !trickling.send(std::string(1, c)))
                return;
            std::this_thread::sleep_for(100ms);
        }
    });

    EXPECT_TRUE(silent.closedWithin(5s));
    EXPECT_TRUE(halfSent.closedWithin(5s));
    EXPECT_TRUE(keptAlive.closedWithin(5s));
    EXPECT_TRUE(trickling.closedWithin(5s));
    stop = true;
    trickle.join();
    // Not before their deadline, though.
    EXPECT_GE(Clock::now() - start, 900ms);
}

TEST(Connections, AStoppingGatewayDoesNotWaitForSlowClients)
{
    auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.requestHead = 60s;
        config.connections.idle = 60s;
    });
    RawConnection halfSent(gateway->port());
    ASSERT_TRUE(halfSent.send(halfRequest()));
    RawConnection keptAlive(gateway->port());
    ASSERT_TRUE(keptAlive.send(healthRequest()));
    ASSERT_NE(keptAlive.readResponse(5s).find("HTTP/1.1 200"), std::string::npos);
    const auto start = Clock::now();
    gateway.reset();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(halfSent.closedWithin(1s));
    EXPECT_TRUE(keptAlive.closedWithin(1s));
}

// The head of a signed-in function call whose body of `length` bytes is still to come.
std::string bodyRequestHead(std::size_t length, const TestUser &user)
{
    return "POST /functions/v1/send-whatsapp-report HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
        + backend().publishableKey() + "\r\nAuthorization: Bearer " + user.accessToken
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Keeps every body of `connections` trickling, a byte per connection every 200 ms, on a thread of
// its own (bounded: until stopped, or 10 s).
class Trickle
{
public:
    explicit Trickle(std::vector<std::unique_ptr<RawConnection>> &connections)
        : m_thread([this, &connections] {
            const auto end = Clock::now() + 10s;
            while (!m_stop && Clock::now() < end) {
                for (auto &connection : connections)
                    connection->send(" ");
                std::this_thread::sleep_for(200ms);
            }
        })
    { }
    ~Trickle() { stop(); }
    Trickle(const Trickle &) = delete;
    Trickle &operator=(const Trickle &) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// A lab's normal signed-in read from 127.0.0.1, started now on a thread of its own.
std::future<httplib::Result> normalRead(int port, const std::string &accessToken)
{
    return std::async(std::launch::async, [port, accessToken] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30);
        return client.Get("/rest/v1/labs?select=lab_name",
            {{"apikey", backend().publishableKey()}, {"Authorization", "Bearer " + accessToken}});
    });
}

TEST(Connections, ANormalRequestIsAnsweredWhile256ClientsTrickleTheirBodies)
{
    const TestUser user = backend().createUser("Patient Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < 256; ++i) {
        trickling.push_back(std::make_unique<RawConnection>(gateway->port()));
        ASSERT_TRUE(trickling.back()->send(bodyRequestHead(100000, user) + "{"));
    }
    // Every body keeps trickling while the normal request is made.
    Trickle trickle(trickling);
    std::this_thread::sleep_for(300ms); // every trickler has been taken up by now

    const auto started = Clock::now();
    auto normal = normalRead(gateway->port(), user.accessToken);
    const bool answered = normal.wait_for(5s) == std::future_status::ready;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    trickle.stop();
    trickling.clear();
    ASSERT_TRUE(answered) << "a normal request waited behind 256 trickling clients";
    std::cout << "a normal request beside 256 trickling clients: " << waited.count() << " ms\n";
    const httplib::Result answer = normal.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"([{"lab_name":"Patient Lab"}])");
}

TEST(Connections, ABodyMustKeepUpWithASlowButHonestNetwork)
{
    const TestUser user = backend().createUser();
    // Half a second of grace, then at least 200 bytes a second on average.
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.bodyGrace = 500ms;
        config.connections.minBodyBytesPerSecond = 200;
    });
    struct Case
    {
        const char *name;
        std::size_t bytesPerStep; // sent every 50 ms
        bool answered;
    };
    const std::vector<Case> cases {
        {"a byte now and then", 1, false},
        {"1,000 bytes a second", 50, true},
    };
    for (const Case &c : cases) {
        const std::size_t length = 1000;
        RawConnection connection(gateway->port());
        ASSERT_TRUE(connection.send(bodyRequestHead(length, user)));
        const auto start = Clock::now();
        std::size_t sent = 0;
        bool closed = false;
        while (sent < length && Clock::now() - start < 5s) {
            const std::size_t step = std::min(c.bytesPerStep, length - sent);
            if (!connection.send(std::string(step, ' '))) {
                closed = true;
                break;
            }
            sent += step;
            if (sent < length && connection.closedWithin(50ms)) {
                closed = true;
                break;
            }
        }
        if (c.answered) {
            EXPECT_FALSE(closed) << c.name;
            EXPECT_NE(connection.readResponse(5s).find("HTTP/1.1 "), std::string::npos) << c.name;
        } else {
            EXPECT_TRUE(closed) << c.name << ": still reading after " << sent << " bytes";
        }
    }
}

// A crowd of 600 connections from four other addresses, each declaring a 25 MB body and trickling
// it: each address keeps the connections it is allowed, the rest are answered 429 at once, and a
// lab at another address is served as usual meanwhile.
TEST(Connections, ACrowdFromOtherAddressesIsCappedAndANormalRequestIsAnsweredAtOnce)
{
    const TestUser user = backend().createUser("Crowded Lab");
    const TestUser rude = backend().createUser("Rude Lab");
    // The default limits, but for the body's time: on a busy machine the crowd may take longer to
    // set up than a body's grace, and what is tried here is the cap, not that deadline.
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections = ConnectionLimits {};
        config.connections.bodyGrace = 120s;
        config.connections.read = 120s;
    });
    const std::size_t perAddress = ConnectionLimits {}.perAddress;
    const std::vector<std::string> crowd = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<RawConnection>> crowded;
    for (int i = 0; i < 600; ++i) {
        crowded.push_back(std::make_unique<RawConnection>(gateway->port(), crowd[i % crowd.size()]));
        crowded.back()->send(bodyRequestHead(25u << 20, rude) + "{");
    }
    // The refused ones are answered as soon as they are taken; the others are read on and trickle.
    const std::size_t expectedRefusals = 600 - crowd.size() * perAddress;
    std::size_t refused = 0;
    std::string refusal;
    std::vector<bool> answered429(crowded.size(), false);
    for (const auto until = Clock::now() + 10s; refused < expectedRefusals && Clock::now() < until;) {
        for (std::size_t i = 0; i < crowded.size(); ++i) {
            if (answered429[i])
                continue;
            const std::string answer = crowded[i]->readResponse(1ms);
            if (answer.find("HTTP/1.1 429") == 0) {
                answered429[i] = true;
                ++refused;
                refusal = answer;
            }
        }
    }
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (std::size_t i = 0; i < crowded.size(); ++i)
        if (!answered429[i])
            trickling.push_back(std::move(crowded[i]));
    crowded.clear();
    Trickle trickle(trickling);
    std::this_thread::sleep_for(300ms);

    const auto started = Clock::now();
    auto normal = normalRead(gateway->port(), user.accessToken);
    // Held behind the crowd, it would wait for the trickle to end (10 s at most); half of that is
    // no speed goal on a loaded machine.
    const bool answered = normal.wait_for(5s) == std::future_status::ready;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    for (auto &connection : trickling)
        EXPECT_FALSE(connection->closedWithin(0ms)) << "a connection within its address's limit was closed";
    trickle.stop();
    trickling.clear();
    EXPECT_TRUE(answered) << "a normal request waited behind a crowd from other addresses";
    std::cout << "a normal request beside a crowd of 600 from other addresses: " << waited.count() << " ms\n";
    EXPECT_EQ(refused, expectedRefusals);
    const std::size_t bodyStart = refusal.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos) << refusal;
    const json error = json::parse(refusal.substr(bodyStart + 4));
    EXPECT_EQ(error["code"], "too_many_connections");
    EXPECT_EQ(error["message"], "Too many connections from this address");
    EXPECT_TRUE(error.contains("details") && error.contains("hint")) << error.dump();
    EXPECT_NE(refusal.find("Retry-After: 1"), std::string::npos);
    if (answered) {
        const httplib::Result answer = normal.get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, R"([{"lab_name":"Crowded Lab"}])");
    }
    // The crowd's connections are gone: its addresses are served again.
    RawConnection again(gateway->port(), crowd.front());
    ASSERT_TRUE(again.send(healthRequest()));
    EXPECT_NE(again.readResponse(5s).find("HTTP/1.1 200"), std::string::npos);
}

// A body that keeps to the minimum rate still ends at the whole body's limit: a declared 25 MB
// cannot hold a worker for the hour it would take at that rate.
TEST(Connections, ABodyEndsAtTheWholeBodyLimitHoweverItKeepsUp)
{
    const TestUser user = backend().createUser();
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.connections.bodyGrace = 10s;
        config.connections.minBodyBytesPerSecond = 1;
        config.connections.bodyWhole = 1s;
    });
    RawConnection connection(gateway->port());
    ASSERT_TRUE(connection.send(bodyRequestHead(25u << 20, user)));
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 5s) {
        closed = !connection.send(std::string(100, ' ')) || connection.closedWithin(50ms);
    }
    const auto held = Clock::now() - start;
    EXPECT_TRUE(closed) << "the body was still read after 5 s";
    EXPECT_GE(held, 900ms);
    EXPECT_LT(held, 3s);
}

} // namespace
} // namespace quorvel::backend::tests

// What the event loop writes before an answer's body, and the deadlines a client's answer and body
// are given.

#include "http_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The framing is the server's own whatever a handler set, and a body always says what it is.
TEST(HttpAnswers, TheHeadFramesTheAnswerItself)
{
    struct Case
    {
        const char *name;
        int status;
        httplib::Headers headers;
        std::size_t length;
        bool keepAlive;
        std::string head;
    };
    const Case cases[] = {
        {"a handler's framing fields are dropped, in any case", 200,
            {{"content-length", "99"}, {"CONNECTION", "upgrade"}, {"Transfer-encoding", "chunked"}, {"X-A", "b"}}, 5,
            true,
            "HTTP/1.1 200 OK\r\nX-A: b\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: "
            "keep-alive\r\n\r\n"},
        {"a body's own type is kept", 201, {{"content-type", "application/json"}}, 2, false,
            "HTTP/1.1 201 Created\r\ncontent-type: application/json\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\n"},
        {"no body needs no type", 200, {}, 0, true,
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
        {"204 has no length", 204, {}, 0, true, "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n"},
        {"304 has no length", 304, {{"ETag", "\"x\""}}, 0, false,
            "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\nConnection: close\r\n\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(serializeHead(c.status, c.headers, c.length, c.keepAlive), c.head) << c.name;
}

TEST(HttpAnswers, AnAnswerGetsAWaitAndTheTimeItsSizeTakesWithinTheWholeBodyLimit)
{
    ConnectionLimits limits;
    limits.write = 10s;
    limits.minBodyBytesPerSecond = 1000;
    limits.bodyWhole = 120s;
    struct Case
    {
        const char *name;
        std::size_t rate;
        std::size_t bytes;
        Clock::duration allowance;
    };
    const Case cases[] = {
        {"nothing to send", 1000, 0, 10s},
        {"a large answer at the slowest rate", 1000, 5000, 15s},
        {"a huge answer, capped", 1000, std::size_t(1) << 40, 130s},
        {"a rate of 0 counts as 1 byte a second", 0, 3, 13s},
    };
    for (const Case &c : cases) {
        limits.minBodyBytesPerSecond = c.rate;
        EXPECT_EQ(writeAllowance(limits, c.bytes), c.allowance) << c.name;
    }
}

// Each of the three bounds is the one that holds in its turn.
TEST(HttpAnswers, ABodysDeadlineIsTheEarliestOfAWaitItsRateAndTheWholeBodyLimit)
{
    ConnectionLimits limits;
    limits.read = 10s;
    limits.bodyGrace = 10s;
    limits.minBodyBytesPerSecond = 1000;
    limits.bodyWhole = 120s;
    const Clock::time_point start {1000h};
    struct Case
    {
        const char *name;
        Clock::duration since;
        std::size_t received;
        Clock::duration deadline; // after start
    };
    const Case cases[] = {
        {"nothing in yet: its grace", 0s, 0, 10s},
        {"well ahead of its rate: one wait", 1s, 50000, 11s},
        {"at its rate: grace and the time its bytes take", 55s, 50000, 60s},
        {"fast but long: the whole body limit", 115s, 1000000, 120s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bodyDeadline(limits, start + c.since, start, c.received) - start, c.deadline) << c.name;
}

} // namespace
} // namespace quorvel::backend::tests

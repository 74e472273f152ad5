// An answer larger than what its client may hold: a read is refused with 503 (sent again later, it
// costs nothing), but a request that changed something has its answer, never a 503 that would have
// it sent and carried out twice.

#include "test_support.h"

#include "http_server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kShare = 1u << 20;
constexpr std::size_t kAnswer = 2u << 20;

// An HttpServer whose handler answers kAnswer bytes, more than a client's share of what is held;
// with `reserving`, it makes room for the answer before it builds it, as the services do.
struct LargeAnswers
{
    std::atomic<int> runs {0};
    std::atomic<int> built {0};
    std::unique_ptr<HttpServer> server;
    int port = 0;

    explicit LargeAnswers(bool reserving = false)
    {
        ConnectionLimits limits;
        limits.heldBytes = 4 * kShare;
        limits.heldShare = kShare;
        limits.heldReserve = kShare;
        server = std::make_unique<HttpServer>(
            limits, 2,
            [this, reserving](const httplib::Request &, httplib::Response &response) {
                ++runs;
                if (reserving)
                    flow::reserveAnswer(kAnswer, kAnswer);
                ++built;
                response.status = 200;
                response.body = std::string(kAnswer, 'a');
            },
            [](const httplib::Request &) { return BodyAllowance {1u << 10}; },
            [](const httplib::Request &, int status, httplib::Response &response) {
                response.status = status;
                response.set_header("X-Refused-By", "the service");
            });
        port = server->bindAndListen("127.0.0.1", 0);
        server->start();
    }
};

TEST(HeldAnswers, OnlyAReadIsRefusedAnAnswerLargerThanItsShare)
{
    LargeAnswers server;
    struct Case
    {
        const char *method;
        int status;
    };
    for (const Case &c : {Case {"GET", 503}, Case {"POST", 200}, Case {"PATCH", 200}, Case {"DELETE", 200}}) {
        SCOPED_TRACE(c.method);
        const int runsBefore = server.runs;
        const HttpResult answer = requestFrom("127.0.0.1", c.method, "/things", "{}", std::nullopt, server.port, 10s);
        EXPECT_EQ(server.runs - runsBefore, 1);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.body.size(), kAnswer);
        }
    }
}

// A handler that makes room for its answer first: a read that cannot have it is answered 503 by the
// service's refusal before anything is built, and the connection ends; a change's answer is built.
TEST(HeldAnswers, AReadIsRefusedBeforeItBuildsAnAnswerLargerThanItsShare)
{
    LargeAnswers server(true);
    struct Case
    {
        const char *method;
        int status;
        int built;
    };
    for (const Case &c :
        {Case {"GET", 503, 0}, Case {"HEAD", 503, 0}, Case {"POST", 200, 1}, Case {"DELETE", 200, 1}}) {
        SCOPED_TRACE(c.method);
        const int runsBefore = server.runs;
        const int builtBefore = server.built;
        const HttpResult answer = requestFrom("127.0.0.1", c.method, "/things", "{}", std::nullopt, server.port, 10s);
        EXPECT_EQ(server.runs - runsBefore, 1);
        EXPECT_EQ(server.built - builtBefore, c.built);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 503) {
            EXPECT_EQ(answer.header("X-Refused-By"), "the service");
            EXPECT_EQ(answer.header("Retry-After"), "1");
            EXPECT_EQ(answer.header("Connection"), "close");
        }
    }
}

} // namespace
} // namespace quorvel::backend::tests

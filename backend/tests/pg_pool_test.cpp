// The pool's turns when every connection is taken: one lab's requests waiting for the pool never keep
// another lab's waiting behind them.

#include "test_support.h"

#include "pg_pool.h"

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;

// Waits until `pool` has `count` requests waiting (a generous deadline: the threads may start late).
bool waitingReaches(PgPool &pool, std::size_t count)
{
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (pool.waiting() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return pool.waiting() >= count;
}

TEST(PgPool, TheLastFreeConnectionIsKeptForAClientHoldingNone)
{
    PgPool pool(backend().gatewayConnInfo(), 3);
    auto first = pool.acquire(10s, "lab-a");
    auto second = pool.acquire(10s, "lab-a");
    // A third for the lab that holds two would leave no connection to any other lab.
    EXPECT_THROW(pool.acquire(200ms, "lab-a"), PgError);
    std::optional<PgPool::Lease> other(pool.acquire(200ms, "lab-b"));
    EXPECT_EQ((*other)->exec("select 1").text(0, 0), "1");
    // The service's own work (a sign-in) is no client's: it may take the last one too.
    other.reset();
    auto service = pool.acquire(200ms);
    EXPECT_EQ(service->exec("select 1").text(0, 0), "1");
}

TEST(PgPool, AConnectionGivenBackGoesToTheWaitingClientHoldingTheFewest)
{
    PgPool pool(backend().gatewayConnInfo(), 3);
    std::optional<PgPool::Lease> a1(pool.acquire(10s, "lab-a"));
    std::optional<PgPool::Lease> a2(pool.acquire(10s, "lab-a"));
    std::optional<PgPool::Lease> b1(pool.acquire(10s, "lab-b"));
    // Lab A waits for a third first, then lab C for its first.
    auto a3 = std::async(std::launch::async, [&] { return pool.acquire(60s, "lab-a"); });
    ASSERT_TRUE(waitingReaches(pool, 1));
    auto c1 = std::async(std::launch::async, [&] { return pool.acquire(60s, "lab-c"); });
    ASSERT_TRUE(waitingReaches(pool, 2));
    // Lab B's connection goes to lab C, which holds none, though lab A asked first.
    b1.reset();
    ASSERT_EQ(c1.wait_for(30s), std::future_status::ready);
    auto c = c1.get();
    EXPECT_EQ(pool.waiting(), 1u);
    // One of lab A's own connections given back: the one left free is kept for a lab holding none.
    a1.reset();
    EXPECT_EQ(pool.waiting(), 1u);
    // Once lab A holds none, its request goes through.
    a2.reset();
    ASSERT_EQ(a3.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(a3.get()->exec("select 1").text(0, 0), "1");
}

// Clients that hold their connections for long, or have not held one yet, cannot take the last
// free one between them: it waits for a lab whose last request was quick.
TEST(PgPool, TheLastFreeConnectionOfABiggerPoolIsKeptForAClientWhoseLastHoldWasQuick)
{
    PgPool pool(backend().gatewayConnInfo(), 4, {}, 3s);
    pool.acquire(10s, "lab-quick")->exec("select 1");
    {
        auto held = pool.acquire(10s, "lab-slow");
        held->exec("select pg_sleep(3.2)");
    }
    std::optional<PgPool::Lease> a1(pool.acquire(10s, "lab-a"));
    std::optional<PgPool::Lease> a2(pool.acquire(10s, "lab-a"));
    std::optional<PgPool::Lease> b1(pool.acquire(10s, "lab-b"));
    struct Case
    {
        const char *client;
        bool takes;
    };
    const Case cases[] = {{"lab-slow", false}, {"lab-new", false}, {"lab-quick", true}, {"", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client);
        if (c.takes) {
            auto last = pool.acquire(10s, c.client);
            EXPECT_EQ(last->exec("select 1").text(0, 0), "1");
        } else {
            EXPECT_THROW(pool.acquire(200ms, c.client), PgError);
        }
    }
    // A quick hold on another connection makes the slow lab quick again.
    b1.reset();
    pool.acquire(10s, "lab-slow")->exec("select 1");
    b1.emplace(pool.acquire(10s, "lab-b"));
    EXPECT_EQ(pool.acquire(10s, "lab-slow")->exec("select 1").text(0, 0), "1");
    // A lab waiting that has not held one is not handed the last one when it is given back.
    auto waiting = std::async(std::launch::async, [&] { return pool.acquire(60s, "lab-new"); });
    ASSERT_TRUE(waitingReaches(pool, 1));
    EXPECT_EQ(pool.acquire(10s, "lab-quick")->exec("select 1").text(0, 0), "1");
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    // Once more than one is free, it goes through.
    a1.reset();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get()->exec("select 1").text(0, 0), "1");
}

} // namespace
} // namespace quorvel::backend::tests

// The pool's turns: a connection is never idle while someone waits for one, requests waiting
// without a thread take turns by client, and a request whose client has gone leaves the line and
// has its statement cancelled.

#include "test_support.h"

#include "fair_line.h"
#include "pg_pool.h"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until `pool` has `count` requests waiting (a generous deadline: the threads may start late).
bool waitingReaches(PgPool &pool, std::size_t count)
{
    const auto until = Clock::now() + 30s;
    while (pool.waiting() != count && Clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return pool.waiting() == count;
}

TEST(FairLine, ClientsTakeTurnsTheOneThatUsedLeastRecentlyFirst)
{
    struct Served
    {
        std::string client;
        std::chrono::milliseconds held; // given back after that long; negative: still held
    };
    struct Case
    {
        const char *name;
        std::vector<Served> servedBefore; // oldest first
        std::vector<std::pair<std::string, int>> waiting; // in the order they came
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"one client: in the order they came", {}, {{"a", 1}, {"a", 2}, {"a", 3}}, {1, 2, 3}},
        {"a client never served goes first", {{"a", 5ms}}, {{"a", 1}, {"a", 2}, {"new", 3}}, {3, 1, 2}},
        {"clients alternate", {}, {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}}, {1, 3, 2, 4}},
        {"alike, the one asking for fewer first", {}, {{"a", 1}, {"a", 2}, {"a", 3}, {"b", 4}}, {4, 1, 2, 3}},
        {"alike, the one served longest ago first", {{"early", 5ms}, {"late", 5ms}}, {{"late", 1}, {"early", 2}},
            {2, 1}},
        {"a quick lab before one whose statements ran for seconds", {{"quick", 5ms}, {"slow", 4000ms}, {"quick", 5ms}},
            {{"slow", 1}, {"quick", 2}}, {2, 1}},
        {"one holding none before one holding some", {{"holds", -1ms}, {"back", 8000ms}}, {{"holds", 1}, {"back", 2}},
            {2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FairLine<int> line;
        for (const Served &served : c.servedBefore) {
            line.served(served.client);
            if (served.held.count() >= 0)
                line.done(served.client, served.held);
        }
        for (const auto &[client, item] : c.waiting)
            line.push(client, item);
        std::vector<int> order;
        while (const auto next = line.pop())
            order.push_back(*next);
        EXPECT_EQ(order, c.expected);
    }
    // One that leaves is never served.
    FairLine<int> line;
    line.push("a", 1);
    const auto leaving = line.push("b", 2);
    EXPECT_TRUE(line.leave(leaving));
    EXPECT_FALSE(line.leave(leaving));
    EXPECT_EQ(line.pop(), 1);
    EXPECT_FALSE(line.pop().has_value());
}

// A thread waiting (the service's own work, a request's second transaction) takes the last free
// connection at once: none is kept back from it.
TEST(PgPool, AFreeConnectionGoesToWhoeverAsksWhateverOthersHold)
{
    PgPool pool(backend().gatewayConnInfo(), 8);
    std::vector<PgPool::Lease> busy;
    for (int i = 0; i < 7; ++i)
        busy.push_back(pool.acquire(10s));
    // A lab new since the start, with one connection free.
    auto last = pool.acquire(1s);
    EXPECT_EQ(last->exec("select 1").text(0, 0), "1");
}

// A request waiting without a thread is handed a place; the next acquire on its thread takes it.
struct Waiting
{
    explicit Waiting(PgPool &pool, const std::string &client, std::vector<std::string> *order = nullptr,
        std::mutex *orderMutex = nullptr)
        : request(std::make_shared<PgRequest>())
        , done(handed.get_future())
    {
        handedAtOnce = pool.wait(*request, client, [this, client, order, orderMutex] {
            if (order) {
                std::lock_guard lock(*orderMutex);
                order->push_back(client);
            }
            handed.set_value();
        });
    }
    bool isHanded() const { return done.wait_for(0s) == std::future_status::ready; }

    std::shared_ptr<PgRequest> request;
    std::promise<void> handed;
    std::shared_future<void> done;
    bool handedAtOnce = false;
};

// The one of `line` handed a place, out of it (none within a generous deadline: null).
std::unique_ptr<Waiting> nextHanded(std::vector<std::unique_ptr<Waiting>> &line)
{
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        for (auto &waiting : line)
            if (waiting && waiting->isHanded())
                return std::move(waiting);
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
}

TEST(PgPool, RequestsInLineTakeTurnsByClientAfterThreadsThatWait)
{
    PgPool pool(backend().gatewayConnInfo(), 1);
    std::optional<PgPool::Lease> held(pool.acquire(10s));
    std::vector<std::string> order;
    std::mutex orderMutex;
    // A busy lab's three requests, then a new lab's: neither was served before, and the new lab,
    // asking for fewer, goes first, not behind all three.
    std::vector<std::unique_ptr<Waiting>> line;
    for (const char *client : {"busy", "busy", "busy", "new"})
        line.push_back(std::make_unique<Waiting>(pool, client, &order, &orderMutex));
    for (const auto &waiting : line)
        EXPECT_FALSE(waiting->handedAtOnce);
    // A thread waiting (the service's own work) goes before the line.
    auto service = std::async(std::launch::async, [&] { return pool.acquire(30s)->exec("select 1").text(0, 0); });
    ASSERT_TRUE(waitingReaches(pool, 5));
    held.reset();
    ASSERT_EQ(service.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(service.get(), "1");
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::unique_ptr<Waiting> next = nextHanded(line);
        ASSERT_TRUE(next) << "no request was handed a place";
        // Its thread takes the place it was handed, then gives it back for the next.
        const PgRequest::Scope scope(next->request.get());
        EXPECT_EQ(pool.acquire(1ms)->exec("select 1").text(0, 0), "1");
    }
    EXPECT_EQ(order, (std::vector<std::string> {"new", "busy", "busy", "busy"}));
}

// The last free connection is kept for a light client: one holding none that held connections only
// briefly of late. A client whose statements ran for seconds takes the next one given back.
TEST(PgPool, TheLastFreeConnectionIsKeptForALightClient)
{
    PgPool pool(backend().gatewayConnInfo(), 2);
    {
        Waiting heavy(pool, "heavy");
        ASSERT_TRUE(heavy.handedAtOnce);
        const PgRequest::Scope scope(heavy.request.get());
        pool.acquire(1s)->exec("select pg_sleep(1.2)");
    }
    std::optional<PgPool::Lease> service(pool.acquire(10s));
    Waiting heavyAgain(pool, "heavy");
    EXPECT_FALSE(heavyAgain.handedAtOnce) << "a client that held a connection for seconds took the last one";
    Waiting fresh(pool, "new");
    EXPECT_TRUE(fresh.handedAtOnce) << "a client new to the pool waited beside a free connection";
    // One given back while the new client holds the other: it is the last free one again.
    service.reset();
    EXPECT_FALSE(heavyAgain.isHanded());
    // Two free: the heavy client's turn comes.
    fresh.request->leaveLine();
    EXPECT_EQ(heavyAgain.done.wait_for(30s), std::future_status::ready);
}

// A crowd of clients new to the pool arriving at once fills all but the last connection, which
// stays for a lab at work; a newcomer kept from it takes it once it has waited a while. Newcomers
// that come one by one, beside clients the pool knows, take the last at once.
TEST(PgPool, ACrowdArrivingAtOnceLeavesTheLastConnectionToALabAtWork)
{
    // A client at work: it has held a connection briefly before.
    const auto work = [](PgPool &pool, const std::string &client) {
        Waiting lab(pool, client);
        ASSERT_TRUE(lab.handedAtOnce);
        const PgRequest::Scope scope(lab.request.get());
        pool.acquire(1s)->exec("select 1");
    };
    const auto arrive = [](PgPool &pool, const std::string &name, std::size_t count) {
        std::vector<std::unique_ptr<Waiting>> crowd;
        for (std::size_t i = 0; i < count; ++i)
            crowd.push_back(std::make_unique<Waiting>(pool, name + "-" + std::to_string(i)));
        return crowd;
    };
    {
        // Long enough that nothing is handed by the clock here, however slow the machine.
        PgPool pool(backend().gatewayConnInfo(), 8, {}, std::chrono::hours(1));
        work(pool, "lab");
        const auto crowd = arrive(pool, "crowd", 8);
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_TRUE(crowd[i]->handedAtOnce) << i;
        EXPECT_FALSE(crowd[7]->handedAtOnce) << "the crowd took the last connection";
        Waiting lab(pool, "lab");
        EXPECT_TRUE(lab.handedAtOnce) << "a lab at work found no connection beside a crowd";
        // One given back is the last free one again: still not the newcomer's.
        crowd[0]->request->leaveLine();
        EXPECT_FALSE(crowd[7]->isHanded());
        // Two free: its turn.
        lab.request->leaveLine();
        EXPECT_EQ(crowd[7]->done.wait_for(30s), std::future_status::ready);
    }
    {
        PgPool pool(backend().gatewayConnInfo(), 8, {}, 200ms);
        const auto crowd = arrive(pool, "crowd", 8);
        EXPECT_FALSE(crowd[7]->handedAtOnce);
        // Nothing is given back: it takes the last once it has waited.
        EXPECT_EQ(crowd[7]->done.wait_for(30s), std::future_status::ready);
    }
    {
        // Clients the pool knows hold four (their statements may run for minutes), three labs new
        // since the start came one by one and hold the others: the next new lab takes the last at
        // once.
        PgPool pool(backend().gatewayConnInfo(), 8, {}, std::chrono::hours(1));
        std::vector<std::unique_ptr<Waiting>> known;
        for (const char *client : {"a", "b", "c", "d"}) {
            work(pool, client);
            known.push_back(std::make_unique<Waiting>(pool, client));
            EXPECT_TRUE(known.back()->handedAtOnce) << client;
        }
        const auto fresh = arrive(pool, "new", 4);
        for (std::size_t i = 0; i < fresh.size(); ++i)
            EXPECT_TRUE(fresh[i]->handedAtOnce) << "lab " << i << " new since the start waited";
    }
}

TEST(PgPool, ARequestWhoseClientHasGoneLeavesTheLineAndItsStatementIsCancelled)
{
    PgPool pool(backend().gatewayConnInfo(), 1);
    // Waiting in line: it leaves it, and is never handed the place.
    {
        std::optional<PgPool::Lease> held(pool.acquire(10s));
        Waiting gone(pool, "gone");
        Waiting next(pool, "next");
        ASSERT_EQ(pool.waiting(), 2u);
        gone.request->abandon();
        EXPECT_EQ(pool.waiting(), 1u);
        held.reset();
        EXPECT_EQ(next.done.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(gone.isHanded());
        // Handed a place it never used: abandoned, it goes back.
        next.request->abandon();
        EXPECT_EQ(pool.acquire(1s)->exec("select 1").text(0, 0), "1");
    }
    // Running: its statement is cancelled, and none of it starts after.
    auto request = std::make_shared<PgRequest>();
    auto running = std::async(std::launch::async, [&] {
        const PgRequest::Scope scope(request.get());
        auto lease = pool.acquire(10s);
        try {
            lease->exec("select pg_sleep(60)");
        } catch (const PgError &error) {
            return error.sqlstate();
        }
        return std::string("not cancelled");
    });
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until
        && backend()
               .adminQuery("select 1 from pg_stat_activity where query = 'select pg_sleep(60)' "
                           "and state = 'active'")
               .empty())
        std::this_thread::sleep_for(5ms);
    request->abandon();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(running.get(), "57014");
    {
        const PgRequest::Scope scope(request.get());
        try {
            pool.acquire(1s);
            ADD_FAILURE() << "a request whose client has gone was given a connection";
        } catch (const PgError &error) {
            EXPECT_EQ(error.sqlstate(), "57014");
        }
    }
    // Gone between two of its statements: the cancel finds none running, and none starts after.
    auto between = std::make_shared<PgRequest>();
    {
        const PgRequest::Scope scope(between.get());
        auto lease = pool.acquire(10s);
        lease->exec("select 1");
        between->abandon();
        try {
            lease->exec("select pg_sleep(60)");
            ADD_FAILURE() << "a statement of a request whose client had gone ran";
        } catch (const PgError &error) {
            EXPECT_EQ(error.sqlstate(), "57014");
        }
    }
    // The connection serves the next request.
    EXPECT_EQ(pool.acquire(1s)->exec("select 1").text(0, 0), "1");
}

} // namespace
} // namespace quorvel::backend::tests

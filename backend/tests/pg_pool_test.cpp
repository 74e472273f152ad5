// The pool's turns: a connection is never idle while someone waits for one, requests waiting
// without a thread take turns by client, and a request whose client has gone leaves the line and
// has its statement cancelled.

#include "test_support.h"

#include "fair_line.h"
#include "pg_pool.h"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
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

TEST(FairLine, NetworksThenAccountsTakeTurnsAndNothingIsEarnedForFree)
{
    // "net/account"; a lone name is its own network and account.
    const auto turnsOf = [](const std::string &name) {
        const auto slash = name.find('/');
        return slash == std::string::npos ? Turns {name, name} : Turns {name.substr(0, slash), name};
    };
    struct Waiting
    {
        std::string who;
        int item;
        bool preferred = false;
    };
    struct Case
    {
        const char *name;
        std::vector<std::string> holding; // served and not given back
        std::vector<std::string> servedBefore; // served and given back, oldest first
        std::vector<Waiting> waiting; // in the order they came
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"one client: in the order they came", {}, {}, {{"a", 1}, {"a", 2}, {"a", 3}}, {1, 2, 3}},
        {"networks alternate", {}, {}, {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}}, {1, 3, 2, 4}},
        {"a network of many accounts takes no more turns than a network of one", {}, {},
            {{"x/1", 1}, {"x/2", 2}, {"x/3", 3}, {"lab", 4}, {"lab", 5}, {"lab", 6}}, {1, 4, 2, 5, 3, 6}},
        {"within a network, its accounts alternate", {}, {}, {{"n/p", 1}, {"n/p", 2}, {"n/q", 3}}, {1, 3, 2}},
        {"a network new to the line joins the round at its end", {}, {"lab", "lab"},
            {{"lab", 1}, {"lab", 2}, {"new", 3}}, {1, 3, 2}},
        {"resting earns no credit: alike, the one that came first goes first", {}, {"rested", "busy"},
            {{"busy", 1}, {"rested", 2}}, {1, 2}},
        {"one holding none before one holding some", {"holds"}, {}, {{"holds", 1}, {"free", 2}}, {2, 1}},
        {"preferred before all others", {}, {}, {{"x", 1}, {"y", 2, true}, {"x", 3}}, {2, 1, 3}},
        {"preferred, even holding more", {"y"}, {}, {{"x", 1}, {"y", 2, true}}, {2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FairLine<int> line;
        for (const std::string &who : c.holding)
            line.served(turnsOf(who));
        for (const std::string &who : c.servedBefore) {
            line.served(turnsOf(who));
            line.done(turnsOf(who));
        }
        for (const Waiting &waiting : c.waiting)
            line.push(turnsOf(waiting.who), waiting.item, waiting.preferred);
        std::vector<int> order;
        // Each is served and gives back before the next: what each holds is only what it held before.
        std::vector<std::string> served;
        while (const auto next = line.pop()) {
            order.push_back(*next);
            for (const Waiting &waiting : c.waiting)
                if (waiting.item == *next)
                    line.done(turnsOf(waiting.who));
        }
        EXPECT_EQ(order, c.expected);
        for (const std::string &who : c.holding)
            line.done(turnsOf(who));
        EXPECT_EQ(line.networksKept(), 0u) << "a network holding and waiting for nothing was kept";
    }
    // One that leaves is never served.
    FairLine<int> line;
    line.push({"a", "a"}, 1);
    const auto leaving = line.push({"b", "b"}, 2);
    EXPECT_TRUE(line.leave(leaving));
    EXPECT_FALSE(line.leave(leaving));
    EXPECT_EQ(line.pop(), 1);
    EXPECT_FALSE(line.pop().has_value());
    // Only networks holding none, when asked.
    FairLine<int> picky;
    picky.served({"busy", "busy"});
    picky.push({"busy", "busy"}, 1);
    EXPECT_FALSE(picky.pop([](std::size_t holding) { return holding == 0; }).has_value());
    picky.push({"idle", "idle"}, 2);
    EXPECT_EQ(picky.pop([](std::size_t holding) { return holding == 0; }), 2);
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
        handedAtOnce = pool.wait(*request, Turns {client, client}, [this, client, order, orderMutex] {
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
    // A busy lab's three requests, then a new lab's: the labs take turns, so the new lab is not
    // behind all three (nor ahead of the busy lab, which came first).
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
    EXPECT_EQ(order, (std::vector<std::string> {"busy", "new", "busy", "busy"}));
}

// The last free connection is kept for a network holding none: a crowd from a few networks fills
// all but the last, which a lab at work finds at once; one of the crowd takes it as soon as its
// network holds none, and is never left waiting beside it.
TEST(PgPool, TheLastFreeConnectionIsKeptForANetworkHoldingNone)
{
    PgPool pool(backend().gatewayConnInfo(), 8);
    // Seven networks, two requests each.
    std::vector<std::unique_ptr<Waiting>> first;
    std::vector<std::unique_ptr<Waiting>> second;
    for (int i = 0; i < 7; ++i)
        first.push_back(std::make_unique<Waiting>(pool, "crowd-" + std::to_string(i)));
    for (int i = 0; i < 7; ++i)
        second.push_back(std::make_unique<Waiting>(pool, "crowd-" + std::to_string(i)));
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(first[i]->handedAtOnce) << i;
        EXPECT_FALSE(second[i]->handedAtOnce) << "the crowd took the last connection";
    }
    EXPECT_EQ(pool.check(), "");
    Waiting lab(pool, "lab");
    EXPECT_TRUE(lab.handedAtOnce) << "a lab at work found no connection beside the crowd";
    // Given back, it is the last free one again: kept.
    lab.request->leaveLine();
    EXPECT_EQ(pool.outstanding(), 7u);
    EXPECT_EQ(pool.check(), "");
    // A network that comes to hold none goes first, and takes the last at once.
    first[3]->request->leaveLine();
    EXPECT_EQ(second[3]->done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(pool.outstanding(), 7u);
    for (int i = 0; i < 7; ++i) {
        if (i != 3) {
            EXPECT_FALSE(second[i]->isHanded()) << i;
        }
    }
    EXPECT_EQ(pool.check(), "");
    // Two given back at once: the next two in turn.
    first[0]->request->leaveLine();
    EXPECT_EQ(second[0]->done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(pool.check(), "");
}

// Every connection out, a request of a network holding none waits: the newest read of the network
// holding the most is cut short, and its place goes to the one waiting. A network holding one is
// never cut short, nor is what may write. The read cut short waits for its turn again, as a new
// request of its network.
TEST(PgPool, TheNewestReadOfTheNetworkHoldingTheMostIsCutShortForANetworkHoldingNone)
{
    PgPool pool(backend().gatewayConnInfo(), 3);
    struct Outcome
    {
        std::string ended;
        bool preempted = false;
    };
    std::shared_ptr<PgRequest> newest;
    const auto sleepFor = [&](const std::string &network, double seconds, bool read) {
        auto request = std::make_shared<PgRequest>();
        newest = request;
        if (read)
            request->setPreemptible();
        EXPECT_TRUE(pool.wait(*request, Turns {network, network}, [] {})) << network << " waited";
        return std::async(std::launch::async, [request, seconds, &pool] {
            const PgRequest::Scope scope(request.get());
            Outcome outcome;
            try {
                pool.acquire(1s)->exec("select pg_sleep(" + std::to_string(seconds) + ")");
                outcome.ended = "done";
            } catch (const PgError &error) {
                outcome.ended = error.sqlstate();
            }
            outcome.preempted = request->preempted();
            return outcome;
        });
    };
    const auto sleeping = [](int count) {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until
            && std::stoi(backend()
                             .adminQuery("select count(*)::text as n from pg_stat_activity where state = 'active' "
                                         "and query like 'select pg_sleep(%'")[0]["n"]
                             .get<std::string>())
                < count)
            std::this_thread::sleep_for(5ms);
    };
    auto older = sleepFor("crowd", 3, true);
    sleeping(1);
    auto newer = sleepFor("crowd", 30, true);
    const std::shared_ptr<PgRequest> cutRequest = newest;
    auto write = sleepFor("lab-at-work", 3, false);
    sleeping(3);
    Waiting lab(pool, "new-lab");
    EXPECT_FALSE(lab.handedAtOnce);
    ASSERT_EQ(lab.done.wait_for(30s), std::future_status::ready) << "no read was cut short for it";
    const Outcome cut = newer.get();
    EXPECT_EQ(cut.ended, "57014");
    EXPECT_TRUE(cut.preempted);
    // It waits again, as the gateway has it do: in line, its statement no longer counted as cut.
    std::promise<void> handedAgain;
    cutRequest->setPreemptible();
    EXPECT_FALSE(pool.wait(*cutRequest, Turns {"crowd", "crowd"}, [&] { handedAgain.set_value(); }));
    EXPECT_FALSE(cutRequest->preempted());
    EXPECT_EQ(cutRequest->preemptions(), 1);
    EXPECT_EQ(pool.check(), "");
    // Now every network holds one: another waits its turn, and nothing is cut short for it.
    Waiting next(pool, "next-lab");
    EXPECT_FALSE(next.handedAtOnce);
    const Outcome kept = older.get();
    EXPECT_EQ(kept.ended, "done");
    EXPECT_FALSE(kept.preempted);
    EXPECT_EQ(write.get().ended, "done");
    EXPECT_EQ(next.done.wait_for(30s), std::future_status::ready);
    // Its turn comes, and it runs as any read.
    ASSERT_EQ(handedAgain.get_future().wait_for(30s), std::future_status::ready);
    const PgRequest::Scope scope(cutRequest.get());
    auto lease = pool.acquire(1s);
    EXPECT_EQ(lease->exec("select 1").text(0, 0), "1");
    EXPECT_EQ(pool.check(), "");
    EXPECT_EQ(cutRequest->preemptions(), 1);
}

// Which read is cut short, and what becomes of it, in steps on a pool whose connections reach no
// server. Each request is "network.name". A step is one of:
//   read X / write X: X is handed a place at once and leases it (a read may be cut short);
//   wait X <cut>: X, of a network holding none, waits; <cut> is the read cut short for it, or "-";
//   end X [again|503]: X's statement ends; one cut short then waits for its turn again, or, cut
//     short for the last time, is refused (answered 503) rather than sent back to wait;
//   take X: X was handed a place as another's ended, and leases it.
// No read is immune once cut, none is sent back without end, and cuts spread over a network's reads.
TEST(PgPool, ReadsAreCutShortFewestCutsFirstAndNoneMoreThanItsMostCuts)
{
    // A read of the crowd's, cut short, waits again: a newcomer's place and a lab's end, and it runs.
    const auto runsAgain = [](const std::string &read, const std::string &newcomer, const std::string &lab) {
        return std::vector<std::string> {
            "end " + read + " again", "take " + newcomer, "end " + lab, "end " + newcomer, "take " + read};
    };
    struct Case
    {
        const char *name;
        std::size_t size;
        std::vector<std::vector<std::string>> steps; // concatenated
    };
    const Case cases[] = {
        {"a read cut once and run again is cut again", 3,
            {{"read crowd.a", "write crowd.w", "write lab.l", "wait new.n crowd.a"},
                runsAgain("crowd.a", "new.n", "lab.l"), {"write lab.m", "wait new.p crowd.a", "end crowd.a again"}}},
        {"the network's reads cut fewest first, the newest of those", 4,
            {{"read crowd.a", "read crowd.b", "read crowd.c", "write lab.l", "wait new.n crowd.c"},
                runsAgain("crowd.c", "new.n", "lab.l"),
                // c, cut once and the newest, is passed over for b, then for a.
                {"write lab.m", "wait new.p crowd.b"}, runsAgain("crowd.b", "new.p", "lab.m"),
                {"write lab.q", "wait new.r crowd.a"}, runsAgain("crowd.a", "new.r", "lab.q"),
                // Each cut once: the newest of them, a.
                {"write lab.s", "wait new.t crowd.a"}, runsAgain("crowd.a", "new.t", "lab.s"),
                // Then the newest of those cut once, b, before a, cut twice.
                {"write lab.u", "wait new.v crowd.b", "end crowd.b again"}}},
        {"the third cut is answered, not sent back to wait", 3,
            {{"read crowd.a", "write crowd.w", "write lab.l", "wait new.n crowd.a"},
                runsAgain("crowd.a", "new.n", "lab.l"), {"write lab.m", "wait new.p crowd.a"},
                runsAgain("crowd.a", "new.p", "lab.m"), {"write lab.q", "wait new.r crowd.a", "end crowd.a 503"},
                // Its place went to the newcomer; with nothing else to cut, the next one waits.
                {"take new.r", "wait new.s -"}}},
        {"neither a network's only read nor a write is cut", 3,
            {{"write lab.w", "write lab.x", "read crowd.a", "wait new.n -"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PgConnectOptions options;
        options.detached = true;
        PgPool pool("host=/nonexistent/quorvel-pool-test dbname=none", c.size, options);
        struct Member
        {
            std::shared_ptr<PgRequest> request = std::make_shared<PgRequest>();
            Turns turns;
            bool read = false;
            bool handed = false;
            bool cutSeen = false;
            std::optional<PgPool::Lease> lease;
        };
        std::map<std::string, Member> members;
        const auto lease = [&](Member &member) {
            if (member.read)
                member.request->setPreemptible();
            const PgRequest::Scope scope(member.request.get());
            member.lease.emplace(pool.acquire(0ms));
        };
        const auto waitAgain = [&](Member &member) {
            member.handed = false;
            return pool.wait(*member.request, member.turns, [&member] { member.handed = true; });
        };
        for (const auto &part : c.steps) {
            for (const std::string &step : part) {
                SCOPED_TRACE(step);
                std::istringstream words(step);
                std::string op, name, expected;
                words >> op >> name >> expected;
                Member &member = members[name];
                member.turns = {name.substr(0, name.find('.')), name.substr(0, name.find('.'))};
                if (op == "read" || op == "write") {
                    member.read = op == "read";
                    ASSERT_TRUE(waitAgain(member));
                    lease(member);
                } else if (op == "wait") {
                    EXPECT_FALSE(waitAgain(member));
                    std::string cut = "-";
                    for (auto &[other, was] : members)
                        if (was.request->preempted() && !was.cutSeen) {
                            was.cutSeen = true;
                            cut = other;
                        }
                    EXPECT_EQ(cut, expected);
                } else if (op == "end") {
                    member.lease.reset();
                    EXPECT_EQ(member.request->preempted(), !expected.empty());
                    if (expected == "again") {
                        member.cutSeen = false;
                        EXPECT_FALSE(member.request->preemptedForGood());
                        EXPECT_FALSE(waitAgain(member));
                    } else if (expected == "503") {
                        EXPECT_TRUE(member.request->preemptedForGood());
                        EXPECT_THROW(waitAgain(member), PgError);
                        EXPECT_FALSE(member.request->inLine());
                    }
                } else if (op == "take") {
                    ASSERT_TRUE(member.handed);
                    lease(member);
                }
                EXPECT_LE(member.request->preemptions(), PgRequest::kMostCuts);
                EXPECT_EQ(pool.check(), "");
            }
        }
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
        EXPECT_FALSE(gone.request->cancelRunning());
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
    // Abandoning does not wait for the statement; the cancel, sent until it ends, ends it.
    request->abandon();
    while (running.wait_for(50ms) != std::future_status::ready)
        request->cancelRunning();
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
        EXPECT_FALSE(between->cancelRunning()) << "no statement runs between two";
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

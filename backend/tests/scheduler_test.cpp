// When the service's requests run: each waits, without a worker, for what it needs, clients take
// turns, a connection is never idle while a request waits for one, and a request whose client has
// gone is dropped wherever it is.

#include "test_support.h"

#include "gateway.h"
#include "pg_pool.h"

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

// A function of the schema the gateways below read as they start: it holds its connection for
// `seconds`.
void createSleepFunction()
{
    backend().adminQuery("create or replace function public.hold_connection(seconds double precision) "
                         "returns integer language sql volatile set statement_timeout = '20s' "
                         "as 'select 1 from pg_sleep(seconds)'");
    backend().adminQuery("grant execute on function public.hold_connection(double precision) to authenticated");
}

// Active statements of the gateways' connections whose text holds `marker`.
int activeStatements(const std::string &marker)
{
    return std::stoi(backend()
                         .adminQuery("select count(*)::text as n from pg_stat_activity where state = 'active' "
                                     "and pid <> pg_backend_pid() and position($1 in query) > 0",
                             {std::optional<std::string>(marker)})[0]["n"]
                         .get<std::string>());
}

bool activeReaches(const std::string &marker, int count, Clock::duration limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (activeStatements(marker) >= count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

HttpResult holdConnection(const std::string &from, const TestUser &lab, double seconds, int port)
{
    return requestFrom(
        from, "POST", "/rest/v1/rpc/hold_connection", json {{"seconds", seconds}}.dump(), lab.accessToken, port, 60s);
}

HttpResult readLabName(const std::string &from, const TestUser &lab, int port)
{
    return requestFrom(from, "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken, port, 60s);
}

// Before, the last free connection of the pool was kept for a lab whose last request had been quick:
// a lab not served since the start waited beside it until the wait for the pool ran out.
TEST(Scheduler, ALabNewSinceTheStartIsServedAtOnceWithAConnectionIdle)
{
    createSleepFunction();
    std::vector<TestUser> busy;
    for (int i = 0; i < 7; ++i)
        busy.push_back(backend().createUser("Busy Lab"));
    const TestUser fresh = backend().createUser("New Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    // Seven labs, each from its own address, hold seven of the eight connections.
    std::vector<std::future<HttpResult>> long_;
    for (int i = 0; i < 7; ++i)
        long_.push_back(std::async(std::launch::async,
            [&, i] { return holdConnection("127.0.4." + std::to_string(i + 1), busy[i], 12, port); }));
    ASSERT_TRUE(activeReaches("hold_connection", 7, 60s));
    const HttpResult answer = readLabName("127.0.4.100", fresh, port);
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    // Served beside them, not after one of them ended.
    EXPECT_EQ(activeStatements("hold_connection"), 7);
    for (auto &request : long_)
        EXPECT_EQ(request.get().status, 200);
}

// Sixteen labs keep the pool busy with short calls back to back; four labs signed in meanwhile are
// served in their turn, not after every busy lab's next call.
TEST(Scheduler, NewLabsBesideSixteenBusyLabsAreAllServed)
{
    createSleepFunction();
    std::vector<TestUser> busy;
    for (int i = 0; i < 16; ++i)
        busy.push_back(backend().createUser("Busy Lab"));
    std::vector<TestUser> fresh;
    for (int i = 0; i < 4; ++i)
        fresh.push_back(backend().createUser("New Lab"));
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    std::atomic<bool> stop {false};
    std::atomic<int> busyCalls {0};
    std::vector<std::thread> busyLabs;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 3; ++j)
            busyLabs.emplace_back([&, i] {
                while (!stop) {
                    holdConnection("127.0.5." + std::to_string(i + 1), busy[i], 0.15, port);
                    ++busyCalls;
                }
            });
    while (busyCalls < 48)
        std::this_thread::sleep_for(10ms);
    std::vector<std::future<HttpResult>> reads;
    for (int i = 0; i < 4; ++i)
        reads.push_back(std::async(
            std::launch::async, [&, i] { return readLabName("127.0.5." + std::to_string(100 + i), fresh[i], port); }));
    for (auto &read : reads) {
        const HttpResult answer = read.get();
        EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    }
    stop = true;
    for (auto &lab : busyLabs)
        lab.join();
}

// Five addresses' heavy reads, closed by their clients while they run or wait: before, each was run
// to its end, one after another, for minutes after no one waited for them.
TEST(Scheduler, ACrowdsHeavyReadsEndWhenItsClientsClose)
{
    // Each address is a lab of its own, as free accounts are.
    std::vector<TestUser> heavy;
    for (int i = 0; i < 5; ++i) {
        heavy.push_back(backend().createUser("Heavy Lab"));
        backend().adminQuery("insert into public.doctors (owner_id, name) values ($1::uuid, 'Dr Heavy')",
            {std::optional<std::string>(heavy.back().id)});
        backend().adminQuery(
            "insert into public.patients (owner_id, patient_number, full_name, age, gender, doctor_id) "
            "select $1::uuid, n, 'Patient ' || n, 30, 'Female', "
            "(select id from public.doctors where owner_id = $1::uuid) from generate_series(1, 100) n",
            {std::optional<std::string>(heavy.back().id)});
    }
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    std::vector<int> sockets;
    for (int address = 0; address < 5; ++address) {
        const std::string read = "GET /rest/v1/doctors?select=id,patients(id,doctors(id,patients(id,doctors(id,"
                                 "patients(id))))) HTTP/1.1\r\nHost: localhost\r\napikey: "
            + backend().publishableKey() + "\r\nAuthorization: Bearer " + heavy[address].accessToken + "\r\n\r\n";
        for (int i = 0; i < 12; ++i) {
            const int fd = connectFrom("127.0.6." + std::to_string(address + 1), port);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::send(fd, read.data(), read.size(), MSG_NOSIGNAL), static_cast<ssize_t>(read.size()));
            sockets.push_back(fd);
        }
    }
    // The statements' text names the embedded tables; these are the crowd's.
    const std::string marker = "patients";
    ASSERT_TRUE(activeReaches(marker, 6, 60s)) << "the heavy reads did not start";
    for (const int fd : sockets)
        ::close(fd);
    const auto closed = Clock::now();
    // Every statement of theirs ends (cancelled), and none of those that waited starts after.
    const auto until = closed + 20s;
    while (activeStatements(marker) > 0 && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    std::cout << "the crowd's statements ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count()
              << " ms after its clients closed\n";
    EXPECT_EQ(activeStatements(marker), 0);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(activeStatements(marker), 0) << "a statement of a client that had gone started";
    }
    // The service serves the next lab.
    EXPECT_EQ(readLabName("127.0.6.100", heavy[0], port).status, 200);
}

// A hundred addresses guess one lab's password, twelve at once each; the owner, from its own
// address, is not queued behind their checks.
TEST(Scheduler, TheOwnerSignsInBesideAHundredAddressesGuesses)
{
    const TestUser target = backend().createUser("Guessed Lab");
    // Each attempt past the account's limit waits a moment, not a second: the owner's turn, not its
    // wait, is what is looked at.
    const auto gateway = backend().startGateway([](GatewayConfig &config) { config.signInSlowdown = 100ms; });
    const int port = gateway->port();
    const std::string wrong = json {{"email", target.email}, {"password", "not-the-password"}}.dump();
    std::vector<std::future<HttpResult>> guesses;
    for (int i = 0; i < 1200; ++i) {
        const std::string from = "127.0.7." + std::to_string(1 + i % 100);
        guesses.push_back(std::async(std::launch::async, [&, from] {
            return requestFrom(from, "POST", "/auth/v1/token?grant_type=password", wrong, {}, port, 600s);
        }));
    }
    const auto checked = [&] {
        const json guard = backend().adminQuery("select failures from auth.sign_in_guards where key = $1",
            {std::optional<std::string>("account:" + target.email)});
        return guard.empty() ? 0 : std::stoi(guard[0]["failures"].get<std::string>());
    };
    // The crowd is past the account's limit: every attempt now waits its slowdown.
    const auto until = Clock::now() + 120s;
    while (Clock::now() < until && checked() <= 150)
        std::this_thread::sleep_for(20ms);
    const std::string owner = json {{"email", target.email}, {"password", target.password}}.dump();
    const auto start = Clock::now();
    const HttpResult answer
        = requestFrom("127.0.8.1", "POST", "/auth/v1/token?grant_type=password", owner, {}, port, 60s);
    std::cout << "the owner's sign-in beside the guesses: " << answer.status << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms\n";
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    // It took its turn among the guessers' addresses: most of the guesses were still waiting for
    // theirs (in one line, it would have come after all 1,000).
    const int checkedByThen = checked();
    std::cout << "guesses checked when the owner was answered: " << checkedByThen << "\n";
    EXPECT_LT(checkedByThen, 800);
    // The guesses go on being refused, one check at a time.
    std::map<int, int> statuses;
    for (auto &guess : guesses)
        ++statuses[guess.get().status];
    for (const auto &[status, count] : statuses) {
        std::cout << "guesses answered " << status << ": " << count << "\n";
        EXPECT_TRUE(status == 400 || status == 429) << status;
    }
}

// A request on a connection of its own from `from`, left open: the connection (the caller closes it).
int sendLeavingOpen(const std::string &from, int port, const std::string &method, const std::string &path,
    const std::string &body, const std::optional<std::string> &bearer)
{
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\napikey: " + backend().publishableKey()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (bearer)
        request += "Authorization: Bearer " + *bearer + "\r\n";
    request += "\r\n" + body;
    const int fd = connectFrom(from, port);
    if (fd >= 0)
        sendAll(fd, request);
    return fd;
}

// Eight labs hold the pool's eight connections for `seconds`, each from its own address.
std::vector<std::future<HttpResult>> fillThePool(const std::string &prefix, int port, double seconds, int count = 8)
{
    std::vector<std::future<HttpResult>> held;
    for (int i = 0; i < count; ++i) {
        const TestUser lab = backend().createUser("Busy Lab");
        held.push_back(std::async(std::launch::async, [lab, prefix, i, port, seconds] {
            return holdConnection(prefix + std::to_string(i + 1), lab, seconds, port);
        }));
    }
    return held;
}

// Before, a request whose client closed while it waited for a connection kept its shares for good:
// three such closes filled a share of three, and once the pool was idle that lab (from any address),
// and anyone else from its address, got no answer until the service restarted.
TEST(Scheduler, ALabWhoseWaitingReadsWereClosedIsServedOnceThePoolIsIdle)
{
    createSleepFunction();
    const TestUser lab = backend().createUser("Closing Lab");
    const TestUser neighbour = backend().createUser("Lab Behind The Same Router");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    auto busy = fillThePool("127.0.9.", port, 3);
    ASSERT_TRUE(activeReaches("hold_connection", 8, 60s));
    // Its three reads wait for a connection, holding its address's and its account's shares; its PC
    // gives up on them.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(
            sendLeavingOpen("127.0.9.50", port, "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken));
    std::this_thread::sleep_for(1s);
    for (const int fd : waiting)
        ::close(fd);
    for (auto &held : busy)
        EXPECT_EQ(held.get().status, 200);
    struct Case
    {
        const char *name;
        std::string from;
        std::optional<std::string> bearer;
        int status;
    };
    const Case cases[] = {
        {"the lab from its address", "127.0.9.50", lab.accessToken, 200},
        {"the lab from another address", "127.0.9.51", lab.accessToken, 200},
        {"another account at its address", "127.0.9.50", neighbour.accessToken, 200},
        // Refused by the database: answered, not left waiting.
        {"an anonymous request from its address", "127.0.9.50", std::nullopt, 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer = requestFrom(c.from, "GET", "/rest/v1/labs?select=lab_name", {}, c.bearer, port, 15s);
        EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 200);
    }
}

// Before, a guess woken for the account's one password check that then waited for a connection, and
// whose client closed meanwhile, kept that check for good: the owner's right password was never
// answered again, from any address.
TEST(Scheduler, TheOwnerSignsInAfterGuessesClosedWhileThePoolWasFull)
{
    createSleepFunction();
    const TestUser owner = backend().createUser("Guessed Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    const std::string wrong = json {{"email", owner.email}, {"password", "not-the-password"}}.dump();
    // The first guess's check is held in the middle (the advisory lock every check of the account
    // takes), so that the others line up behind it.
    PgConnection lock(backend().adminConnInfo());
    lock.exec("begin");
    lock.exec("select pg_advisory_xact_lock(hashtextextended($1, 0))", {"account:" + owner.email});
    auto first = std::async(std::launch::async,
        [&] { return requestFrom("127.0.10.1", "POST", "/auth/v1/token?grant_type=password", wrong, {}, port, 60s); });
    ASSERT_TRUE(activeReaches("pg_advisory_xact_lock", 1, 60s));
    std::vector<int> guesses;
    for (int i = 2; i <= 30; ++i)
        guesses.push_back(sendLeavingOpen(
            "127.0.10." + std::to_string(i), port, "POST", "/auth/v1/token?grant_type=password", wrong, {}));
    std::this_thread::sleep_for(500ms);
    // The pool fills (the held check holds the eighth connection), and one more lab waits for it.
    auto busy = fillThePool("127.0.11.", port, 3);
    ASSERT_TRUE(activeReaches("hold_connection", 7, 60s));
    std::this_thread::sleep_for(300ms);
    // The check ends; its connection goes to the lab in line, and the next guess, woken for the
    // check, waits for a connection. Then every guesser gives up.
    lock.exec("commit");
    EXPECT_EQ(first.get().status, 400);
    std::this_thread::sleep_for(500ms);
    for (const int fd : guesses)
        ::close(fd);
    for (auto &held : busy)
        EXPECT_EQ(held.get().status, 200);
    const std::string right = json {{"email", owner.email}, {"password", owner.password}}.dump();
    const HttpResult answer
        = requestFrom("127.0.12.1", "POST", "/auth/v1/token?grant_type=password", right, {}, port, 15s);
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
}

// Before, a change that answers rows reserved the largest answer as soon as its body was read, and
// kept it while it waited for its turn: anonymous calls waiting from four addresses filled the bound,
// and another lab's call and returning insert were answered 503.
TEST(Scheduler, ChangesWaitingForTheirTurnHoldNoAnswerReserveOthersNeed)
{
    createSleepFunction();
    backend().adminQuery("grant execute on function public.hold_connection(double precision) to anon");
    const TestUser other = backend().createUser("Served Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.poolSize = 4;
        config.connections.heldBytes = 512u << 20;
        config.connections.heldShare = 128u << 20;
        config.connections.heldReserve = 128u << 20;
    });
    const int port = gateway->port();
    // Seven calls from each of four addresses: one runs, holding its connection, the others wait for
    // the address's share of the pool.
    std::vector<std::future<HttpResult>> crowd;
    for (int address = 1; address <= 4; ++address)
        for (int i = 0; i < 7; ++i)
            crowd.push_back(std::async(std::launch::async, [address, port] {
                return requestFrom("127.0.13." + std::to_string(address), "POST", "/rest/v1/rpc/hold_connection",
                    json {{"seconds", 2}}.dump(), std::nullopt, port, 120s);
            }));
    ASSERT_TRUE(activeReaches("hold_connection", 4, 60s));
    std::this_thread::sleep_for(300ms);
    const HttpResult call = requestFrom("127.0.13.100", "POST", "/rest/v1/rpc/hold_connection",
        json {{"seconds", 0}}.dump(), other.accessToken, port, 120s);
    EXPECT_EQ(call.status, 200) << call.body.substr(0, 200);
    const HttpResult insert = requestFrom("127.0.13.100", "POST", "/rest/v1/doctors",
        json {{"owner_id", other.id}, {"name", "Dr Served"}}.dump(), other.accessToken, port, 120s,
        {{"Prefer", "return=representation"}});
    EXPECT_EQ(insert.status, 201) << insert.body.substr(0, 200);
    for (auto &request : crowd)
        EXPECT_EQ(request.get().status, 200);
}

// A function of the schema the gateways below read as they start: the caller's lab's name, read
// with GET as the program reads a list, after `seconds`.
void createSlowReadFunction()
{
    backend().adminQuery("create or replace function public.lab_names_after(seconds double precision) "
                         "returns table (lab_name text) language sql volatile set statement_timeout = '20s' "
                         "as 'select l.lab_name from public.labs l, pg_sleep(seconds)'");
    backend().adminQuery("grant execute on function public.lab_names_after(double precision) to authenticated");
}

bool poolWaitingReaches(PgPool &pool, std::size_t count)
{
    const auto until = Clock::now() + 30s;
    while (pool.waiting() != count && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return pool.waiting() == count;
}

// A lab's screen loads two lists at once from one address: its two reads hold two of the eight
// connections, six other networks hold the rest, and a lab of a network holding none reads: the lab's
// newer read is cut short for it. Before, the read cut short was answered 503, which the program shows
// as an error with a Retry button, though nothing was wrong with it.
class ACutShortRead : public ::testing::Test
{
protected:
    static constexpr const char *kMarker = "lab_names_after";
    static constexpr const char *kLabAddress = "127.0.14.50";

    void SetUp() override
    {
        createSleepFunction();
        createSlowReadFunction();
        gateway = backend().startGateway([](GatewayConfig &) {});
        port = gateway->port();
        const HttpResult rows = readLabName(kLabAddress, lab, port);
        ASSERT_EQ(rows.status, 200);
        // The function answers the names alone.
        for (const json &row : json::parse(rows.body))
            labNames.push_back(row["lab_name"]);
        older = std::async(std::launch::async, [this] { return readSlowly(6); });
        ASSERT_TRUE(activeReaches(kMarker, 1, 60s));
    }

    HttpResult readSlowly(double seconds)
    {
        return requestFrom(kLabAddress, "GET", "/rest/v1/rpc/lab_names_after?seconds=" + std::to_string(seconds), {},
            lab.accessToken, port, 90s);
    }

    // Once the lab's newer read runs: the six networks fill the pool, and the lab holding none reads,
    // served beside them all (nothing ended to make room for it).
    void crowdAndCut()
    {
        ASSERT_TRUE(activeReaches(kMarker, 2, 60s));
        busy = fillThePool("127.0.14.", port, 12, 6);
        ASSERT_TRUE(activeReaches("hold_connection", 6, 60s));
        const HttpResult answer = readLabName("127.0.14.100", newcomer, port);
        EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
        EXPECT_EQ(activeStatements("hold_connection"), 6);
        EXPECT_EQ(older.wait_for(0s), std::future_status::timeout) << "the lab's older read ended first";
    }

    // The lab's older read and the six networks' calls are all answered.
    void othersAnswered()
    {
        if (older.valid()) {
            EXPECT_EQ(older.get().status, 200);
        }
        for (auto &held : busy)
            EXPECT_EQ(held.get().status, 200);
        busy.clear();
    }

    void TearDown() override { othersAnswered(); }

    TestUser lab = backend().createUser("Lab Loading Two Lists");
    TestUser newcomer = backend().createUser("Lab Holding None");
    std::unique_ptr<Gateway> gateway;
    int port = 0;
    json labNames = json::array();
    std::future<HttpResult> older;
    std::vector<std::future<HttpResult>> busy;
};

TEST_F(ACutShortRead, WaitsForItsTurnAgainAndIsAnsweredItsRows)
{
    auto newer = std::async(std::launch::async, [this] { return readSlowly(6); });
    crowdAndCut();
    EXPECT_EQ(newer.wait_for(0s), std::future_status::timeout) << "the read cut short was answered before it ran";
    const HttpResult answer = newer.get();
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    if (answer.status == 200) {
        EXPECT_EQ(json::parse(answer.body), labNames);
    }
}

TEST_F(ACutShortRead, WhoseClientClosesWhileItWaitsAgainLeavesNothingHeld)
{
    const int newer
        = sendLeavingOpen(kLabAddress, port, "GET", "/rest/v1/rpc/lab_names_after?seconds=6", {}, lab.accessToken);
    ASSERT_GE(newer, 0);
    crowdAndCut();
    // It waits in the pool's line again, nothing of an answer sent to its client; then its PC gives up.
    PgPool &pool = gateway->context().pool();
    const bool waitsAgain = poolWaitingReaches(pool, 1);
    char byte = 0;
    const ssize_t sent = ::recv(newer, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    ::close(newer);
    ASSERT_TRUE(waitsAgain) << "the read cut short does not wait for its turn again";
    EXPECT_EQ(sent, -1) << "its client was sent something before it ran again";
    EXPECT_TRUE(poolWaitingReaches(pool, 0)) << "it stayed in the pool's line";
    othersAnswered();
    // Nothing of it is held: the pool goes idle, and the lab's share of three runs three reads at once.
    const auto until = Clock::now() + 30s;
    while (pool.outstanding() != 0 && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.outstanding(), 0u);
    std::vector<std::future<HttpResult>> next;
    for (int i = 0; i < 3; ++i)
        next.push_back(std::async(std::launch::async, [this] { return readSlowly(2); }));
    EXPECT_TRUE(activeReaches(kMarker, 3, 30s)) << "the lab's share is held by a request that ended";
    for (auto &read : next)
        EXPECT_EQ(read.get().status, 200);
}

} // namespace
} // namespace quorvel::backend::tests

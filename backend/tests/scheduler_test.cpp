// When the service's requests run: each waits, without a worker, for what it needs, clients take
// turns, a connection is never idle while a request waits for one, and a request whose client has
// gone is dropped wherever it is.

#include "test_support.h"

#include "gateway.h"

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

} // namespace
} // namespace quorvel::backend::tests

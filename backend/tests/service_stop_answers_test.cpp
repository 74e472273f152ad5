// What a stop does with the requests at work: it ends within its bound whatever they wait for, and
// a write it lets finish is answered, while one it cuts short is rolled back.

#include "test_support.h"

#include "crypto.h"
#include "service_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace quorvel::backend::tests {
namespace service_stop_answers_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ServiceProcess;

// A call that holds its connection for `seconds` (its statement, then its server process, can be
// made slow to cancel), and one that records `marker` as a doctor of the caller's lab after
// `seconds`, in one transaction.
void createFunctions()
{
    backend().adminQuery("create or replace function public.hold_connection(seconds double precision) "
                         "returns integer language sql volatile set statement_timeout = '60s' "
                         "as 'select 1 from pg_sleep(seconds)'");
    backend().adminQuery("grant execute on function public.hold_connection(double precision) to authenticated");
    backend().adminQuery(
        "create or replace function public.record_marker(marker text, seconds double precision) returns integer "
        "language plpgsql volatile set statement_timeout = '60s' as $$ begin perform pg_sleep(seconds); "
        "insert into public.doctors (owner_id, name) values (auth.uid(), marker); return 1; end $$");
    backend().adminQuery("grant execute on function public.record_marker(text, double precision) to authenticated");
}

std::vector<pid_t> serverProcessesRunning(const std::string &marker)
{
    std::vector<pid_t> pids;
    for (const json &row : backend().adminQuery("select pid::text as pid from pg_stat_activity where state = 'active' "
                                                "and pid <> pg_backend_pid() and position($1 in query) > 0",
             {std::optional<std::string>(marker)}))
        pids.push_back(static_cast<pid_t>(std::stol(row["pid"].get<std::string>())));
    return pids;
}

// A request on a connection of its own from `from`, left open: the connection.
int sendLeavingOpen(
    const std::string &from, int port, const std::string &path, const std::string &body, const std::string &bearer)
{
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\napikey: " + backend().publishableKey()
        + "\r\nAuthorization: Bearer " + bearer
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = connectFrom(from, port);
    if (fd >= 0)
        sendAll(fd, request);
    return fd;
}

// Before, a stop let go of the last reference to a request that had left its line while the cancels
// ahead of its own waited for server processes slow to end, under the scheduler's lock; the pool
// then handed that request's place on and called back into the scheduler: the service never ended.
TEST(ServiceStop, ARequestClosedBehindSlowCancelsDoesNotKeepTheServiceFromStopping)
{
    createFunctions();
    std::vector<TestUser> labs;
    for (int i = 0; i < 5; ++i)
        labs.push_back(backend().createUser("Stopping Lab"));
    ServiceProcess service(backend(), {}, {"--pool-size", "3"});
    const int port = service.port();
    std::vector<pid_t> stopped;
    struct Resume
    {
        std::vector<pid_t> &pids;
        ~Resume()
        {
            for (const pid_t pid : pids)
                ::kill(pid, SIGCONT);
        }
    } resume {stopped};
    // Two calls whose server processes are stopped: their cancels can end nothing.
    std::vector<int> slow;
    for (int i = 0; i < 2; ++i)
        slow.push_back(sendLeavingOpen("127.0.14." + std::to_string(i + 1), port, "/rest/v1/rpc/hold_connection",
            json {{"seconds", 30}}.dump(), labs[i].accessToken));
    const auto until = Clock::now() + 60s;
    while (serverProcessesRunning("hold_connection").size() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    for (const pid_t pid : serverProcessesRunning("hold_connection")) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        stopped.push_back(pid);
    }
    ASSERT_EQ(stopped.size(), 2u);
    // The third connection is held a moment; two more requests wait for it, in turn.
    auto brief = std::async(std::launch::async, [&] {
        return requestFrom("127.0.14.3", "POST", "/rest/v1/rpc/hold_connection", json {{"seconds", 1.5}}.dump(),
            labs[2].accessToken, port, 60s);
    });
    std::this_thread::sleep_for(300ms);
    const int closing = sendLeavingOpen(
        "127.0.14.4", port, "/rest/v1/rpc/hold_connection", json {{"seconds", 0}}.dump(), labs[3].accessToken);
    std::this_thread::sleep_for(100ms);
    const int next = sendLeavingOpen(
        "127.0.14.5", port, "/rest/v1/rpc/hold_connection", json {{"seconds", 0}}.dump(), labs[4].accessToken);
    std::this_thread::sleep_for(300ms);
    // The stopped calls' clients leave (their cancels wait), then the waiting one's.
    for (const int fd : slow)
        ::close(fd);
    std::this_thread::sleep_for(100ms);
    ::close(closing);
    // The brief call ends, and its connection is handed on.
    (void)brief.get();
    std::this_thread::sleep_for(200ms);
    const auto signalled = Clock::now();
    const bool ended = service.terminate(5s);
    std::cout << "the service " << (ended ? "ended " : "was still running ")
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count()
              << " ms after SIGTERM" << std::endl;
    EXPECT_TRUE(ended) << "still running 5 s after SIGTERM";
    ::close(next);
}

// Before, a stop closed the connections of the writes it let finish before their answers were sent:
// a payment committed was reported to its PC as failed, and entered again. Now every write committed
// was answered 2xx, and every write that was not is not there, whether it finished within the stop's
// grace or was cut short after it.
TEST(ServiceStop, EveryWriteCommittedWhileTheServiceStopsIsAnsweredAndNoneUnansweredIsThere)
{
    createFunctions();
    const TestUser lab = backend().createUser("Recording Lab");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServiceProcess service(backend());
        const int port = service.port();
        const std::string prefix = "stop-" + std::to_string(round) + "-" + randomToken(6) + "-";
        std::mutex mutex;
        std::map<std::string, int> answered; // marker: status (0: no answer)
        std::atomic<bool> stopping {false};
        const auto record = [&](const std::string &marker, double seconds) {
            const HttpResult answer = requestFrom("127.0.15.1", "POST", "/rest/v1/rpc/record_marker",
                json {{"marker", marker}, {"seconds", seconds}}.dump(), lab.accessToken, port, 30s);
            std::lock_guard lock(mutex);
            answered[marker] = answer.status;
            return answer.status;
        };
        // Three PCs record one after another; one write runs past the stop's grace.
        std::vector<std::thread> pcs;
        for (int pc = 0; pc < 3; ++pc)
            pcs.emplace_back([&, pc] {
                std::mt19937 random(static_cast<unsigned>(round * 10 + pc));
                for (int n = 0; !stopping || n % 4 != 0; ++n) {
                    const double seconds = 0.01 + 0.01 * static_cast<double>(random() % 8);
                    if (record(prefix + std::to_string(pc) + "-" + std::to_string(n), seconds) == 0 && stopping)
                        break;
                }
            });
        std::thread longWrite([&] { record(prefix + "long", 4); });
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 97 * round));
        stopping = true;
        EXPECT_TRUE(service.terminate(10s));
        for (std::thread &pc : pcs)
            pc.join();
        longWrite.join();
        std::set<std::string> there;
        for (const json &row :
            backend().adminQuery("select name from public.doctors where owner_id = $1::uuid and starts_with(name, $2)",
                {lab.id, prefix}))
            there.insert(row["name"].get<std::string>());
        int committed = 0;
        for (const auto &[marker, status] : answered) {
            const bool ok = status >= 200 && status < 300;
            EXPECT_EQ(ok, there.count(marker) == 1) << marker << " answered " << status;
            committed += ok ? 1 : 0;
        }
        for (const std::string &marker : there)
            EXPECT_TRUE(answered.count(marker)) << marker << " is there, never sent";
        EXPECT_EQ(answered[prefix + "long"] / 100 == 2, false) << "the write past the grace was committed";
        std::cout << "round " << round << ": " << answered.size() << " writes, " << committed << " committed"
                  << std::endl;
    }
}

} // namespace service_stop_answers_test
} // namespace quorvel::backend::tests

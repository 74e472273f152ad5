// Labs beside crowds a stranger makes for free, against the service's own program (the one beside
// this one, or --program) at its defaults, in a process of its own over a throwaway database. The
// service and its PostgreSQL run on two processors (--service-cpus, 0,1 by default), the crowds'
// clients and the labs' on the others (--crowd-cpus, 2-7 by default).
//  stranger: 60 free accounts on 6 addresses keep 12 nested-embed reads of their own 30 patients
//     going (each cut by the statement limit), each sent as the account that rested longest, for
//     90 s (or --seconds): the slowest read of a lab at work reading every 0.3 s, of a lab after a
//     5 s request (one every 15 s), of a lab that never read before, and a sign-up (goal < 3 s each).
//  signin: one wrong guess at an account from each of 2,000 IPv6 /64s of one /48 through a trusted
//     front, then from each of 2,000 IPv4 addresses without one (or --guessers N): the owner's right
//     password from the network it signed in from before (goal < 5 s).
//  stacked: tricklers, idle connections, unread heavy reads, forged tokens, guessers and uploads at
//     once, for 60 s (or --stacked-seconds): another lab's reads (goal < 2 s), sign-ups (< 3 s), the
//     owner's sign-in (< 5 s).
// Beside the figures: what the service's database connections were doing (sampled from
// pg_stat_activity, each crowd network's reads told apart) while each request over its goal waited,
// and the CPU the service and PostgreSQL used and waited for.
// Each figure is printed as "name: milliseconds"; the last line is the worst figure's share of its
// goal, "crowds_worst_of_goal: x" (under 1: every figure within its goal; 100: a lab's request was
// not answered as it should be).
// Usage: bench_crowds [--program PATH] [--only stranger|signin|stacked] [--service-cpus LIST]
//                     [--crowd-cpus LIST] [--seconds N] [--stacked-seconds N] [--guessers N] [--depth N]
//                     [--slow-call-every SECONDS (0: none)] [--trace-over MS (the goal by default)]

#include "backend_fixture.h"
#include "crowds.h"
#include "heavy_reads.h"
#include "pg_pool.h"
#include "service_process.h"
#include "timed_requests.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::backend;
using namespace quorvel::backend::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr const char *kApplication = "quorvel-crowds-service";

struct Options
{
    std::filesystem::path program;
    std::string only;
    std::vector<int> serviceCpus {0, 1};
    std::vector<int> crowdCpus {2, 3, 4, 5, 6, 7};
    std::chrono::seconds seconds {90};
    std::chrono::seconds stackedSeconds {60};
    int guessers = 2000;
    int depth = 5;
    // 0: the lab after a slow request makes none (to tell the crowd's part from the call's).
    std::chrono::seconds slowCallEvery {15};
};

// What the connections did is shown for each request over its goal, or over this when given.
milliseconds g_traceOver {0};

double g_worstOfGoal = 0;

// A figure against its goal; one whose requests were not all answered as they should be counts as
// a hundred times its goal.
void figure(const char *name, milliseconds value, milliseconds goal, bool answered = true)
{
    std::printf("%s: %lld%s\n", name, static_cast<long long>(value.count()), answered ? "" : " (not all answered)");
    std::fflush(stdout);
    g_worstOfGoal = std::max(
        g_worstOfGoal, answered ? static_cast<double>(value.count()) / static_cast<double>(goal.count()) : 100.0);
}

// The slowest of repeated requests against its goal, each of which must be answered `status`.
void figure(const char *name, const EverydayFigures &figures, milliseconds goal, int status = 200)
{
    figure(name, figures.slowest, goal, figures.statuses.size() == 1 && figures.statuses.count(status) == 1);
}

long long ms(milliseconds value)
{
    return static_cast<long long>(value.count());
}

// /proc/PID/stat's fields after the command: utime is the 12th, stime the 13th, cutime and
// cstime the next two.
std::vector<long long> statFields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    std::vector<long long> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    while (rest >> field)
        fields.push_back(std::atoll(field.c_str()));
    return fields;
}

pid_t parentOf(pid_t pid)
{
    const std::vector<long long> fields = statFields(pid);
    return fields.size() > 1 ? static_cast<pid_t>(fields[1]) : 0;
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid > 0 && parentOf(pid) == parent)
                children.push_back(pid);
        }
        ::closedir(proc);
    }
    return children;
}

std::string commandOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The PostgreSQL server this process started (the fixture's cluster).
pid_t postmaster()
{
    for (const pid_t child : childrenOf(::getpid()))
        if (commandOf(child).rfind("postgres", 0) == 0)
            return child;
    return 0;
}

// CPU seconds a process and its children (ended, or running now when `withLiveChildren`) used.
double cpuSeconds(pid_t pid, bool withLiveChildren)
{
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::vector<long long> fields = statFields(pid);
    if (fields.size() < 15)
        return 0;
    double total = static_cast<double>(fields[11] + fields[12] + fields[13] + fields[14]) / tick;
    if (withLiveChildren)
        for (const pid_t child : childrenOf(pid)) {
            const std::vector<long long> own = statFields(child);
            if (own.size() > 12)
                total += static_cast<double>(own[11] + own[12]) / tick;
        }
    return total;
}

std::string cpusAllowed(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 18));
    return "?";
}

std::string loadAverage()
{
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// How many of a process's threads run or wait for a processor now.
int runnableThreads(pid_t pid)
{
    int runnable = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *folder = ::opendir(tasks.c_str())) {
        while (const dirent *entry = ::readdir(folder)) {
            std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close = line.rfind(')');
            runnable += close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R' ? 1 : 0;
        }
        ::closedir(folder);
    }
    return runnable;
}

// How long a process's threads (and, with `withChildren`, its children's) have waited for a
// processor, from /proc/PID/task/TID/schedstat.
double runQueueSeconds(pid_t pid, bool withChildren)
{
    double waited = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *folder = ::opendir(tasks.c_str())) {
        while (const dirent *entry = ::readdir(folder)) {
            std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
            long long running = 0, waiting = 0;
            if (schedstat >> running >> waiting)
                waited += static_cast<double>(waiting) / 1e9;
        }
        ::closedir(folder);
    }
    if (withChildren)
        for (const pid_t child : childrenOf(pid))
            waited += runQueueSeconds(child, false);
    return waited;
}

// The CPU the service and PostgreSQL use over a stretch, and the machine's load.
class CpuUse
{
public:
    explicit CpuUse(pid_t service)
        : m_service(service)
        , m_postgres(postmaster())
        , m_start(Clock::now())
        , m_serviceBefore(cpuSeconds(service, false))
        , m_postgresBefore(cpuSeconds(m_postgres, true))
        , m_serviceWaitedBefore(runQueueSeconds(service, false))
        , m_postgresWaitedBefore(runQueueSeconds(m_postgres, true))
    { }
    std::string text() const
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        const double service = cpuSeconds(m_service, false) - m_serviceBefore;
        const double postgres = cpuSeconds(m_postgres, true) - m_postgresBefore;
        // PostgreSQL's processes that ended meanwhile are not counted in its wait.
        const double serviceWaited = runQueueSeconds(m_service, false) - m_serviceWaitedBefore;
        const double postgresWaited = runQueueSeconds(m_postgres, true) - m_postgresWaitedBefore;
        char text[480];
        std::snprintf(text, sizeof text,
            "in %.0f s the service (on processors %s) used %.1f CPU-s and PostgreSQL %.1f CPU-s (%.2f of two "
            "processors' time); their threads waited %.1f s and at least %.1f s for a processor; load average %s",
            seconds, cpusAllowed(m_service).c_str(), service, postgres, (service + postgres) / seconds / 2,
            serviceWaited, postgresWaited, loadAverage().c_str());
        return text;
    }

private:
    pid_t m_service;
    pid_t m_postgres;
    Clock::time_point m_start;
    double m_serviceBefore;
    double m_postgresBefore;
    double m_serviceWaitedBefore;
    double m_postgresWaitedBefore;
};

// The text that names a crowd network's statements (nestedEmbedPath's idAs): "crowdnet3".
std::string crowdNetwork(std::size_t network)
{
    return "crowdnet" + std::to_string(network);
}

// What the service's database connections do, sampled every 50 ms: so that a slow request's wait
// can be told apart as a wait for a connection (every one busy, and with what) or for something
// else (a connection idle meanwhile).
class ConnectionsWatch
{
public:
    ConnectionsWatch(BackendFixture &fixture, pid_t service)
        : m_service(service)
        , m_connection(fixture.adminConnInfo())
        , m_thread([this] {
            while (!m_stop) {
                // What each running statement is: a crowd network's read, a password's hash, a 5 s
                // call, another heavy read, or anything else.
                const PgResult result = m_connection.exec(
                    "select state = 'active', coalesce('network ' || substring(query from 'crowdnet([0-9]+)'), "
                    "case when query like '%crypt(%' then 'password hash' "
                    "when query like '%hold_connection%' then '5 s call' "
                    "when query like '%\"doctors\"%' then 'heavy read' else 'other' end) "
                    "from pg_stat_activity where application_name = $1 and pid <> pg_backend_pid() "
                    "and state in ('active', 'idle', 'idle in transaction')",
                    {kApplication});
                Sample sample {Clock::now(), 0, 0, runnableThreads(m_service), {}};
                for (int row = 0; row < result.rows(); ++row) {
                    if (result.boolean(row, 0)) {
                        ++sample.running;
                        ++sample.kinds[result.text(row, 1)];
                    } else {
                        ++sample.idle;
                    }
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_samples.push_back(std::move(sample));
                }
                std::this_thread::sleep_for(50ms);
            }
        })
    { }
    ~ConnectionsWatch()
    {
        m_stop = true;
        m_thread.join();
    }

    // What the connections did from `from` for `length`: how often one was idle, and the runs of
    // alike samples ("+0.0 s 8 running (network 1: 2, ...), 0 idle; ...").
    std::string during(Clock::time_point from, milliseconds length)
    {
        std::lock_guard lock(m_mutex);
        int samples = 0, withIdle = 0, runnable = 0;
        std::string runs;
        const Sample *run = nullptr;
        for (const Sample &sample : m_samples) {
            if (sample.at < from || sample.at > from + length)
                continue;
            ++samples;
            withIdle += sample.idle > 0 ? 1 : 0;
            runnable += sample.runnable;
            if (run && run->running == sample.running && run->idle == sample.idle && run->kinds == sample.kinds)
                continue;
            run = &sample;
            std::string kinds;
            for (const auto &[kind, count] : sample.kinds)
                kinds += (kinds.empty() ? "" : ", ") + kind + ": " + std::to_string(count);
            char item[80];
            std::snprintf(item, sizeof item, "%s+%.1f s %d running (", runs.empty() ? "" : "; ",
                std::chrono::duration<double>(sample.at - from).count(), sample.running);
            runs += item + kinds + "), " + std::to_string(sample.idle) + " idle";
        }
        if (samples == 0)
            return "no sample";
        char summary[160];
        std::snprintf(summary, sizeof summary,
            "%d samples, a connection idle in %d, the service's threads runnable %.1f on average: ", samples, withIdle,
            static_cast<double>(runnable) / samples);
        return summary + runs;
    }

private:
    struct Sample
    {
        Clock::time_point at;
        int running = 0;
        int idle = 0;
        int runnable = 0; // the service's threads running or ready to
        std::map<std::string, int> kinds; // of the running statements
    };
    pid_t m_service;
    PgConnection m_connection;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

// Repeated requests of one kind: those over a second (when each was sent, how long it took), and
// what the connections did while each over `goal` waited (the first six).
void printBeside(const char *what, const EverydayFigures &figures, Clock::time_point start, ConnectionsWatch &watch,
    milliseconds goal)
{
    std::string over;
    for (const auto &[sentAt, took] : figures.overOneSecondAt) {
        char item[48];
        std::snprintf(item, sizeof item, "%s%.1f s at %.1f s", over.empty() ? "" : ", ",
            static_cast<double>(took.count()) / 1000, static_cast<double>(sentAt.count()) / 1000);
        over += item;
    }
    std::printf("%s: %d, %s; the slowest %lld ms (sent %.1f s in); %d over 1 s%s%s\n", what, figures.count,
        statusesText(figures.statuses).c_str(), ms(figures.slowest),
        static_cast<double>(figures.slowestSentAt.count()) / 1000, figures.overOneSecond, over.empty() ? "" : ": ",
        over.c_str());
    int shown = 0;
    for (const auto &[sentAt, took] : figures.overOneSecondAt)
        if (took >= (g_traceOver.count() > 0 ? g_traceOver : goal) && shown++ < 6)
            std::printf("    while the one sent at %.1f s waited, the connections: %s\n",
                static_cast<double>(sentAt.count()) / 1000, watch.during(start + sentAt, took).c_str());
}

// New labs signing up, each from an address no lab signed up from before (from `first` on).
Everyday::Request newLabsSigningUp(int port, const std::string &apikey, const std::string &first)
{
    return [port, apikey, addresses = loopbackAddresses(first, 1000), next = std::size_t {0}]() mutable {
        return signUp(port, apikey, addresses[next++ % addresses.size()]);
    };
}

// `path` whose first selected column, the id, is named `name` in the answer and the statement.
std::string namedBy(const std::string &path, const std::string &name)
{
    std::string named = path;
    const std::size_t at = named.find("select=id");
    return at == std::string::npos ? named : named.insert(at + 7, name + ":");
}

KeptConnections::Figures stopAll(std::vector<std::unique_ptr<KeptConnections>> &crowds)
{
    KeptConnections::Figures all;
    for (auto &crowd : crowds) {
        const KeptConnections::Figures figures = crowd->stop();
        all.opened += figures.opened;
        all.notOpened += figures.notOpened;
        all.closedByTheService += figures.closedByTheService;
    }
    return all;
}

ServiceProcess startService(BackendFixture &fixture, const Options &options, std::vector<std::string> arguments = {})
{
    // Its connections carry a name of their own, so that the watch sees only them.
    arguments.insert(arguments.end(), {"--db", fixture.gatewayConnInfo() + " application_name=" + kApplication});
    return ServiceProcess(fixture, options.program, arguments, options.serviceCpus);
}

struct Owner
{
    std::string email;
    std::string password;
};

// An account signed up through `service` (its password hashed as the service hashes a lab's), then
// signed in once from `from` (with `headers`: through a front): its network is known from then on.
Owner ownerSignedIn(const ServiceProcess &service, const std::string &from, const std::string &headers = {})
{
    static int next = 0;
    const std::string apikey = BackendFixture::instance().publishableKey();
    Owner owner {"crowd-owner-" + std::to_string(::getpid()) + "-" + std::to_string(++next) + "@example.com",
        "Pw-the-owners-own-1"};
    const int signedUp
        = timedRequest(from, service.port(), signUpRequest(apikey, owner.email, owner.password, headers)).status;
    const int signedIn
        = timedRequest(from, service.port(), signInRequest(apikey, owner.email, owner.password, headers)).status;
    if (signedUp != 200 || signedIn != 200)
        throw std::runtime_error(
            "the owner could not sign up and in: " + std::to_string(signedUp) + ", " + std::to_string(signedIn));
    return owner;
}

int failuresOf(BackendFixture &fixture, const std::string &email)
{
    const auto guard = fixture.adminQuery(
        "select failures from auth.sign_in_guards where key = $1", {std::optional<std::string>("account:" + email)});
    return guard.empty() ? 0 : std::stoi(guard[0]["failures"].get<std::string>());
}

void strangers(BackendFixture &fixture, const Options &options)
{
    const std::string apikey = fixture.publishableKey();
    const std::vector<TestUser> accounts = makeLabsWithPatients(fixture, 60, 30);
    const TestUser atWork = fixture.createUser("Lab At Work");
    const TestUser afterSlow = fixture.createUser("Lab After A Slow Request");
    std::vector<TestUser> neverRead;
    for (long i = 0; i < options.seconds.count() / 3 + 2; ++i)
        neverRead.push_back(fixture.createUser("Lab That Never Read"));
    ServiceProcess service = startService(fixture, options);
    const int port = service.port();
    // Each network's reads name it in their statements' text.
    std::vector<std::string> paths;
    for (std::size_t network = 1; network <= 6; ++network)
        paths.push_back(nestedEmbedPath(options.depth, crowdNetwork(network)));

    // One of the crowd's reads alone, on the two processors.
    const TimedAnswer alone
        = timedRequest("127.0.20.100", port, readRequest(paths[0], apikey, accounts[0].accessToken));
    std::printf("one read of %s alone: %d in %lld ms\n", paths[0].c_str(), alone.status, ms(alone.took));
    // The labs at work have been served before the crowd comes.
    const std::string readName = "/rest/v1/labs?select=lab_name";
    timedRequest("127.0.21.1", port, readRequest(readName, apikey, atWork.accessToken));
    timedRequest("127.0.21.2", port, readRequest(readName, apikey, afterSlow.accessToken));

    ConnectionsWatch watch(fixture, service.pid());
    const CpuUse cpu(service.pid());
    HeavyReadCrowd crowd(port, apikey, accounts, loopbackAddresses("127.0.20.1", 6), paths, 12);
    std::this_thread::sleep_for(3s); // the crowd takes its connections
    std::printf("the labs begin 3 s after the crowd's first 12 reads were sent\n");

    const auto start = Clock::now();
    Everyday working(
        [&] { return timedRequest("127.0.21.1", port, readRequest(readName, apikey, atWork.accessToken)); }, 300ms);
    // A 5 s call every 15 s (or --slow-call-every), the lab's reads after it.
    std::mutex slowMutex;
    std::vector<milliseconds> slowCalls;
    auto nextSlow = Clock::now();
    Everyday afterSlowCall(
        [&] {
            if (options.slowCallEvery.count() > 0 && Clock::now() >= nextSlow) {
                nextSlow = Clock::now() + options.slowCallEvery;
                const TimedAnswer call = timedRequest("127.0.21.2", port,
                    requestText(
                        "POST", "/rest/v1/rpc/hold_connection", apikey, afterSlow.accessToken, "{\"seconds\":5}"));
                std::lock_guard lock(slowMutex);
                slowCalls.push_back(call.took);
            }
            return timedRequest("127.0.21.2", port, readRequest(readName, apikey, afterSlow.accessToken));
        },
        300ms);
    std::size_t nextNew = 0;
    const std::vector<std::string> newAddresses = loopbackAddresses("127.0.22.1", static_cast<int>(neverRead.size()));
    Everyday firstReads(
        [&] {
            const std::size_t i = nextNew++ % neverRead.size();
            return timedRequest(newAddresses[i], port, readRequest(readName, apikey, neverRead[i].accessToken));
        },
        3s);
    Everyday signingUp(newLabsSigningUp(port, apikey, "127.0.23.1"), 1s);

    std::this_thread::sleep_for(options.seconds);
    const EverydayFigures work = working.stop();
    const EverydayFigures slow = afterSlowCall.stop();
    const EverydayFigures first = firstReads.stop();
    const EverydayFigures signedUp = signingUp.stop();
    const HeavyReadCrowdFigures heavy = crowd.stop();

    std::printf("60 free accounts on 6 addresses keeping 12 reads going for %lld s: %d sent, %d cut by the statement "
                "limit, others %s, the longest %lld ms; %s\n",
        static_cast<long long>(options.seconds.count()), heavy.sent, heavy.cutByItsLimit,
        statusesText(heavy.statuses).c_str(), ms(heavy.longest), cpu.text().c_str());
    printBeside("a lab at work's reads every 0.3 s", work, start, watch, 3s);
    std::string calls;
    for (const milliseconds took : slowCalls)
        calls += (calls.empty() ? "" : ", ") + std::to_string(took.count());
    std::printf("its 5 s calls took %s ms\n", calls.c_str());
    printBeside("the reads of a lab after its 5 s calls", slow, start, watch, 3s);
    printBeside("first reads of labs that never read", first, start, watch, 3s);
    printBeside("sign-ups", signedUp, start, watch, 3s);
    figure("crowds_stranger_lab_at_work_ms", work, 3s);
    figure("crowds_stranger_after_slow_request_ms", slow, 3s);
    figure("crowds_stranger_never_read_ms", first, 3s);
    figure("crowds_stranger_sign_up_ms", signedUp, 3s);
}

// One wrong guess from each of `options.guessers` clients, then the owner's right password from the
// network it signed in from before.
void guesses(BackendFixture &fixture, const Options &options, bool throughAFront)
{
    const std::string apikey = fixture.publishableKey();
    ServiceProcess service = startService(fixture, options,
        throughAFront ? std::vector<std::string> {"--trusted-proxy", "127.0.0.1"} : std::vector<std::string> {});
    const int port = service.port();
    const std::string ownerFrom = throughAFront ? "127.0.0.1" : "127.0.30.1";
    const std::string ownerHeaders = throughAFront ? "X-Forwarded-For: 2001:db8:1::10\r\n" : "";
    const Owner owner = ownerSignedIn(service, ownerFrom, ownerHeaders);

    std::vector<OneEach::Request> requests;
    const std::vector<std::string> addresses = loopbackAddresses("127.31.0.1", options.guessers);
    for (int i = 0; i < options.guessers; ++i) {
        char network[64];
        std::snprintf(network, sizeof network, "X-Forwarded-For: 2001:db8:bad:%x::1\r\n", i + 1);
        requests.push_back({throughAFront ? "127.0.0.1" : addresses[static_cast<std::size_t>(i)],
            signInRequest(apikey, owner.email, "not-the-password-" + std::to_string(i), throughAFront ? network : "")});
    }
    ConnectionsWatch watch(fixture, service.pid());
    const CpuUse cpu(service.pid());
    const auto start = Clock::now();
    OneEach crowd(port, std::move(requests), 900s);
    // The account is past its limit of failures, so that every attempt at it waits its slowdown first.
    const int past = 101;
    while (
        failuresOf(fixture, owner.email) < past && crowd.answered() < options.guessers && Clock::now() - start < 300s)
        std::this_thread::sleep_for(20ms);
    const int checkedBefore = failuresOf(fixture, owner.email);
    // At the same time, the owner from a network it never signed in from: no goal, it takes its
    // network's turn among the guessers' (what a front must defend when they are many).
    auto fromANewNetwork = std::async(std::launch::async, [&] {
        return timedRequest(throughAFront ? "127.0.0.1" : "127.0.30.2", port,
            signInRequest(
                apikey, owner.email, owner.password, throughAFront ? "X-Forwarded-For: 2001:db8:2::10\r\n" : ""),
            900s);
    });
    const auto sent = Clock::now();
    const TimedAnswer answer
        = timedRequest(ownerFrom, port, signInRequest(apikey, owner.email, owner.password, ownerHeaders), 300s);
    const int checkedByThen = failuresOf(fixture, owner.email);
    const std::string meanwhile = watch.during(sent, answer.took);
    const OneEach::Figures figures = crowd.wait();
    const TimedAnswer newNetwork = fromANewNetwork.get();
    const char *who = throughAFront ? "IPv6 /64s of one /48 through a front" : "IPv4 addresses";
    std::printf("%d %s, one wrong guess each: %s, the last answered after %lld ms; %s\n", options.guessers, who,
        statusesText(figures.statuses).c_str(), ms(figures.lastAnswer), cpu.text().c_str());
    std::printf("the owner's sign-in, sent %.1f s in with %d guesses checked: %d after %lld ms, %d guesses checked by "
                "then\n    while it waited, the connections: %s\n",
        std::chrono::duration<double>(sent - start).count(), checkedBefore, answer.status, ms(answer.took),
        checkedByThen, meanwhile.c_str());
    std::printf("the owner from a network it never signed in from, sent at the same time: %d after %lld ms\n",
        newNetwork.status, ms(newNetwork.took));
    figure(throughAFront ? "crowds_signin_owner_beside_ipv6_ms" : "crowds_signin_owner_beside_ipv4_ms", answer.took, 5s,
        answer.status == 200);
}

void stacked(BackendFixture &fixture, const Options &options)
{
    const std::string apikey = fixture.publishableKey();
    std::vector<HeavyReadLab> heavy;
    for (int i = 0; i < 4; ++i)
        heavy.push_back(makeHeavyReadLab(fixture));
    std::vector<TestUser> uploaders;
    for (int i = 0; i < 10; ++i)
        uploaders.push_back(fixture.createUser("Uploading Lab"));
    const TestUser other = fixture.createUser("Everyday Lab");
    ServiceProcess service = startService(fixture, options);
    const int port = service.port();
    const Owner owner = ownerSignedIn(service, "127.0.40.1");
    const std::string readName = "/rest/v1/labs?select=lab_name";
    timedRequest("127.0.41.1", port, readRequest(readName, apikey, other.accessToken));

    ConnectionsWatch watch(fixture, service.pid());
    const CpuUse cpu(service.pid());
    // Heads that trickle a byte every 200 ms, 60 from each of 4 addresses.
    KeptConnections tricklers(port,
        {loopbackAddresses("127.0.50.1", 4), 240,
            "GET /rest/v1/labs?select=id HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", "k", 200ms});
    // Connections that send nothing, 50 from each of 20 addresses.
    KeptConnections idle(port, {loopbackAddresses("127.0.51.1", 20), 1000, "", "", 500ms});
    // 11 MB answers nobody reads, 32 from each of 4 addresses, each of another lab.
    std::vector<std::unique_ptr<KeptConnections>> unread;
    for (std::size_t i = 0; i < heavy.size(); ++i)
        unread.push_back(std::make_unique<KeptConnections>(port,
            KeptConnectionsKind {{"127.0.52." + std::to_string(i + 1)}, 32,
                readRequest(namedBy(heavy[i].path, crowdNetwork(i + 1)), apikey, heavy[i].user.accessToken), "", 200ms,
                true}));
    // Forged 45 KB tokens, sent again as soon as refused, by 128 clients on 16 addresses.
    const std::string forged = forgedToken(45000);
    BackToBack forging(
        port, loopbackAddresses("127.0.53.1", 16), 128, [&](int) { return readRequest(readName, apikey, forged); });
    // Wrong passwords for the owner's account, two clients on each of 100 addresses.
    BackToBack guessing(port, loopbackAddresses("127.0.54.1", 100), 200,
        [&](int client) { return signInRequest(apikey, owner.email, "not-the-password-" + std::to_string(client)); });
    // Uploads of 100 KB reports that trickle 10 bytes every 200 ms, 60 from each of 10 addresses, each
    // address a lab of its own (within its shares: each is taken and trickles until its deadline).
    std::vector<std::unique_ptr<KeptConnections>> uploads;
    for (std::size_t i = 0; i < uploaders.size(); ++i)
        uploads.push_back(std::make_unique<KeptConnections>(port,
            KeptConnectionsKind {{"127.0.55." + std::to_string(i + 1)}, 60,
                requestText("POST", "/functions/v1/send-whatsapp-report", apikey, uploaders[i].accessToken, {},
                    "Content-Type: application/json\r\nContent-Length: 100000\r\n")
                    + "{",
                std::string(10, ' '), 200ms}));
    std::this_thread::sleep_for(5s); // every crowd is going

    const auto start = Clock::now();
    Everyday reading(
        [&] { return timedRequest("127.0.41.1", port, readRequest(readName, apikey, other.accessToken)); }, 300ms);
    Everyday signingUp(newLabsSigningUp(port, apikey, "127.0.42.1"), 1s);
    Everyday signingIn(
        [&] { return timedRequest("127.0.40.1", port, signInRequest(apikey, owner.email, owner.password)); }, 5s);
    std::this_thread::sleep_for(options.stackedSeconds);
    const EverydayFigures reads = reading.stop();
    const EverydayFigures signedUp = signingUp.stop();
    const EverydayFigures signedIn = signingIn.stop();

    const auto trickled = tricklers.stop();
    const auto idled = idle.stop();
    const KeptConnections::Figures unreadFigures = stopAll(unread);
    const BackToBack::Figures forgedFigures = forging.stop();
    const BackToBack::Figures guessFigures = guessing.stop();
    const KeptConnections::Figures uploaded = stopAll(uploads);
    const auto kept = [](const KeptConnections::Figures &figures) {
        return std::to_string(figures.opened) + " opened (" + std::to_string(figures.notOpened) + " not), "
            + std::to_string(figures.closedByTheService) + " closed by the service";
    };
    const auto sent = [](const BackToBack::Figures &figures) {
        return statusesText(figures.statuses) + " (0: none within a minute), the slowest "
            + std::to_string(figures.slowest.count()) + " ms";
    };
    std::printf("stacked crowds for %lld s: 240 trickling heads %s; 1,000 idle connections %s; 128 unread heavy reads "
                "%s; forged tokens %s; guesses %s; 600 trickling uploads %s; %s\n",
        static_cast<long long>(options.stackedSeconds.count()), kept(trickled).c_str(), kept(idled).c_str(),
        kept(unreadFigures).c_str(), sent(forgedFigures).c_str(), sent(guessFigures).c_str(), kept(uploaded).c_str(),
        cpu.text().c_str());
    printBeside("another lab's reads every 0.3 s", reads, start, watch, 2s);
    printBeside("sign-ups", signedUp, start, watch, 3s);
    printBeside("the owner's sign-ins every 5 s", signedIn, start, watch, 5s);
    figure("crowds_stacked_other_lab_ms", reads, 2s);
    figure("crowds_stacked_sign_up_ms", signedUp, 3s);
    figure("crowds_stacked_owner_ms", signedIn, 5s);
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--program")
            options.program = value;
        else if (option == "--only")
            options.only = value;
        else if (option == "--service-cpus")
            options.serviceCpus = cpuList(value);
        else if (option == "--crowd-cpus")
            options.crowdCpus = cpuList(value);
        else if (option == "--seconds")
            options.seconds = std::chrono::seconds(std::max(10L, std::strtol(value.c_str(), nullptr, 10)));
        else if (option == "--stacked-seconds")
            options.stackedSeconds = std::chrono::seconds(std::max(10L, std::strtol(value.c_str(), nullptr, 10)));
        else if (option == "--guessers")
            options.guessers = std::max(1, static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
        else if (option == "--slow-call-every")
            options.slowCallEvery = std::chrono::seconds(std::max(0L, std::strtol(value.c_str(), nullptr, 10)));
        else if (option == "--trace-over")
            g_traceOver = milliseconds(std::max(0L, std::strtol(value.c_str(), nullptr, 10)));
        else if (option == "--depth")
            options.depth = std::max(1, static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
    }
    // The crowds hold thousands of connections.
    rlimit descriptors {};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
        descriptors.rlim_cur = descriptors.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &descriptors);
    }
    // PostgreSQL, started with the fixture, runs where this thread does then; the service is put on
    // the same processors; every client thread is started after this thread moves to the others.
    if (!runOnCpus(options.serviceCpus)) {
        std::fprintf(stderr, "cannot run on the processors of --service-cpus\n");
        return 2;
    }
    BackendFixture &fixture = BackendFixture::instance();
    if (!runOnCpus(options.crowdCpus)) {
        std::fprintf(stderr, "cannot run on the processors of --crowd-cpus\n");
        return 2;
    }
    // A call that holds its connection for as long as it is asked (the schema is read as the service
    // starts).
    fixture.adminQuery("create or replace function public.hold_connection(seconds double precision) "
                       "returns integer language sql volatile set statement_timeout = '20s' "
                       "as 'select 1 from pg_sleep(seconds)'");
    fixture.adminQuery("grant execute on function public.hold_connection(double precision) to authenticated");
    std::printf("PostgreSQL on processors %s, the clients on %s; load average %s\n", cpusAllowed(postmaster()).c_str(),
        cpusAllowed(::getpid()).c_str(), loadAverage().c_str());
    std::fflush(stdout);

    if (options.only.empty() || options.only == "stranger")
        strangers(fixture, options);
    if (options.only.empty() || options.only == "signin") {
        guesses(fixture, options, true);
        guesses(fixture, options, false);
    }
    if (options.only.empty() || options.only == "stacked")
        stacked(fixture, options);
    std::printf("crowds_worst_of_goal: %.2f\n", g_worstOfGoal);
    return 0;
}

// The service's own PostgreSQL across a crash: a server that a killed service left running is found
// on the next start, said so in the log, used, and stopped by that start's stop even with one of its
// processes stopped. And the service stops when told, whatever its database does.

#include "test_support.h"

#include "crypto.h"
#include "local_cluster.h"
#include "pg_pool.h"
#include "schema_installer.h"
#include "span_figures_rebuilder.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace quorvel::backend::tests {
namespace {

bool alive(pid_t pid)
{
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    // An orphan that ended but is not reaped yet (a container's first process may never reap it).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

TEST(LocalCluster, AServerLeftRunningByAKilledServiceIsReusedSaidSoAndStoppedByTheNextStop)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-cluster-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    std::vector<std::string> said;
    LocalClusterOptions options {root, 0, true, BackendFixture::clusterTemplate()};
    options.log = [&](const std::string &line) { said.push_back(line); };
    int port = 0;
    {
        LocalCluster first(options);
        first.start();
        port = first.port();
    }

    // The service was killed with -9: its server goes on by itself, as pg_ctl leaves one.
    const std::filesystem::path data = root / "pgdata";
    LocalCluster::run(
        {(LocalCluster::binDir() / "pg_ctl").string(), "start", "-w", "-D", data.string(), "-l",
            (root / "orphan.log").string(), "-o",
            "-p " + std::to_string(port) + " -k " + (root / "run").string() + " -c listen_addresses=127.0.0.1"},
        LocalCluster::runsAsPostgresUser(), root / "pg_ctl.log");
    pid_t orphan = 0;
    std::ifstream(data / "postmaster.pid") >> orphan;
    ASSERT_TRUE(alive(orphan));

    options.port = port;
    {
        LocalCluster next(options);
        next.start();
        EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string &line) {
            return line.find("still running") != std::string::npos
                && line.find(std::to_string(orphan)) != std::string::npos;
        })) << (said.empty() ? std::string("nothing said") : said.back());
        PgConnection connection(next.adminConnInfo());
        EXPECT_EQ(connection.exec("select 1").text(0, 0), "1");
        // One of its server processes answers nothing: a fast shutdown would wait for it for good.
        const auto stuck = static_cast<pid_t>(connection.exec("select pg_backend_pid()").integer(0, 0));
        ASSERT_EQ(::kill(stuck, SIGSTOP), 0);
        const auto stopping = std::chrono::steady_clock::now();
        next.stop();
        const auto took = std::chrono::steady_clock::now() - stopping;
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(alive(orphan)) << "the stop left the reused server running";
        EXPECT_FALSE(alive(stuck));
        if (alive(stuck))
            ::kill(stuck, SIGCONT);
        std::cout << "a reused server with a stopped process: stopped in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
    }
    if (alive(orphan))
        ::kill(orphan, SIGQUIT);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// A service killed with -9, however it runs: started as root (the server runs as the postgres user)
// or as a plain user (here: a process that drops to the postgres user before it starts anything).
// Its server must end with it rather than stay behind on the port and the data folder.
TEST(LocalCluster, TheServerEndsWhenItsServiceIsKilled)
{
    ASSERT_EQ(::geteuid(), 0u) << "the test plays both users and needs root";
    const passwd *postgres = ::getpwnam("postgres");
    ASSERT_NE(postgres, nullptr);
    const std::filesystem::path templateData = BackendFixture::clusterTemplate();
    for (const bool asRoot : {true, false}) {
        SCOPED_TRACE(asRoot ? "service run as root" : "service run as a plain user");
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-killed-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const std::filesystem::path root = pattern;
        if (!asRoot) {
            ASSERT_EQ(::chown(root.c_str(), postgres->pw_uid, postgres->pw_gid), 0);
        }
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t service = ::fork();
        ASSERT_GE(service, 0);
        if (service == 0) {
            // The service: starts its cluster, says the server's pid, and waits to be killed.
            ::close(pipeFds[0]);
            if (!asRoot
                && (::setgroups(0, nullptr) != 0 || ::setgid(postgres->pw_gid) != 0 || ::setuid(postgres->pw_uid) != 0))
                ::_exit(3);
            try {
                LocalCluster cluster(LocalClusterOptions {root, 0, true, templateData});
                cluster.start();
                pid_t server = 0;
                std::ifstream(cluster.dataDir() / "postmaster.pid") >> server;
                if (::write(pipeFds[1], &server, sizeof server) != sizeof server)
                    ::_exit(4);
                while (true)
                    ::pause();
            } catch (const std::exception &error) {
                std::fprintf(stderr, "the service could not start: %s\n", error.what());
                ::_exit(5);
            }
        }
        ::close(pipeFds[1]);
        pid_t server = 0;
        pollfd ready {pipeFds[0], POLLIN, 0};
        const bool started
            = ::poll(&ready, 1, 60000) == 1 && ::read(pipeFds[0], &server, sizeof server) == sizeof server;
        ::close(pipeFds[0]);
        ::kill(service, SIGKILL);
        int status = 0;
        ::waitpid(service, &status, 0);
        EXPECT_TRUE(started && alive(server))
            << "the service did not start its server (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (alive(server) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(alive(server)) << "PostgreSQL (pid " << server << ") outlived its killed service";
        if (alive(server))
            ::kill(server, SIGQUIT);
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (alive(server) && std::chrono::steady_clock::now() < settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}

// A program of ours started with `args`, its output in files; ended (TERM, then KILL) when dropped.
struct Started
{
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;

    Started(const std::vector<std::string> &args, const std::filesystem::path &folder, const std::string &name)
        : out(folder / (name + ".out"))
        , err(folder / (name + ".err"))
    {
        const std::filesystem::path program
            = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorvel-backend";
        std::vector<char *> argv {const_cast<char *>(program.c_str())};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Started()
    {
        if (pid > 0 && !exited()) {
            ::kill(pid, SIGTERM);
            if (!waitExit(std::chrono::seconds(30)))
                ::kill(pid, SIGKILL);
            waitExit(std::chrono::seconds(5));
        }
    }
    std::optional<int> status;
    bool exited()
    {
        int raw = 0;
        if (!status && ::waitpid(pid, &raw, WNOHANG) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status.has_value();
    }
    bool waitExit(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exited() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return exited();
    }
    static std::string text(const std::filesystem::path &file)
    {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Whether the program said `line` on its output before it ended or `limit` passed.
    bool said(const std::string &line, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (text(out).find(line) == std::string::npos) {
            if (exited() || std::chrono::steady_clock::now() > deadline)
                return text(out).find(line) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

// A folder of its own in the temporary folder, removed with what it holds when dropped.
struct TempFolder
{
    std::filesystem::path path;
    explicit TempFolder(const std::string &prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A data folder for a service started with --local-postgres, its cluster copied from the tests'
// template so that no initdb is waited for.
void prepareOwnDatabase(const std::filesystem::path &data)
{
    std::filesystem::create_directories(data / "postgres");
    std::filesystem::permissions(data,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    LocalCluster::run(
        {"/bin/cp", "-a", BackendFixture::clusterTemplate().string(), (data / "postgres" / "pgdata").string()}, false,
        data / "copy.log");
    LocalCluster::handOver(data / "postgres" / "pgdata");
}

std::string publishableKey(const std::filesystem::path &data)
{
    std::string key = Started::text(data / "publishable-key");
    key.erase(key.find_last_not_of('\n') + 1);
    return key;
}

// An account made through the service at `port` (sign-up or password sign-in); its session, or
// null when the service did not give one.
json session(int port, const std::string &key, const std::string &path, const std::string &email)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(60));
    const auto answer = client.Post(path, {{"apikey", key}},
        json {{"email", email}, {"password", "stop-test-password"}}.dump(), "application/json");
    if (!answer || answer->status != 200)
        return nullptr;
    const json body = json::parse(answer->body, nullptr, false);
    return body.is_object() && body.contains("access_token") ? body : json(nullptr);
}

// A second quorvel-backend on a data folder whose backend runs: it must neither take over the first
// one's PostgreSQL (and stop it when it stops) nor run beside it. It says who holds the folder and
// ends; the first goes on answering.
TEST(LocalCluster, ASecondBackendOnARunningBackendsFolderIsRefusedAndTheFirstGoesOn)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path data = pattern;
    prepareOwnDatabase(data);
    const auto args = [&](int port) {
        return std::vector<std::string> {"--local-postgres", "--data-dir", data.string(), "--port",
            std::to_string(port), "--db-port", std::to_string(LocalCluster::freeLoopbackPort())};
    };
    const int port = LocalCluster::freeLoopbackPort();
    Started first(args(port), data, "first");
    ASSERT_TRUE(first.said("listening on", std::chrono::seconds(60)))
        << Started::text(first.out) << Started::text(first.err);
    const std::string key = publishableKey(data);
    const auto read = [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(10));
        const auto answer = client.Get("/rest/v1/labs?select=id", {{"apikey", key}});
        return answer ? std::to_string(answer->status) + " " + answer->body : std::string("no answer");
    };
    // The database's own refusal of an anonymous read: PostgreSQL answers.
    const std::string answered = read();
    ASSERT_NE(answered.find("42501"), std::string::npos) << answered;

    {
        Started second(args(LocalCluster::freeLoopbackPort()), data, "second");
        EXPECT_TRUE(second.waitExit(std::chrono::seconds(30)))
            << "the second backend runs: " << Started::text(second.out);
        EXPECT_NE(second.status.value_or(0), 0);
        const std::string said = Started::text(second.err);
        EXPECT_NE(
            said.find("in use by another quorvel-backend (pid " + std::to_string(first.pid) + ")"), std::string::npos)
            << said;
        EXPECT_EQ(Started::text(second.out).find("still running"), std::string::npos) << Started::text(second.out);
    }
    EXPECT_FALSE(first.exited());
    EXPECT_EQ(read(), answered) << "the first backend's database went with the second";

    ::kill(first.pid, SIGTERM);
    EXPECT_TRUE(first.waitExit(std::chrono::seconds(30)));
    EXPECT_EQ(first.status.value_or(-1), 0);
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
}

// Whether the server process behind the client at `clientPort` has bytes it has not read, on the
// cluster at `serverPort`: a statement sent to a stopped server process waits there.
bool unreadAtServer(int serverPort, int clientPort)
{
    return unreadBytes(serverPort, clientPort).value_or(0) > 0;
}

// Makes a process wait `delay` at each system call, as a slow disk makes a writer wait at each
// write: it goes on, slowly, each call done in turn (traced, and let go on after the delay at each
// call's start and end), until released.
class SlowCalls
{
public:
    SlowCalls(pid_t pid, std::chrono::milliseconds delay)
        : m_thread([this, pid, delay] { trace(pid, delay); })
    {
        while (m_attached == 0)
            std::this_thread::yield();
    }
    ~SlowCalls() { release(); }
    bool attached() const { return m_attached > 0; }
    void release()
    {
        m_released = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // On a thread of its own: a process is traced by one thread, the one that attached.
    void trace(pid_t pid, std::chrono::milliseconds delay)
    {
        if (::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD)) != 0
            || ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) {
            m_attached = -1;
            return;
        }
        m_attached = 1;
        bool interrupted = false;
        while (true) {
            int status = 0;
            const pid_t got = ::waitpid(pid, &status, __WALL | WNOHANG);
            if (got == 0) { // running, or waiting inside a call
                if (m_released && !interrupted)
                    interrupted = ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (got < 0 || !WIFSTOPPED(status))
                return; // gone
            const bool atCall = WSTOPSIG(status) == (SIGTRAP | 0x80);
            const bool interruption = status >> 16 == PTRACE_EVENT_STOP;
            // A signal sent to it is passed on.
            const auto signal
                = reinterpret_cast<void *>(static_cast<long>(atCall || interruption ? 0 : WSTOPSIG(status)));
            if (m_released) {
                ::ptrace(PTRACE_DETACH, pid, nullptr, signal);
                return;
            }
            if (atCall)
                std::this_thread::sleep_for(delay);
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
        }
    }

    std::atomic<int> m_attached {0}; // 1 attached, -1 could not
    std::atomic<bool> m_released {false};
    std::thread m_thread;
};

// A fast shutdown with only its checkpoint left to write waits for it while the checkpointer writes
// (here held back past the fast shutdown's first second, as a slow disk would): the next start finds
// a server shut down cleanly, with nothing to recover. A checkpointer that does nothing (stopped) is
// not waited for: the shutdown becomes an immediate one within the bound, and the next start
// recovers what was committed.
TEST(LocalCluster, AShutdownCheckpointIsWaitedForWhileItIsWrittenAndNoLonger)
{
    struct Case
    {
        const char *name;
        bool stopped; // else slowed down, then let go
    };
    for (const Case &c : {Case {"its checkpointer slow", false}, Case {"its checkpointer stopped", true}}) {
        SCOPED_TRACE(c.name);
        const TempFolder folder("quorvel-checkpoint");
        const std::filesystem::path &root = folder.path;
        std::vector<std::string> said;
        LocalClusterOptions options {root, 0, true, BackendFixture::clusterTemplate()};
        options.log = [&](const std::string &line) { said.push_back(line); };
        LocalCluster cluster(options);
        cluster.start();
        pid_t checkpointer = 0;
        {
            PgConnection admin(cluster.adminConnInfo());
            // Committed to the WAL (the throwaway cluster commits asynchronously): what a recovery finds.
            admin.exec("set synchronous_commit = on");
            admin.exec("create table written (n integer)");
            // Some 450 pages for the shutdown checkpoint to write.
            admin.exec("insert into written select generate_series(1, 100000)");
            checkpointer = static_cast<pid_t>(
                admin.exec("select pid from pg_stat_activity where backend_type = 'checkpointer'").integer(0, 0));
        }
        ASSERT_GT(checkpointer, 0);
        std::optional<SlowCalls> slow;
        std::thread letGo;
        // Joined on every way out, a failure's included: a thread left joinable would end the whole
        // test program without a word of what failed.
        struct Joined
        {
            std::thread &thread;
            ~Joined()
            {
                if (thread.joinable())
                    thread.join();
            }
        } joined {letGo};
        const auto stopping = std::chrono::steady_clock::now();
        if (c.stopped) {
            ASSERT_EQ(::kill(checkpointer, SIGSTOP), 0);
        } else {
            slow.emplace(checkpointer, std::chrono::milliseconds(10));
            ASSERT_TRUE(slow->attached());
            // Let go past the fast shutdown's first second, well before the checkpoint's limit.
            letGo = std::thread([&] {
                std::this_thread::sleep_until(
                    stopping + LocalCluster::kFastShutdownLimit + std::chrono::milliseconds(150));
                slow->release();
            });
        }
        cluster.stop();
        const auto took = std::chrono::steady_clock::now() - stopping;
        if (letGo.joinable())
            letGo.join();
        std::cout << c.name << ": stopped in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms" << std::endl;
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(alive(checkpointer));
        if (alive(checkpointer))
            ::kill(checkpointer, SIGCONT);
        const std::string log = Started::text(root / "postgres.log");
        if (c.stopped) {
            ASSERT_EQ(said.size(), 2u) << (said.empty() ? std::string() : said.front());
            EXPECT_NE(said[0].find("made no progress with its shutdown checkpoint"), std::string::npos) << said[0];
            EXPECT_NE(said[0].find("immediate shutdown"), std::string::npos) << said[0];
            EXPECT_NE(said[1].find(std::to_string(checkpointer) + " did not quit; killed"), std::string::npos)
                << said[1];
        } else {
            // The checkpoint was still being written when the fast shutdown's first second ended.
            EXPECT_GT(took, LocalCluster::kFastShutdownLimit);
            EXPECT_TRUE(said.empty()) << said.front();
            EXPECT_EQ(log.find("immediate shutdown"), std::string::npos) << log;
            EXPECT_NE(log.find("database system is shut down"), std::string::npos) << log;
        }

        cluster.start();
        EXPECT_EQ(Started::text(root / "postgres.log").find("automatic recovery in progress") != std::string::npos,
            c.stopped);
        PgConnection admin(cluster.adminConnInfo());
        EXPECT_EQ(admin.exec("select count(*) from written").text(0, 0), "100000");
        cluster.stop();
    }
}

// SIGTERM ends the service within seconds while the database answers nothing: the server processes
// of its connections are stopped (SIGSTOP), the rebuild's waiting in the middle of a step, or a
// request's waiting in the middle of its statement. A PostgreSQL of the service's own
// (--local-postgres) cannot end a fast shutdown with a process stopped: it is ended by an immediate
// one, and the next start on the folder recovers what was committed.
TEST(ServiceStop, TheServiceStopsWithinSecondsWhileItsDatabaseAnswersNothing)
{
    static const std::string kCheckpointer = "the checkpointer";
    const TempFolder folder("quorvel-stop");
    const std::filesystem::path &root = folder.path;
    std::filesystem::permissions(root,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    LocalCluster cluster(LocalClusterOptions {root / "postgres", 0, true, BackendFixture::clusterTemplate()});
    cluster.start();
    // The superuser over TCP as well, so that the rebuild's connection is one whose socket the
    // test can see at the server.
    const std::string adminPassword = randomToken(16);
    const std::string gatewayPassword = randomToken(16);
    {
        PgConnection admin(cluster.adminConnInfo());
        admin.execScript(
            admin.exec("select format('alter role postgres password %L', $1::text)", {adminPassword}).text(0, 0));
        SchemaInstaller::setGatewayPassword(admin, gatewayPassword);
    }
    const std::string adminTcp = "host=127.0.0.1 port=" + std::to_string(cluster.port())
        + " user=postgres dbname=" + LocalCluster::kDatabase + " password=" + adminPassword;

    struct Case
    {
        const char *name;
        bool ownDatabase; // --local-postgres, else the cluster above
        std::string application; // whose server processes are stopped, or kCheckpointer
        std::function<void(int port, const std::filesystem::path &data)> before; // what the service does first
        std::function<void(int port, const std::filesystem::path &data)> after; // makes a statement wait at them
    };
    // An anonymous read, which the database refuses: it takes a connection of the pool.
    const auto read = [&](int port, const std::filesystem::path &data) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(60));
        const auto answer = client.Get("/rest/v1/labs?select=id", {{"apikey", publishableKey(data)}});
        return answer ? answer->body : std::string("no answer");
    };
    // A read leaves its connection in the pool, and the next read takes it.
    const auto readOnce = [&](int port, const std::filesystem::path &data) {
        const std::string answer = read(port, data);
        ASSERT_NE(answer.find("42501"), std::string::npos) << answer;
    };
    std::vector<std::thread> waiting; // reads that wait for their answer
    struct Join
    {
        std::vector<std::thread> &threads;
        ~Join()
        {
            for (std::thread &thread : threads)
                thread.join();
        }
    } join {waiting};
    const auto readWaits = [&](int port, const std::filesystem::path &data) {
        waiting.emplace_back([&read, port, data] { (void)read(port, data); });
    };
    const std::string email = "stop-" + randomToken(8) + "@example.com";
    // Committed before the stop: the next start must find it.
    const auto signUp = [&](int port, const std::filesystem::path &data) {
        ASSERT_FALSE(session(port, publishableKey(data), "/auth/v1/signup", email).is_null());
    };
    const std::vector<Case> cases {
        {"the rebuild's connection stopped", false, SpanFiguresRebuilder::kApplicationName, {}, {}},
        {"the connection of a request stopped", false, "quorvel-backend", readOnce, readWaits},
        {"its own PostgreSQL, the connection of a request stopped", true, "quorvel-backend",
            [&](int port, const std::filesystem::path &data) {
                signUp(port, data);
                readOnce(port, data);
            },
            readWaits},
        // Its shutdown checkpoint is never written: the stop waits for it no longer than for any
        // other process that does not answer.
        {"its own PostgreSQL, its checkpointer stopped", true, kCheckpointer, signUp, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t index = &c - cases.data();
        const std::filesystem::path data = root / ("data-" + std::to_string(index));
        const int port = LocalCluster::freeLoopbackPort();
        const int dbPort = c.ownDatabase ? LocalCluster::freeLoopbackPort() : cluster.port();
        std::vector<std::string> args {"--port", std::to_string(port), "--data-dir", data.string()};
        if (c.ownDatabase) {
            prepareOwnDatabase(data);
            args.insert(args.end(), {"--local-postgres", "--db-port", std::to_string(dbPort)});
        } else {
            args.insert(args.end(), {"--db", cluster.gatewayConnInfo(gatewayPassword), "--admin-db", adminTcp});
        }
        std::optional<Started> service;
        service.emplace(args, root, "service-" + std::to_string(index));
        ASSERT_TRUE(service->said("listening on", std::chrono::seconds(60)))
            << Started::text(service->out) << Started::text(service->err);
        PgConnection observer(c.ownDatabase ? "host=" + (data / "postgres" / "run").string()
                    + " port=" + std::to_string(dbPort) + " user=postgres dbname=" + LocalCluster::kDatabase
                                            : cluster.adminConnInfo());
        if (c.before)
            c.before(port, data);
        // The server processes of the connections named so are stopped once all of them wait for a
        // statement (stopped while a connection is being made, it would only time out), until a
        // statement waits at one: sent and unread, or read and never answered. A process stopped
        // just as it answered is let go on and stopped again.
        std::vector<std::pair<pid_t, int>> stopped; // and the client ports they serve
        struct Resume
        {
            std::vector<std::pair<pid_t, int>> &stopped;
            void now()
            {
                for (const auto &[pid, clientPort] : stopped)
                    ::kill(pid, SIGCONT);
                stopped.clear();
            }
            ~Resume() { now(); }
        } resume {stopped};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool waits = false;
        if (c.application == kCheckpointer) {
            const auto pid = static_cast<pid_t>(
                observer.exec("select pid from pg_stat_activity where backend_type = 'checkpointer'").integer(0, 0));
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            stopped.emplace_back(pid, 0);
            waits = true;
        }
        while (!waits && std::chrono::steady_clock::now() < until) {
            resume.now();
            const PgResult rows = observer.exec("select pid, client_port, state = 'idle' from pg_stat_activity "
                                                "where application_name = $1 and client_port > 0",
                {c.application});
            bool allIdle = rows.rows() > 0;
            for (int row = 0; row < rows.rows(); ++row)
                allIdle = allIdle && rows.boolean(row, 2);
            if (!allIdle) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            for (int row = 0; row < rows.rows(); ++row) {
                const auto pid = static_cast<pid_t>(rows.integer(row, 0));
                ASSERT_EQ(::kill(pid, SIGSTOP), 0);
                stopped.emplace_back(pid, static_cast<int>(rows.integer(row, 1)));
            }
            if (c.after)
                c.after(port, data);
            for (const auto attempt = std::chrono::steady_clock::now();
                 !waits && std::chrono::steady_clock::now() - attempt < std::chrono::seconds(3);
                 std::this_thread::sleep_for(std::chrono::milliseconds(20)))
                for (const auto &[pid, clientPort] : stopped)
                    waits = waits || unreadAtServer(dbPort, clientPort)
                        || observer
                               .exec(
                                   "select exists (select 1 from pg_stat_activity where pid = $1 and state = 'active')",
                                   {std::to_string(pid)})
                               .boolean(0, 0);
        }
        ASSERT_TRUE(waits) << "no statement waits at the stopped connections";
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(service->pid, SIGTERM);
        EXPECT_TRUE(service->waitExit(std::chrono::seconds(5))) << "still running 5 s after SIGTERM";
        const auto took
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
        // Flushed: the next service's fork would write what is left in the buffer once more.
        std::cout << c.name << ": the service ended " << took.count() << " ms after SIGTERM" << std::endl;
        EXPECT_EQ(service->status.value_or(-1), 0) << Started::text(service->err);
        if (!c.ownDatabase)
            continue;
        EXPECT_NE(Started::text(service->out).find("immediate shutdown"), std::string::npos)
            << Started::text(service->out);
        service.reset();
        resume.now();

        // The next start on the folder: PostgreSQL recovers from its WAL, and the account is there.
        Started next(args, root, "service-" + std::to_string(index) + "-next");
        ASSERT_TRUE(next.said("listening on", std::chrono::seconds(60)))
            << Started::text(next.out) << Started::text(next.err);
        EXPECT_EQ(Started::text(next.out).find("still running"), std::string::npos) << Started::text(next.out);
        EXPECT_NE(Started::text(data / "postgres" / "postgres.log").find("automatic recovery in progress"),
            std::string::npos);
        EXPECT_FALSE(session(port, publishableKey(data), "/auth/v1/token?grant_type=password", email).is_null())
            << "the account signed up before the stop is gone";
        ::kill(next.pid, SIGTERM);
        EXPECT_TRUE(next.waitExit(std::chrono::seconds(30)));
        EXPECT_EQ(next.status.value_or(-1), 0) << Started::text(next.err);
    }
    cluster.stop();
}

// SIGTERM ends the service within seconds while a message is with a message service that took the
// connection and answers nothing; the message is not reported as sent.
TEST(ServiceStop, TheServiceStopsWithinSecondsWhileItsMessageServiceAnswersNothing)
{
    const TempFolder folder("quorvel-stop");
    const std::filesystem::path &data = folder.path;
    prepareOwnDatabase(data);

    // The message service: takes every connection and reads what comes, never answering.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::mutex mutex;
    std::string received;
    std::atomic<bool> done {false};
    std::thread silent([&] {
        std::vector<pollfd> fds {{listener, POLLIN, 0}};
        while (!done) {
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (std::size_t i = fds.size(); i-- > 0;) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (i == 0) {
                    if (const int taken = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); taken >= 0)
                        fds.push_back({taken, POLLIN, 0});
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    std::lock_guard lock(mutex);
                    received.append(buffer, static_cast<std::size_t>(got));
                } else {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
        for (const pollfd &fd : fds)
            ::close(fd.fd);
    });
    struct Finish
    {
        std::atomic<bool> &done;
        std::thread &thread;
        ~Finish()
        {
            done = true;
            thread.join();
        }
    } finish {done, silent};

    const int port = LocalCluster::freeLoopbackPort();
    Started service({"--local-postgres", "--data-dir", data.string(), "--port", std::to_string(port), "--db-port",
                        std::to_string(LocalCluster::freeLoopbackPort()), "--message-provider", "http",
                        "--provider-url", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/send"},
        data, "service");
    ASSERT_TRUE(service.said("listening on", std::chrono::seconds(60)))
        << Started::text(service.out) << Started::text(service.err);
    const std::string key = publishableKey(data);
    const json account = session(port, key, "/auth/v1/signup", "sms-" + randomToken(8) + "@example.com");
    ASSERT_FALSE(account.is_null());

    std::string answered = "no answer yet";
    std::thread sending([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(90));
        const auto answer = client.Post("/functions/v1/send-sms",
            {{"apikey", key}, {"Authorization", "Bearer " + account["access_token"].get<std::string>()}},
            json {{"to", "+15550100"}, {"message", "Your results are ready"}}.dump(), "application/json");
        answered = answer ? answer->body : "no answer";
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool inFlight = false;
    while (!inFlight && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(mutex);
        inFlight = received.find("Your results are ready") != std::string::npos;
    }
    EXPECT_TRUE(inFlight) << "the message never reached the message service";

    const auto signalled = std::chrono::steady_clock::now();
    ::kill(service.pid, SIGTERM);
    EXPECT_TRUE(service.waitExit(std::chrono::seconds(5))) << "still running 5 s after SIGTERM";
    const auto took
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::cout << "a message with a silent message service: the service ended " << took.count() << " ms after SIGTERM"
              << std::endl;
    EXPECT_EQ(service.status.value_or(-1), 0) << Started::text(service.err);
    service.waitExit(std::chrono::seconds(60));
    sending.join();
    const json body = json::parse(answered, nullptr, false);
    EXPECT_FALSE(body.is_object() && body.value("success", false)) << answered;
    std::cout << "the request's answer: " << answered << std::endl;
}

} // namespace
} // namespace quorvel::backend::tests

// The service's own PostgreSQL across a crash: a server that a killed service left running is found
// on the next start, said so in the log, used, and stopped by that start's normal stop.

#include "test_support.h"

#include "local_cluster.h"
#include "pg_pool.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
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
        EXPECT_EQ(PgConnection(next.adminConnInfo()).exec("select 1").text(0, 0), "1");
        next.stop();
        EXPECT_FALSE(alive(orphan)) << "the stop left the reused server running";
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

// A second quorvel-backend on a data folder whose backend runs: it must neither take over the first
// one's PostgreSQL (and stop it when it stops) nor run beside it. It says who holds the folder and
// ends; the first goes on answering.
TEST(LocalCluster, ASecondBackendOnARunningBackendsFolderIsRefusedAndTheFirstGoesOn)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path data = pattern;
    std::filesystem::permissions(data,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    // The cluster from the tests' template, so that no initdb is waited for.
    std::filesystem::create_directories(data / "postgres");
    LocalCluster::run(
        {"/bin/cp", "-a", BackendFixture::clusterTemplate().string(), (data / "postgres" / "pgdata").string()}, false,
        data / "copy.log");
    LocalCluster::handOver(data / "postgres" / "pgdata");
    const auto args = [&](int port) {
        return std::vector<std::string> {"--local-postgres", "--data-dir", data.string(), "--port",
            std::to_string(port), "--db-port", std::to_string(LocalCluster::freeLoopbackPort())};
    };
    const int port = LocalCluster::freeLoopbackPort();
    Started first(args(port), data, "first");
    ASSERT_TRUE(first.said("listening on", std::chrono::seconds(60)))
        << Started::text(first.out) << Started::text(first.err);
    std::string key = Started::text(data / "publishable-key");
    key.erase(key.find_last_not_of("\n") + 1);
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

} // namespace
} // namespace quorvel::backend::tests

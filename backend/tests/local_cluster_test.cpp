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
#include <thread>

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

} // namespace
} // namespace quorvel::backend::tests

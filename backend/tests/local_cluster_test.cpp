// The service's own PostgreSQL across a crash: a server that a killed service left running is found
// on the next start, said so in the log, used, and stopped by that start's normal stop.

#include "test_support.h"

#include "local_cluster.h"
#include "pg_pool.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace quorvel::backend::tests {
namespace {

bool alive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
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

} // namespace
} // namespace quorvel::backend::tests

#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::backend {

struct LocalClusterOptions
{
    // Holds pgdata/ (the cluster), run/ (its Unix socket) and postgres.log.
    std::filesystem::path root;
    // Loopback TCP port; 0 picks a free one.
    int port = 0;
    // Throwaway clusters (tests) skip durability: no fsync, no full-page writes.
    bool throwaway = false;
    // When set and root has no cluster yet, the cluster is copied from here instead of created.
    std::filesystem::path templateData;
    // Told what start() found that the operator should know (a server left running, reused).
    std::function<void(const std::string &)> log;
};

// A PostgreSQL cluster of our own, started from the Debian server binaries. When the process runs as
// root the server runs as the `postgres` system user, since PostgreSQL refuses to run as root. The
// server listens on 127.0.0.1 only and dies with the process that started it.
class LocalCluster
{
public:
    static constexpr const char *kDatabase = "quorvel";

    explicit LocalCluster(LocalClusterOptions options);
    ~LocalCluster();
    LocalCluster(const LocalCluster &) = delete;
    LocalCluster &operator=(const LocalCluster &) = delete;

    // Takes the folder (see kLockFile), creates the cluster when absent, starts the server, waits
    // until it answers and makes sure the database `quorvel` exists. A server still running on the
    // cluster (its service was killed without stopping it) is used as it is, on its own port, and
    // the log says so. Throws, starting nothing, when another process holds the folder.
    void start();
    // Fast shutdown; waits for the server to exit. Also stops a server that start() reused. Gives
    // the folder back. Returns within kCheckpointLimit + kImmediateShutdownLimit + kEndLimit (3.5 s)
    // whatever the server's processes do, and within about 2.5 s unless the postmaster itself is
    // stuck: a fast shutdown that waits for a process that does not answer (stopped, stuck) would
    // wait for good, so after kFastShutdownLimit it becomes an immediate one (safe: what was
    // committed is in the WAL, and the next start recovers it), unless only its checkpoint is left
    // to write and the checkpointer is writing it (a slow disk). The processes that do not quit
    // within kImmediateShutdownLimit are killed, as PostgreSQL itself kills them after 5 s.
    void stop();
    // A fast shutdown takes 0.17 s here (0.04 s an immediate one).
    static constexpr std::chrono::milliseconds kFastShutdownLimit {1000};
    // Once only its checkpoint is left to write, it has until kCheckpointLimit in all, while the
    // processes left run or wait for the disk, or have used processor time or written within
    // kCheckpointStall (a stopped checkpointer does none of these).
    static constexpr std::chrono::milliseconds kCheckpointLimit {2000};
    static constexpr std::chrono::milliseconds kCheckpointStall {300};
    static constexpr std::chrono::milliseconds kImmediateShutdownLimit {500};
    // How long the server then has to end, its processes killed; only a server that is itself stuck
    // takes longer, and is left running.
    static constexpr std::chrono::milliseconds kEndLimit {1000};

    // In root: locked (flock) by the process that runs the cluster for as long as it does, and
    // holding its pid. The kernel drops the lock with the process however it ends, so a server
    // found running with the folder free was left by a service that is gone.
    static constexpr const char *kLockFile = "backend.lock";

    int port() const { return m_port; }
    std::filesystem::path dataDir() const { return m_options.root / "pgdata"; }
    // Superuser over the Unix socket (trust; the socket folder is private to the server's user).
    std::string adminConnInfo(const std::string &database = kDatabase) const;
    // The gateway role over TCP with its password.
    std::string gatewayConnInfo(const std::string &password, const std::string &database = kDatabase) const;

    // Folder of initdb/postgres: $QUORVEL_PG_BINDIR, else the newest /usr/lib/postgresql/<n>/bin.
    static std::filesystem::path binDir();
    static int freeLoopbackPort();
    // Whether the server must run as the postgres user (this process is root).
    static bool runsAsPostgresUser();
    // Gives the folder (recursively) to the user the server runs as.
    static void handOver(const std::filesystem::path &path);
    // Runs a program to its end; throws with its output when it fails.
    static void run(const std::vector<std::string> &argv, bool asServerUser, const std::filesystem::path &log);

private:
    void initCluster();
    bool tryStartServer();
    // Takes over a server that runs on the cluster already; false when there is none.
    bool adoptRunningServer();
    // Ends the server `pid` (see stop()); `ended` tells whether it has.
    void shutDown(pid_t pid, const std::function<bool()> &ended);
    void lockFolder();
    void unlockFolder();

    LocalClusterOptions m_options;
    int m_port = 0;
    pid_t m_pid = -1;
    // A server this object did not start (no child of ours): stopped by signal and watched by pid.
    pid_t m_adoptedPid = -1;
    int m_lockFd = -1;
};

} // namespace quorvel::backend

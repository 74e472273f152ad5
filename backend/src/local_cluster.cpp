#include "local_cluster.h"

#include "pg_pool.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::backend {

namespace {

struct ServerUser
{
    uid_t uid = 0;
    gid_t gid = 0;
};

ServerUser serverUser()
{
    const passwd *pw = ::getpwnam("postgres");
    if (!pw)
        throw std::runtime_error("running as root needs the 'postgres' system user (install postgresql-15)");
    return {pw->pw_uid, pw->pw_gid};
}

std::string tail(const std::filesystem::path &log, std::size_t maxBytes = 4000)
{
    std::ifstream in(log, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    std::string text = out.str();
    return text.size() > maxBytes ? text.substr(text.size() - maxBytes) : text;
}

// fork + exec with output appended to `log`. The child optionally drops to the server user and is
// sent `deathSignal` when this thread's process goes away, so no server outlives a crashed test.
pid_t spawn(const std::vector<std::string> &argv, bool asServerUser, const std::filesystem::path &log, int deathSignal)
{
    const ServerUser user = asServerUser ? serverUser() : ServerUser {};
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0)
        throw std::runtime_error("cannot open " + log.string());
    if (asServerUser && ::fchown(logFd, user.uid, user.gid) != 0) {
        ::close(logFd);
        throw std::runtime_error("cannot hand " + log.string() + " to the postgres user");
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(logFd);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, STDIN_FILENO);
        if (asServerUser) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
                ::_exit(126);
        }
        // After the switch of user: the kernel clears the death signal when the user changes, and
        // a server started as root would then outlive a killed service.
        if (deathSignal != 0) {
            ::prctl(PR_SET_PDEATHSIG, deathSignal);
            if (::getppid() != parent)
                ::_exit(127);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(logFd);
    return pid;
}

void chownRecursive(const std::filesystem::path &path, uid_t uid, gid_t gid)
{
    if (::lchown(path.c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the postgres user");
    if (std::filesystem::is_directory(path) && !std::filesystem::is_symlink(path))
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
            if (::lchown(entry.path().c_str(), uid, gid) != 0)
                throw std::runtime_error("cannot hand " + entry.path().string() + " to the postgres user");
}

// Whether `pid` runs: a process that ended but is not reaped yet (an adopted server's parent may
// never reap it) does not.
bool running(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold anything, the state follows its last ')'.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    // Stepped without exceptions: a stop that must end within its bound never throws on a listing
    // that changes as processes come and go.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::directory_entry &entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent && state != "Z")
            children.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return children;
}

// Whether every one of `children` (of a server) is a process a fast shutdown keeps for its last step,
// the shutdown checkpoint (the checkpointer writing it, the archiver keeping its WAL), by the title
// PostgreSQL gives each: then the server is writing what it holds, not waiting for a process that
// does not answer. A process that is ending has no title left (the checkpointer once it has written
// the checkpoint).
bool onlyCheckpointLeft(const std::vector<pid_t> &children)
{
    return !children.empty() && std::all_of(children.begin(), children.end(), [](pid_t child) {
        std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
        std::string title;
        std::getline(cmdline, title, '\0');
        return title.empty() || title.rfind("postgres: checkpointer", 0) == 0
            || title.rfind("postgres: archiver", 0) == 0;
    });
}

// What a process has done so far, as the kernel counts it.
struct ProcessWork
{
    char state = '?'; // R running, D waiting for the disk, S sleeping, T stopped, ...
    unsigned long long ticks = 0; // processor time
    unsigned long long written = 0; // bytes it has asked to write
};

ProcessWork workOf(pid_t pid)
{
    ProcessWork work;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return work;
    // After the name: state, then ten fields, then user and system time.
    std::istringstream fields(text.substr(close + 1));
    std::string skipped;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> work.state;
    for (int i = 0; i < 10; ++i)
        fields >> skipped;
    if (fields >> user >> system)
        work.ticks = user + system;
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; io >> name;) {
        unsigned long long value = 0;
        io >> value;
        if (name == "wchar:")
            work.written = value;
    }
    return work;
}

} // namespace

LocalCluster::LocalCluster(LocalClusterOptions options)
    : m_options(std::move(options))
    , m_port(m_options.port)
{ }

LocalCluster::~LocalCluster()
{
    try {
        stop();
    } catch (const std::exception &) { }
}

bool LocalCluster::runsAsPostgresUser()
{
    return ::geteuid() == 0;
}

void LocalCluster::handOver(const std::filesystem::path &path)
{
    if (!runsAsPostgresUser())
        return;
    const ServerUser user = serverUser();
    chownRecursive(path, user.uid, user.gid);
}

std::filesystem::path LocalCluster::binDir()
{
    if (const char *env = std::getenv("QUORVEL_PG_BINDIR"); env && *env)
        return env;
    std::filesystem::path best;
    int bestVersion = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string name = entry.path().filename().string();
        const int version = std::atoi(name.c_str());
        if (version > bestVersion && std::filesystem::exists(entry.path() / "bin" / "postgres")) {
            bestVersion = version;
            best = entry.path() / "bin";
        }
    }
    if (best.empty())
        throw std::runtime_error(
            "PostgreSQL server binaries not found (install postgresql-15 or set QUORVEL_PG_BINDIR)");
    return best;
}

int LocalCluster::freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void LocalCluster::run(const std::vector<std::string> &argv, bool asServerUser, const std::filesystem::path &log)
{
    const pid_t pid = spawn(argv, asServerUser, log, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv.front() + " failed:\n" + tail(log));
}

void LocalCluster::initCluster()
{
    const bool asServer = runsAsPostgresUser();
    const std::filesystem::path log = m_options.root / "postgres.log";
    if (!m_options.templateData.empty()) {
        run({"/bin/cp", "-a", m_options.templateData.string(), dataDir().string()}, false, log);
        handOver(dataDir());
        return;
    }
    std::vector<std::string> argv = {(binDir() / "initdb").string(), "-D", dataDir().string(), "-U", "postgres",
        "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-instructions"};
    if (m_options.throwaway)
        argv.push_back("--no-sync");
    run(argv, asServer, log);
}

bool LocalCluster::tryStartServer()
{
    const std::filesystem::path log = m_options.root / "postgres.log";
    const std::filesystem::path run = m_options.root / "run";
    std::vector<std::string> argv
        = {(binDir() / "postgres").string(), "-D", dataDir().string(), "-p", std::to_string(m_port), "-k", run.string(),
            "-c", "listen_addresses=127.0.0.1", "-c", "max_connections=100", "-c", "timezone=UTC"};
    if (m_options.throwaway)
        for (const char *setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
            argv.push_back("-c");
            argv.push_back(setting);
        }
    m_pid = spawn(argv, runsAsPostgresUser(), log, SIGQUIT);
    const std::string ping = "host=" + run.string() + " port=" + std::to_string(m_port)
        + " user=postgres dbname=postgres connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (PQping(ping.c_str()) == PQPING_OK)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("PostgreSQL did not start within a minute:\n" + tail(log));
}

bool LocalCluster::adoptRunningServer()
{
    // postmaster.pid: the server's pid, data folder, start time, port, socket folder, ...
    std::ifstream file(dataDir() / "postmaster.pid");
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 5 && std::getline(file, line);)
        lines.push_back(line);
    if (lines.size() < 5)
        return false;
    const pid_t pid = static_cast<pid_t>(std::atoi(lines[0].c_str()));
    const int port = std::atoi(lines[3].c_str());
    if (pid <= 0 || port <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    const std::string ping
        = "host=" + lines[4] + " port=" + std::to_string(port) + " user=postgres dbname=postgres connect_timeout=2";
    if (PQping(ping.c_str()) != PQPING_OK)
        return false;
    m_adoptedPid = pid;
    m_port = port;
    if (m_options.log)
        m_options.log("PostgreSQL was still running in " + dataDir().string() + " (pid " + std::to_string(pid)
            + ", port " + std::to_string(port) + "), left by an earlier start that did not stop it; using it");
    return true;
}

void LocalCluster::lockFolder()
{
    if (m_lockFd >= 0)
        return;
    const std::filesystem::path path = m_options.root / kLockFile;
    // Close-on-exec: the servers started from here must not hold the folder after this process.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char text[32] = {};
        const ssize_t read = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        if (error != EWOULDBLOCK)
            throw std::runtime_error("cannot lock " + path.string());
        const int holder = read > 0 ? std::atoi(text) : 0;
        throw std::runtime_error(m_options.root.string() + " is in use by another quorvel-backend ("
            + (holder > 0 ? "pid " + std::to_string(holder) : std::string("its pid not written yet"))
            + "); stop that one first, or give this one a data folder of its own");
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path.string());
    }
    m_lockFd = fd;
}

void LocalCluster::unlockFolder()
{
    if (m_lockFd < 0)
        return;
    ::close(m_lockFd);
    m_lockFd = -1;
}

void LocalCluster::start()
{
    if (m_pid > 0 || m_adoptedPid > 0)
        return;
    std::filesystem::create_directories(m_options.root);
    // Before anything in the folder is touched: a server found running below is adopted only when
    // no live service holds the folder.
    lockFolder();
    if (runsAsPostgresUser()) {
        // The server runs as postgres: every folder above the cluster must let it pass.
        const ServerUser user = serverUser();
        for (std::filesystem::path p = std::filesystem::absolute(m_options.root).parent_path();; p = p.parent_path()) {
            struct stat info
            {
            };
            if (::stat(p.c_str(), &info) == 0 && info.st_uid != user.uid && !(info.st_mode & S_IXOTH)
                && !(info.st_gid == user.gid && (info.st_mode & S_IXGRP)))
                throw std::runtime_error("PostgreSQL runs as the postgres user, which cannot enter " + p.string()
                    + "; choose a data folder it can reach, such as one under /var/lib");
            if (p == p.root_path())
                break;
        }
    }
    std::filesystem::create_directories(m_options.root / "run");
    std::filesystem::permissions(
        m_options.root / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    handOver(m_options.root / "run");
    if (runsAsPostgresUser()) {
        const ServerUser user = serverUser();
        if (::chown(m_options.root.c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("cannot hand " + m_options.root.string() + " to the postgres user");
    }
    if (!std::filesystem::exists(dataDir() / "PG_VERSION"))
        initCluster();

    const bool choosePort = m_options.port == 0;
    for (int attempt = 0; !adoptRunningServer(); ++attempt) {
        if (choosePort)
            m_port = freeLoopbackPort();
        if (tryStartServer())
            break;
        // Another process took the port between our check and the server's bind: try another.
        if (!choosePort || attempt >= 4)
            throw std::runtime_error("PostgreSQL failed to start:\n" + tail(m_options.root / "postgres.log"));
    }

    PgConnection admin(adminConnInfo("postgres"));
    if (admin.exec("select 1 from pg_database where datname = $1", {std::string(kDatabase)}).rows() == 0)
        admin.execScript(std::string("create database ") + kDatabase);
}

void LocalCluster::stop()
{
    if (m_adoptedPid > 0) {
        // Not our child: watched until its pid is gone.
        const pid_t pid = m_adoptedPid;
        shutDown(pid, [pid] { return !running(pid); });
        m_adoptedPid = -1;
    } else if (m_pid > 0) {
        int status = 0;
        shutDown(m_pid, [&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; });
        m_pid = -1;
    }
    unlockFolder();
}

void LocalCluster::shutDown(pid_t pid, const std::function<bool()> &ended)
{
    using Clock = std::chrono::steady_clock;
    const auto waitEnd = [&](std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!ended()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    const auto say = [this](const std::string &line) {
        if (m_options.log)
            m_options.log(line);
    };
    const auto began = Clock::now();
    ::kill(pid, SIGINT);
    if (waitEnd(kFastShutdownLimit))
        return;
    // Its checkpoint (dirty pages written, a slow disk) is waited for while it is being written: cut
    // short, the next start would replay the WAL since the last one. Not a checkpointer that does
    // nothing (stopped, or waiting for a process that is), and not past kCheckpointLimit in all.
    std::string why = "did not end a fast shutdown within " + std::to_string(kFastShutdownLimit.count())
        + " ms (a server process does not answer)";
    std::map<pid_t, ProcessWork> seen;
    auto lastProgress = Clock::now();
    while (true) {
        const std::vector<pid_t> left = childrenOf(pid);
        if (!left.empty() && !onlyCheckpointLeft(left))
            break;
        // With none left the postmaster is ending (the checkpoint written).
        if (left.empty())
            lastProgress = Clock::now();
        for (const pid_t child : left) {
            const ProcessWork work = workOf(child);
            const auto before = seen.find(child);
            // Running, writing to the disk, or having done something since the last look.
            if (work.state == 'R' || work.state == 'D'
                || (before != seen.end()
                    && (work.ticks != before->second.ticks || work.written != before->second.written)))
                lastProgress = Clock::now();
            seen[child] = work;
        }
        if (Clock::now() - lastProgress >= kCheckpointStall) {
            why = "made no progress with its shutdown checkpoint for " + std::to_string(kCheckpointStall.count())
                + " ms (its checkpointer is stopped, or waits for a process that is)";
            break;
        }
        if (Clock::now() - began >= kCheckpointLimit) {
            why = "had not written its shutdown checkpoint " + std::to_string(kCheckpointLimit.count())
                + " ms into a fast shutdown";
            break;
        }
        if (waitEnd(std::chrono::milliseconds(50)))
            return;
    }
    say("PostgreSQL " + why + ": immediate shutdown; what was committed is in the WAL, and the next start recovers it");
    ::kill(pid, SIGQUIT);
    if (waitEnd(kImmediateShutdownLimit))
        return;
    // The postmaster kills its processes that did not quit 5 s after an immediate shutdown began;
    // they are killed now, as they would be then. Never the postmaster: its processes would go on
    // without it, holding its shared memory, and the next start would refuse to run beside them.
    std::string killed;
    for (const pid_t child : childrenOf(pid))
        if (::kill(child, SIGKILL) == 0)
            killed += (killed.empty() ? "" : ", ") + std::to_string(child);
    if (!killed.empty())
        say("PostgreSQL's server processes " + killed + " did not quit; killed");
    if (!waitEnd(kEndLimit))
        say("PostgreSQL (pid " + std::to_string(pid) + ") did not end; left running");
}

std::string LocalCluster::adminConnInfo(const std::string &database) const
{
    return "host=" + (m_options.root / "run").string() + " port=" + std::to_string(m_port)
        + " user=postgres dbname=" + database + " application_name=quorvel-backend-admin";
}

std::string LocalCluster::gatewayConnInfo(const std::string &password, const std::string &database) const
{
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " user=quorvel_gateway dbname=" + database
        + " password=" + password + " application_name=quorvel-backend";
}

} // namespace quorvel::backend

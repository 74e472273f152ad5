/*
 * Starts the service program as a child process against a test fixture's database, waits for it to
 * announce its port, and stops it with SIGTERM and then SIGKILL. The constructor writes the
 * fixture's secret and publishable key into a fresh temporary folder, forks, sends the child's
 * output to files in that folder, and polls the output file for the announced URL. The folder and
 * the child are removed both when starting fails and in the destructor. ResidentPeak samples a
 * size on its own thread until stopped.
 */
#include "service_process.h"

#include "gateway.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::backend::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text << "\n";
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// WNOHANG gives 0 while the child runs and its pid once it has ended, reaping it at that moment,
// so a later waitpid on the same pid finds nothing.
bool ended(pid_t pid)
{
    return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

cpu_set_t cpuSet(const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

// Polls every 20ms, so a child ending in the last 20ms before the limit can still count as not
// ended.
bool endedWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (ended(pid))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

// The VmRSS line is in kB, e.g. "VmRSS:   12345 kB": stoul skips the spaces and stops at " kB",
// giving 12345 * 1024 = 12641280 bytes. With no such file or line the loop ends and 0 is returned.
std::size_t residentBytesOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

bool runOnCpus(const std::vector<int> &cpus)
{
    const cpu_set_t set = cpuSet(cpus);
    // An empty list answers false without calling the system; pid 0 means the calling thread.
    return !cpus.empty() && ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// "0,4-5" splits into "0" (no dash, so first and last are both 0) and "4-5", giving {0, 4, 5}. One
// bad item empties the whole answer, and the range check keeps each processor below CPU_SETSIZE.
std::vector<int> cpuList(const std::string &text)
{
    std::vector<int> cpus;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const std::size_t dash = item.find('-');
        try {
            const int first = std::stoi(item.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
            if (first < 0 || last < first || last >= CPU_SETSIZE)
                return {};
            for (int cpu = first; cpu <= last; ++cpu)
                cpus.push_back(cpu);
        } catch (const std::exception &) {
            return {};
        }
    }
    return cpus;
}

ServiceProcess::ServiceProcess(BackendFixture &fixture, std::filesystem::path program,
    const std::vector<std::string> &arguments, const std::vector<int> &cpus)
{
    if (program.empty())
        program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorvel-backend";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-service-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder for the service");
    m_folder = pattern;
    const GatewayConfig &config = fixture.gateway().context().config();
    writeFile(m_folder / "jwt-secret", config.jwtSecret);
    writeFile(m_folder / "publishable-key", config.publishableKey);
    // Port 0 lets the service pick a free port, which it then reports on its output.
    std::vector<std::string> args {program.string(), "--listen", "127.0.0.1", "--port", "0", "--db",
        fixture.gatewayConnInfo(), "--data-dir", m_folder.string(), "--storage-dir", (m_folder / "storage").string(),
        "--jwt-secret-file", (m_folder / "jwt-secret").string(), "--publishable-key-file",
        (m_folder / "publishable-key").string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers point into args' strings, so args must not change before execv.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::filesystem::path out = m_folder / "out";
    const std::filesystem::path err = m_folder / "err";
    // The set is built before fork. Exit codes 125, 126 and 127 show whether pinning, redirecting
    // output or exec failed.
    const cpu_set_t onCpus = cpuSet(cpus);
    m_pid = ::fork();
    if (m_pid == 0) {
        if (!cpus.empty() && ::sched_setaffinity(0, sizeof onCpus, &onCpus) != 0)
            ::_exit(125);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (m_pid < 0)
        throw std::runtime_error("cannot start " + program.string());
    const std::string announced = "SUPABASE_URL=http://127.0.0.1:";
    const auto until = Clock::now() + 60s;
    bool gone = false;
    while (Clock::now() < until && !(gone = ended(m_pid))) {
        const std::string said = readFile(out);
        // Only a complete line counts, so all the port's digits have been written; stoi stops at
        // the first non-digit.
        if (const std::size_t at = said.find(announced); at != std::string::npos && said.find('\n', at) != said.npos) {
            m_port = std::stoi(said.substr(at + announced.size()));
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    const std::string reason = readFile(err);
    // A child found ended has already been reaped by ended(), so only a live one is killed and
    // waited for.
    if (!gone) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A throwing constructor gets no destructor call, so the folder is removed here.
    m_pid = -1;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    throw std::runtime_error(program.string() + " did not start: " + reason);
}

ServiceProcess::~ServiceProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        if (!endedWithin(m_pid, 30s)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

bool ServiceProcess::terminate(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return true;
    ::kill(m_pid, SIGTERM);
    const bool ended = endedWithin(m_pid, limit);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Later calls, the destructor and residentBytes then leave the process alone; a second
    // terminate answers true.
    m_pid = -1;
    return ended;
}

std::size_t ServiceProcess::residentBytes() const
{
    return m_pid > 0 ? residentBytesOf(m_pid) : 0;
}

ResidentPeak::ResidentPeak(pid_t pid)
    : ResidentPeak([pid] { return residentBytesOf(pid); }, 2ms)
{ }

ResidentPeak::ResidentPeak(std::function<std::size_t()> sample, std::chrono::milliseconds interval)
    : m_thread([this, sample = std::move(sample), interval] {
        while (!m_stop) {
            m_peak = std::max<std::size_t>(m_peak, sample());
            std::this_thread::sleep_for(interval);
        }
    })
{ }

ResidentPeak::~ResidentPeak()
{
    stop();
}

// The thread may take one more sample before it sees the flag; later calls return the same peak.
std::size_t ResidentPeak::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_peak;
}

} // namespace quorvel::backend::testing

#pragma once

// The service's own program serving the test database in a process of its own: what it holds is
// then measured alone (no test client shares its heap), at its own defaults and with the settings
// its start makes.

#include "backend_fixture.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::backend::testing {

class ServiceProcess
{
public:
    // Runs `program` (empty: the quorvel-backend beside this process's own program) on a free
    // loopback port against `fixture`'s database, with its secret and publishable key, so that the
    // fixture's users are its users; `arguments` are added to its command line; `cpus`, when given,
    // are the only processors it runs on. Returns once it listens; throws when it does not within a
    // minute.
    explicit ServiceProcess(BackendFixture &fixture, std::filesystem::path program = {},
        const std::vector<std::string> &arguments = {}, const std::vector<int> &cpus = {});
    ~ServiceProcess(); // SIGTERM, then SIGKILL
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // SIGTERM, and waits up to `limit` for the program to end: true when it did; else it is killed
    // (SIGKILL) and false.
    bool terminate(std::chrono::milliseconds limit);

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // Its resident size now (0 once it has ended).
    std::size_t residentBytes() const;

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};

// Keeps the calling thread, and the threads and processes it starts from now on, on the processors
// `cpus`; false when the system refuses.
bool runOnCpus(const std::vector<int> &cpus);
// The processors a list such as "0,1", "2-7" or "0,4-5" names; empty when it is no such list.
std::vector<int> cpuList(const std::string &text);

// The resident size of process `pid` (0 when it is not running).
std::size_t residentBytesOf(pid_t pid);

// The largest resident size of a process seen while it runs, sampled every two milliseconds (or the
// largest of another figure, sampled every `interval`).
class ResidentPeak
{
public:
    explicit ResidentPeak(pid_t pid);
    ResidentPeak(std::function<std::size_t()> sample, std::chrono::milliseconds interval);
    ~ResidentPeak();
    ResidentPeak(const ResidentPeak &) = delete;
    ResidentPeak &operator=(const ResidentPeak &) = delete;
    std::size_t stop();

private:
    std::atomic<bool> m_stop {false};
    std::atomic<std::size_t> m_peak {0};
    std::thread m_thread;
};

} // namespace quorvel::backend::testing

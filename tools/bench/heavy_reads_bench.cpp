// What crowds of heavy reads make quorvel-backend hold, measured on the service's own program (the
// one beside this one, or --program) at its defaults, in a process of its own over a throwaway
// database. Each lab's read of one patient with the patient's doctor and the doctor's 16,000 patients
// answers about 11 MB.
//  1. Ten addresses (or --addresses N), each with an account of its own, send 64 such reads each and
//     read nothing: the service's largest resident size against its bound (1 GiB), the kernel's TCP
//     memory, another lab's everyday reads meanwhile (their statuses and the slowest), and new labs'
//     sign-ups from fresh addresses (the slowest).
//  2. The same with downloads of a 5 MiB logo (the branding bucket's largest file).
//  3. Four accounts on one address read such answers whole on 60 connections for 40 s (or the
//     seconds given): the resident size before, at most, at the crowd's end, and once idle (how long
//     it took to fall under 150 MB, 20 s at most), then 60 s later.
// Usage: bench_heavy_reads [--program PATH] [--crowd-seconds N] [--only unread|downloads|crowd] [--pool-size N]
//                          [--addresses N]

#include "backend_fixture.h"
#include "heavy_reads.h"
#include "service_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::backend::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMiB = 1u << 20;

// Another lab's reads and the sign-ups beside a crowd.
void printBeside(const UnreadReadsFigures &unread)
{
    std::printf("another lab's %d reads: %s, the slowest %lld ms, %d over 1 s; %d sign-ups: %s, the slowest %lld ms, "
                "%d over 1 s\n",
        unread.other.count, statusesText(unread.other.statuses).c_str(),
        static_cast<long long>(unread.other.slowest.count()), unread.other.overOneSecond, unread.signUps.count,
        statusesText(unread.signUps.statuses).c_str(), static_cast<long long>(unread.signUps.slowest.count()),
        unread.signUps.overOneSecond);
}

} // namespace

int main(int argc, char **argv)
{
    std::filesystem::path program;
    long crowdSeconds = 40;
    std::string only;
    int addresses = 10;
    std::vector<std::string> serviceArguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program")
            program = argv[i + 1];
        else if (option == "--pool-size")
            serviceArguments = {"--pool-size", argv[i + 1]};
        else if (option == "--crowd-seconds")
            crowdSeconds = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--only")
            only = argv[i + 1];
        else if (option == "--addresses")
            addresses = std::max(1, static_cast<int>(std::strtol(argv[i + 1], nullptr, 10)));
    }
    BackendFixture &fixture = BackendFixture::instance();
    std::vector<HeavyReadLab> labs;
    for (int i = 0; i < std::max(addresses, 4); ++i)
        labs.push_back(makeHeavyReadLab(fixture));
    const TestUser other = fixture.createUser("Everyday Lab");

    if (only.empty() || only == "unread") {
        ServiceProcess service(fixture, program, serviceArguments);
        const std::vector<HeavyReadLab> crowd(labs.begin(), labs.begin() + addresses);
        const UnreadReadsFigures unread = sendUnreadHeavyReads(service, crowd, 64, other);
        std::printf("one read alone %lld ms, %zu KB; %d addresses x 64 unread reads: %s in %lld ms; resident %zu MB "
                    "before, at most %zu MB; kernel TCP memory %zu MB before, at most %zu MB\n",
            static_cast<long long>(unread.alone.count()), unread.aloneBytes >> 10, addresses,
            statusesText(unread.statuses).c_str(), static_cast<long long>(unread.answered.count()),
            unread.residentBefore / kMiB, unread.residentPeak / kMiB, unread.tcpMemoryBefore / kMiB,
            unread.tcpMemoryPeak / kMiB);
        printBeside(unread);
        std::printf("heavy_reads_unread_peak_mb: %zu\n", unread.residentPeak / kMiB);
        std::printf("heavy_reads_sign_up_slowest_ms: %lld\n", static_cast<long long>(unread.signUps.slowest.count()));
        std::printf("heavy_reads_other_lab_slowest_ms: %lld\n", static_cast<long long>(unread.other.slowest.count()));
        std::fflush(stdout);
    }
    if (only.empty() || only == "downloads") {
        ServiceProcess service(fixture, program, serviceArguments);
        std::vector<HeavyReadLab> logos;
        for (int i = 0; i < addresses; ++i)
            logos.push_back(makeLargeLogoLab(fixture, service));
        const UnreadReadsFigures unread = sendUnreadHeavyReads(service, logos, 64, other);
        std::printf("one download alone %lld ms; %d addresses x 64 unread downloads of 5 MiB: %s in %lld ms; resident "
                    "%zu MB before, at most %zu MB; kernel TCP memory %zu MB before, at most %zu MB\n",
            static_cast<long long>(unread.alone.count()), addresses, statusesText(unread.statuses).c_str(),
            static_cast<long long>(unread.answered.count()), unread.residentBefore / kMiB, unread.residentPeak / kMiB,
            unread.tcpMemoryBefore / kMiB, unread.tcpMemoryPeak / kMiB);
        printBeside(unread);
        std::printf("heavy_reads_downloads_tcp_memory_mb: %zu\n", unread.tcpMemoryPeak / kMiB);
        std::printf("heavy_reads_downloads_peak_mb: %zu\n", unread.residentPeak / kMiB);
        std::fflush(stdout);
    }
    if (only.empty() || only == "crowd") {
        ServiceProcess service(fixture, program, serviceArguments);
        const std::vector<HeavyReadLab> four(labs.begin(), labs.begin() + 4);
        const ReadingCrowdFigures crowd
            = readHeavyInACrowd(service, four, 60, std::chrono::seconds(crowdSeconds), 150 * kMiB, 20s);
        std::this_thread::sleep_for(60s);
        const std::size_t later = service.residentBytes();
        std::printf("4 accounts x 60 connections reading for %ld s: %s; resident %zu MB before, at most %zu MB, "
                    "%zu MB at the end, %zu MB %lld ms later, %zu MB 60 s after that\n",
            crowdSeconds, statusesText(crowd.statuses).c_str(), crowd.residentBefore / kMiB, crowd.residentPeak / kMiB,
            crowd.residentAtEnd / kMiB, crowd.residentAfter / kMiB, static_cast<long long>(crowd.settled.count()),
            later / kMiB);
        std::printf("heavy_reads_idle_after_mb: %zu\n", crowd.residentAfter / kMiB);
    }
    return 0;
}

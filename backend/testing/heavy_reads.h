#pragma once

// Crowds of heavy reads against a service in a process of its own (ServiceProcess), with what they
// made it hold: shared by the tests of the bound and by the benchmark that measures the release
// build. The labs' rows are made in SQL.

#include "backend_fixture.h"
#include "service_process.h"
#include "timed_requests.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quorvel::backend::testing {

// A lab one of whose patients has a doctor of `patients` patients: reading that patient with its
// doctor and the doctor's patients (`path`) answers about 11 MB at the default.
struct HeavyReadLab
{
    TestUser user;
    std::string path;
};
HeavyReadLab makeHeavyReadLab(BackendFixture &fixture, int patients = 16000);
// A lab whose logo, stored through `service`, is the largest the branding bucket takes (5 MiB):
// `path` downloads it.
HeavyReadLab makeLargeLogoLab(BackendFixture &fixture, const ServiceProcess &service);

struct UnreadReadsFigures
{
    std::map<int, int> statuses; // of the heavy reads, 0 for none, but those in cutByItsLimit
    // Heavy reads answered 500 with code 57014: their statement cut by its time limit (a busy machine).
    int cutByItsLimit = 0;
    std::size_t residentBefore = 0;
    std::size_t residentPeak = 0;
    std::chrono::milliseconds alone {0}; // one heavy read, whole, before the crowd
    std::size_t aloneBytes = 0; // its answer, head and body
    std::chrono::milliseconds answered {0}; // until every heavy read had the start of its answer
    EverydayFigures other;
    EverydayFigures signUps; // new labs signing up meanwhile, each from an address of its own
    // What the kernel held for the host's TCP sockets before, and at most meanwhile.
    std::size_t tcpMemoryBefore = 0;
    std::size_t tcpMemoryPeak = 0;
};

// Each lab sends `perLab` heavy reads at once from an address of its own (127.0.10.1 on), each on a
// connection whose receive window is small and which reads nothing until every one of them has the
// start of its answer; meanwhile `other` reads its lab's name from 127.0.0.1 every 50 ms, and a new
// lab signs up from a fresh address (127.0.12.x) every half second.
UnreadReadsFigures sendUnreadHeavyReads(
    const ServiceProcess &service, const std::vector<HeavyReadLab> &labs, int perLab, const TestUser &other);

struct ReadingCrowdFigures
{
    std::map<int, int> statuses; // of the heavy reads
    std::size_t residentBefore = 0;
    std::size_t residentPeak = 0;
    std::size_t residentAtEnd = 0; // when the last connection of the crowd closed
    std::size_t residentAfter = 0; // once under `below`, or when the wait ended
    std::chrono::milliseconds settled {0}; // from the crowd's end to residentAfter
};

// The labs, all from one address (127.0.11.1), read their heavy answers whole on `connections`
// connections for `length`, each sent again as soon as it is answered; then the service is left
// idle until its resident size is under `below`, for `settleLimit` at most.
ReadingCrowdFigures readHeavyInACrowd(const ServiceProcess &service, const std::vector<HeavyReadLab> &labs,
    int connections, std::chrono::seconds length, std::size_t below, std::chrono::seconds settleLimit);

} // namespace quorvel::backend::testing

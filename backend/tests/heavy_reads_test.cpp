// Reads whose answers are large, against the service's own program at its defaults: what a read
// builds counts against the bound before it is built, so unread answers from many addresses keep
// the service under its bound while another lab is served; and once a crowd of such reads is gone
// the service gives its memory back to the system.

#include "test_support.h"

#include "heavy_reads.h"
#include "http_server.h"
#include "service_process.h"

#include <chrono>
#include <functional>
#include <iostream>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using testing::HeavyReadLab;
using testing::ServiceProcess;
using testing::statusesText;

constexpr std::size_t kMiB = 1u << 20;

// The labs of heavy reads, made once for the tests of this file (their rows are only read).
const std::vector<HeavyReadLab> &heavyReadLabs()
{
    static const std::vector<HeavyReadLab> labs = [] {
        std::vector<HeavyReadLab> made;
        for (int i = 0; i < 5; ++i)
            made.push_back(testing::makeHeavyReadLab(backend()));
        return made;
    }();
    return labs;
}

TEST(HeavyReads, UnreadAnswersFromFiveAddressesKeepTheServiceUnderItsBoundAndAnotherLabIsServed)
{
#ifdef QUORVEL_OWN_ALLOCATOR
    GTEST_SKIP() << "under a sanitizer the resident size is not what the service holds: its allocator keeps "
                    "freed memory (ASan in quarantine)";
#endif
    const TestUser other = backend().createUser("Everyday Lab");
    struct Case
    {
        const char *name;
        std::function<std::vector<HeavyReadLab>(const ServiceProcess &)> labs; // five
        // Whether the crowd lasts long enough to see the other lab served beside it: the downloads'
        // crowd is over in a few seconds.
        bool lasts;
    };
    const std::vector<Case> cases {
        {"a patient with its doctor's 16,000 patients, 12.6 MB", [](const ServiceProcess &) { return heavyReadLabs(); },
            true},
        {"a 5 MiB logo",
            [](const ServiceProcess &service) {
                std::vector<HeavyReadLab> labs;
                for (int i = 0; i < 5; ++i)
                    labs.push_back(testing::makeLargeLogoLab(backend(), service));
                return labs;
            },
            false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceProcess service(backend());
        const std::vector<HeavyReadLab> labs = c.labs(service);
        const auto figures = testing::sendUnreadHeavyReads(service, labs, 64, other);
        std::cout << c.name << ": one alone " << figures.alone.count() << " ms; with the crowd answered "
                  << statusesText(figures.statuses) << " (and " << figures.cutByItsLimit
                  << " cut by their statement's limit) in " << figures.answered.count() << " ms; resident before "
                  << figures.residentBefore / kMiB << " MB, at most " << figures.residentPeak / kMiB
                  << " MB; the other lab's " << figures.other.count << " reads answered "
                  << statusesText(figures.other.statuses) << ", the slowest " << figures.other.slowest.count()
                  << " ms\n";
        EXPECT_LT(figures.residentPeak, ConnectionLimits().heldBytes);
        EXPECT_GT(figures.statuses.count(200), 0u);
        EXPECT_GT(figures.statuses.count(503), 0u) << "no address was ever refused";
        // Answered or refused: 503, or on a busy machine a statement cut by its limit (apart), a
        // refusal like any other. Any other answer is a fault.
        EXPECT_EQ(figures.statuses.count(200) + figures.statuses.count(503), figures.statuses.size())
            << statusesText(figures.statuses);
        // Served beside the crowd, not after it: its second read started before the crowd's last
        // answer, however slow the machine.
        if (c.lasts) {
            EXPECT_GE(figures.other.count, 2);
        }
        EXPECT_EQ(figures.other.statuses.size(), 1u) << statusesText(figures.other.statuses);
        EXPECT_EQ(figures.other.statuses.count(200), 1u);
    }
}

TEST(HeavyReads, AfterACrowdOfHeavyReadsTheIdleServiceReturnsNearItsIdleSize)
{
#ifdef QUORVEL_OWN_ALLOCATOR
    GTEST_SKIP() << "under a sanitizer the sanitizer's allocator keeps freed memory (ASan in quarantine) and never "
                    "gives it back to the system: the resident size cannot return";
#endif
    const std::vector<HeavyReadLab> labs(heavyReadLabs().begin(), heavyReadLabs().begin() + 4);
    ServiceProcess service(backend());
    const auto figures = testing::readHeavyInACrowd(service, labs, 60, 40s, 150 * kMiB, 20s);
    std::cout << "heavy reads answered " << statusesText(figures.statuses) << "; resident before "
              << figures.residentBefore / kMiB << " MB, at most " << figures.residentPeak / kMiB
              << " MB, at the crowd's end " << figures.residentAtEnd / kMiB << " MB, " << figures.settled.count()
              << " ms later " << figures.residentAfter / kMiB << " MB\n";
    EXPECT_GT(figures.statuses.count(200), 0u);
    EXPECT_LT(figures.residentAfter, 150 * kMiB);
}

} // namespace
} // namespace quorvel::backend::tests

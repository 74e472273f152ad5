// The scheduler, its share lines and the pool driven through long random sequences (requests
// arriving, waiting for shares and connections, running, ending, clients leaving in every state, a
// stop at any point), checked after every step: nothing held is lost or held twice, nothing free
// idles while a request that may take it waits, every request ends once, and a stop returns.

#include "scheduler_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quorvel::backend::tests {
namespace scheduler_model_test {

TEST(SchedulerModel, EverySeedsStepsKeepWhatIsHeldAndEndEveryRequestOnce)
{
    // More seeds with QUORVEL_MODEL_SEEDS; a failing seed is run alone with QUORVEL_MODEL_SEED.
    std::uint64_t first = 1;
    std::uint64_t count = 200;
    if (const char *seeds = std::getenv("QUORVEL_MODEL_SEEDS"))
        count = std::strtoull(seeds, nullptr, 10);
    if (const char *seed = std::getenv("QUORVEL_MODEL_SEED")) {
        first = std::strtoull(seed, nullptr, 10);
        count = 1;
    }
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        const std::string fault = testing::runSchedulerModel(seed, 2000);
        ASSERT_EQ(fault, "") << "seed " << seed;
    }
}

// The choices of one short sequence written out: a client leaving while its request waits for a
// connection gives back its shares and the place kept for it, and the next request is served.
TEST(SchedulerModel, AFixedSequenceOfChoicesIsReplayed)
{
    const std::size_t script[] = {3, 0, 0, 0, 2, 0, 0, 2, 0, 1, 0, 6, 0, 2, 4, 0, 2, 0, 7, 5, 1, 2, 3};
    std::size_t at = 0;
    const std::function<std::size_t(std::size_t)> choose
        = [&](std::size_t n) { return script[at++ % std::size(script)] % n; };
    EXPECT_EQ(testing::runSchedulerModel(choose, 500), "");
}

} // namespace scheduler_model_test
} // namespace quorvel::backend::tests

// The scheduler, its share lines and the pool driven through long random sequences (requests
// arriving, waiting for shares and connections, running, reads cut short and waiting again, ending,
// clients leaving in every state, a stop at any point), checked after every step: nothing held is lost or held twice,
// nothing free idles while a request that may take it waits, every request ends once, and a stop returns.

#include "scheduler_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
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
    testing::SchedulerModelReach reach;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        const std::string fault = testing::runSchedulerModel(seed, 2000, &reach);
        ASSERT_EQ(fault, "") << "seed " << seed;
    }
    if (count < 200)
        return;
    // The seeds reach a read cut short and every way on from there: else they check nothing of it.
    EXPECT_GT(reach.cutShort, 0u);
    EXPECT_GT(reach.handedToNone, 0u);
    EXPECT_GT(reach.waitedAgain, 0u);
    EXPECT_GT(reach.ranAgain, 0u);
    EXPECT_GT(reach.leftWhileWaitingAgain, 0u);
    // A stop meets few of them waiting again (it finishes every waiting request alike), and the seeds
    // seldom cut one read twice (cuts go fewest first): shown only.
    std::cout << "reads cut short " << reach.cutShort << ", their places taken by a network holding none "
              << reach.handedToNone << ", back in line " << reach.waitedAgain << ", run again " << reach.ranAgain
              << ", left by their clients meanwhile " << reach.leftWhileWaitingAgain << ", stopped meanwhile "
              << reach.stoppedWhileWaitingAgain << ", cut again " << reach.cutAgain
              << ", answered 503 on their last cut " << reach.answeredBusy << "\n";
}

// An input the fuzzer kept (QUORVEL_MODEL_INPUT=path), replayed as the fuzz target reads it.
TEST(SchedulerModel, AKeptFuzzInputIsReplayed)
{
    const char *path = std::getenv("QUORVEL_MODEL_INPUT");
    if (!path)
        GTEST_SKIP() << "no input named";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(testing::runSchedulerModel(bytes), "");
}

// A sequence the fuzzer found (its bytes are the choices, as the fuzz target reads them): requests
// woken for an account's share that then waited for their address's, and requests woken for the
// address's that then waited for the account's, gave their kept places back and forth, each waking
// the next, without any of them running. Now a request waiting keeps the shares it took before.
TEST(SchedulerModel, RequestsWokenForOneShareDoNotPassPlacesBackAndForth)
{
    const std::string hex
        = "02f376e5bf1496773d19616326be5be5850336b36f13bcae48166882136805a7d1be5e9f276810fdf720670ad3c4d36b"
          "c08aad1fffd51a9fb6d4d509ba64c8cf6803de50d83a2ecfbaeb5342071a48cb2dbd574ab29152572237c4fb659a4016"
          "f7a11bc62c5271cf64f25d6f15cc50c4b73f4c7e621513a53cc7e99cd79d7fd9c7bce4e05b0b01faee78e4ea5bf2cc36"
          "2241b7dcbb2ee21414422aa0281bc1450d21386343fb93547121b38151a58ce94982f56a8679a3be12655dce528ea7c0"
          "56873a18b8e73581c9be87c0bc4ab8a929e2755a1897819ea0cb2d484ab29152572237c4fb659a4016f7a11bc62c5271"
          "cf64f25d6f15cc50c4b731204a8acd87051c93e3fc7f5400161f0ccf5f79511d35066448d366d4599e209918f403c0df"
          "ee29e75973358576133fab86";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Replayed with the steps it was found with, before statements were leased.
    EXPECT_EQ(testing::runSchedulerModel(bytes, false), "");
}

} // namespace scheduler_model_test
} // namespace quorvel::backend::tests

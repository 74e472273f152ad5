// The ledger of what is held for clients: one bound, a share per key, a request counted under all
// of its keys at once, and the last part of the bound kept for small holders.

#include "ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::backend::tests {
namespace {

// A bound of 100 with shares of 40; the last 20 kept for holders of at most 10.
const LedgerBounds kBounds {100, 40, 20, 10};

struct Take
{
    std::vector<std::string> keys;
    std::size_t bytes;
    bool fits;
};

TEST(Ledger, TakesWhatFitsEveryKeysShareAndTheBound)
{
    struct Case
    {
        const char *name;
        std::vector<Take> takes;
    };
    // In the last case, a and b reach 80, which leaves only the 20 kept for small holders. c is
    // refused 11, since 91 would pass 80 with a holder over 10. Then c and d take 10 each,
    // reaching 100, so e's 1 byte passes the bound.
    const std::vector<Case> cases {
        {"a share is reached, not passed",
            {{{"address:a"}, 30, true}, {{"address:a"}, 10, true}, {{"address:a"}, 1, false}}},
        {"another address has its own share", {{{"address:a"}, 40, true}, {{"address:b"}, 40, true}}},
        {"an account's share binds every address it sends from",
            {{{"address:a", "account:x"}, 30, true}, {{"address:b", "account:x"}, 11, false},
                {{"address:b", "account:y"}, 11, true}}},
        {"a large holder cannot take the part kept for small ones",
            {{{"address:a"}, 40, true}, {{"address:b"}, 40, true}, {{"address:c"}, 11, false},
                {{"address:c"}, 10, true}, {{"address:d"}, 10, true}, {{"address:e"}, 1, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger(kBounds);
        std::size_t total = 0;
        for (const Take &take : c.takes) {
            // Both calls must agree: a request fits exactly when take accepts it.
            EXPECT_EQ(ledger.fits(take.keys, take.bytes, 0), take.fits) << take.keys.front() << " " << take.bytes;
            EXPECT_EQ(ledger.take(take.keys, take.bytes, take.bytes), take.fits)
                << take.keys.front() << " " << take.bytes;
            // A refused take must leave the total as it was, so only accepted bytes are added.
            total += take.fits ? take.bytes : 0;
            EXPECT_EQ(ledger.total(), total);
        }
    }
}

TEST(Ledger, WhatCannotBeRefusedIsCountedPastTheShareAndGivenBackWhole)
{
    Ledger ledger(kBounds);
    const std::vector<std::string> keys {"address:a", "account:x"};
    ASSERT_TRUE(ledger.take(keys, 30, 30));
    // With the last argument true, the take is counted even past the share: account x goes from 30
    // to 80, over its 40.
    EXPECT_TRUE(ledger.take(keys, 50, 80, true));
    EXPECT_EQ(ledger.heldBy("account:x"), 80u);
    // At 80 the account is over its 40, so even one byte under a new address is refused.
    EXPECT_FALSE(ledger.take({"address:b", "account:x"}, 1, 1)) << "the account is past its share";
    // One give of 80 returns both takes, clearing every key they were counted under.
    ledger.give(keys, 80);
    EXPECT_EQ(ledger.total(), 0u);
    EXPECT_EQ(ledger.heldBy("address:a"), 0u);
    // The account's share is free again, so a full 40 fits.
    EXPECT_TRUE(ledger.take({"address:b", "account:x"}, 40, 40));
    // Giving back more than is held leaves nothing, never a wrapped count.
    ledger.give({"address:b", "account:x"}, 1000);
    EXPECT_EQ(ledger.total(), 0u);
    EXPECT_EQ(ledger.heldBy("account:x"), 0u);
}

TEST(Ledger, AKeyLearnedLaterCountsWhatTheHolderHoldsAlready)
{
    Ledger ledger(kBounds);
    ASSERT_TRUE(ledger.take({"address:a"}, 30, 30));
    ASSERT_TRUE(ledger.take({"address:b"}, 30, 30));
    // A key added later counts 30 bytes its holder already holds. A second 30 would make 60, past
    // the share of 40.
    EXPECT_TRUE(ledger.takeKey("account:x", 30));
    EXPECT_FALSE(ledger.takeKey("account:x", 30)) << "the second would pass the account's share";
    EXPECT_EQ(ledger.heldBy("account:x"), 30u);
    ledger.giveKey("account:x", 30);
    EXPECT_EQ(ledger.heldBy("account:x"), 0u);
    // Giving back the key clears only that key's count; the 60 under addresses a and b stays.
    EXPECT_EQ(ledger.total(), 60u) << "the holders still hold under their addresses";
}

TEST(Ledger, ThePeakIsTheMostHeldSinceItWasLastTaken)
{
    Ledger ledger(kBounds);
    ledger.take({"address:a"}, 40, 40);
    ledger.take({"address:b"}, 30, 30);
    ledger.give({"address:a"}, 40);
    // 40 and 30 were held together before 40 was given back, so the peak is 70; reading it resets
    // it to the 30 now held.
    EXPECT_EQ(ledger.takePeak(), 70u);
    EXPECT_EQ(ledger.takePeak(), 30u) << "counted again from what is held now";
}

} // namespace
} // namespace quorvel::backend::tests

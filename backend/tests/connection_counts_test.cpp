// The server's counts of who is connected: a place is given back once whichever end reaches it
// first, and a key leaves its map with its last place (what walks the idle lists takes fronts).

#include "connection_counts.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::backend::tests {
namespace {

TEST(ConnectionCounts, APlaceIsGivenBackOnceAndTheKeyGoesWithItsLast)
{
    CountsByKey counts;
    CountedPlace first, second, third;
    ASSERT_TRUE(first.take(counts, "a", 2));
    ASSERT_TRUE(second.take(counts, "a", 2));
    // The one past the cap takes nothing, and has nothing to give back.
    EXPECT_FALSE(third.take(counts, "a", 2));
    third.giveBack();
    EXPECT_EQ(counts.at("a"), 2u);
    // The end of a write, a refusal and the destructor may all reach one place.
    first.giveBack();
    first.giveBack();
    EXPECT_EQ(counts.at("a"), 1u);
    EXPECT_TRUE(third.take(counts, "a", 2));
    second.giveBack();
    third.giveBack();
    EXPECT_TRUE(counts.empty());
    // Taken again, for another key, it gives back that key's.
    ASSERT_TRUE(first.take(counts, "a", 0));
    first.giveBack();
    ASSERT_TRUE(first.take(counts, "b", 0));
    ASSERT_TRUE(second.take(counts, "b", 0));
    ASSERT_TRUE(third.take(counts, "b", 0)); // 0: no cap
    first.giveBack();
    EXPECT_EQ(counts, (CountsByKey {{"b", 2}}));
    countDown(counts, "b");
    countDown(counts, "b");
    countDown(counts, "b");
    countDown(counts, "none");
    EXPECT_TRUE(counts.empty());
}

TEST(ConnectionCounts, AnIdleListKeepsItsOrderAndGoesWithItsLast)
{
    ListPlace<int>::Lists lists;
    int items[3] = {0, 1, 2};
    ListPlace<int> places[3];
    for (int i = 0; i < 3; ++i)
        places[i].enter(lists, "a", &items[i]);
    places[1].leave(lists, "a");
    places[1].leave(lists, "a");
    EXPECT_EQ(
        std::vector<int *>(lists.at("a").begin(), lists.at("a").end()), (std::vector<int *> {&items[0], &items[2]}));
    // One that comes back is the newest.
    places[1].enter(lists, "a", &items[1]);
    places[0].leave(lists, "a");
    EXPECT_EQ(lists.at("a").front(), &items[2]);
    places[2].leave(lists, "a");
    places[1].leave(lists, "a");
    EXPECT_TRUE(lists.empty());
    ListPlace<int> never;
    never.leave(lists, "a");
    EXPECT_TRUE(lists.empty());
}

} // namespace
} // namespace quorvel::backend::tests

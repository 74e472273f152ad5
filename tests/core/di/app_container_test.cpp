#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "support/test_support.h"

#include "core/backend/backend_test_support.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// A value that counts how often its provider built it.
struct Built
{
    int generation = 0;
    int input = 0;
};

int g_builds = 0;

struct Input
{
    int value = 1;
};

const Provider<Input> inputProvider("inputProvider", [](AppContainer &) { return std::make_shared<Input>(); });

const Provider<Built> screenDataProvider(
    "screenDataProvider",
    [](AppContainer &c) {
        auto built = std::make_shared<Built>();
        built->generation = ++g_builds;
        built->input = c.read(inputProvider)->value;
        return built;
    },
    ProviderLifetime::autoDispose);

// Kept alive for as long as the container, built from the auto-dispose value.
const Provider<Built> derivedProvider("derivedProvider", [](AppContainer &c) {
    auto built = std::make_shared<Built>();
    built->generation = c.read(screenDataProvider)->generation;
    return built;
});

// Built from the input directly and through the screen data: a watcher told about a change
// must see both built from the new input.
const Provider<Built> combinedProvider("combinedProvider", [](AppContainer &c) {
    auto built = std::make_shared<Built>();
    built->input = c.read(inputProvider)->value * 100 + c.read(screenDataProvider)->input;
    return built;
});

const Provider<Built> userScopedProvider("userScopedProvider", [](AppContainer &c) {
    auto built = std::make_shared<Built>();
    built->generation = ++g_builds;
    watchSignedInUser(c);
    return built;
});

void turnEventLoop()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class ProviderLifetimeTest : public ::testing::Test
{
protected:
    void SetUp() override { g_builds = 0; }
    AppContainer container;
};

} // namespace

TEST_F(ProviderLifetimeTest, AnAutoDisposeValueLivesWhileWatchedAndIsBuiltAfreshForTheNextWatcher)
{
    {
        ProviderWatch<Built> watch(container, screenDataProvider);
        EXPECT_EQ(watch.get()->generation, 1);
        turnEventLoop();
        EXPECT_TRUE(container.isBuilt(screenDataProvider)) << "watched: kept";
        EXPECT_EQ(watch.get()->generation, 1);
    }
    EXPECT_TRUE(container.isBuilt(screenDataProvider)) << "dropped on the next turn, not at once";
    turnEventLoop();
    EXPECT_FALSE(container.isBuilt(screenDataProvider));

    ProviderWatch<Built> next(container, screenDataProvider);
    EXPECT_EQ(next.get()->generation, 2) << "the next visit loads afresh";
}

TEST_F(ProviderLifetimeTest, AScreenThatRebuildsKeepsTheSameValue)
{
    auto first = std::make_unique<ProviderWatch<Built>>(container, screenDataProvider);
    EXPECT_EQ(first->get()->generation, 1);
    // The old watch goes before the new one comes, within one turn of the event loop.
    first.reset();
    ProviderWatch<Built> second(container, screenDataProvider);
    turnEventLoop();
    EXPECT_EQ(second.get()->generation, 1);
}

TEST_F(ProviderLifetimeTest, AReadWithoutAWatcherDoesNotKeepTheValue)
{
    EXPECT_EQ(container.read(screenDataProvider)->generation, 1);
    turnEventLoop();
    EXPECT_FALSE(container.isBuilt(screenDataProvider));
    // Keep-alive providers stay.
    container.read(inputProvider);
    turnEventLoop();
    EXPECT_TRUE(container.isBuilt(inputProvider));
}

TEST_F(ProviderLifetimeTest, AValueBuiltFromAnAutoDisposeOneKeepsItUntilItIsDropped)
{
    EXPECT_EQ(container.read(derivedProvider)->generation, 1);
    turnEventLoop();
    EXPECT_TRUE(container.isBuilt(screenDataProvider));

    container.invalidate(derivedProvider);
    turnEventLoop();
    EXPECT_FALSE(container.isBuilt(screenDataProvider)) << "nothing built from it any more";
}

TEST_F(ProviderLifetimeTest, WatchersHearOfAChangeOnlyAfterEverythingBuiltFromItWasDropped)
{
    QList<int> seen;
    std::unique_ptr<ProviderWatch<Built>> watch;
    watch = std::make_unique<ProviderWatch<Built>>(
        container, combinedProvider, [&] { seen.append(watch->get()->input); });
    ProviderWatch<Built> screenData(container, screenDataProvider);
    EXPECT_EQ(watch->get()->input, 101);

    container.read(inputProvider)->value = 2;
    container.invalidateDependents(inputProvider);
    EXPECT_EQ(seen, QList<int> {202}) << "never a value built from the stale screen data";
}

TEST_F(ProviderLifetimeTest, DroppingAnUnwatchedValueTellsNobody)
{
    QSignalSpy spy(&container, &AppContainer::invalidated);
    container.read(screenDataProvider);
    turnEventLoop();
    ASSERT_FALSE(container.isBuilt(screenDataProvider));
    EXPECT_EQ(spy.count(), 0);

    // A change of inputs is told.
    ProviderWatch<Built> watch(container, screenDataProvider);
    watch.get();
    container.invalidateDependents(inputProvider);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ProviderLifetimeTest, WhateverWatchesTheSignedInUserIsRebuiltWhenAnotherAccountSignsIn)
{
    auto user = container.read(signedInUserProvider);
    EXPECT_EQ(user->userId(), std::nullopt) << "no backend client: nobody is signed in";
    EXPECT_EQ(container.read(userScopedProvider)->generation, 1);

    struct Step
    {
        std::optional<QString> userId;
        int generationAfter;
    };
    const Step steps[] = {
        {QStringLiteral("lab-a"), 2}, // sign-in
        {QStringLiteral("lab-a"), 2}, // a renewed session of the same account
        {std::nullopt, 3}, // sign-out
        {QStringLiteral("lab-b"), 4}, // another lab signs in
    };
    for (const Step &step : steps) {
        user->setUserId(step.userId);
        EXPECT_EQ(container.read(userScopedProvider)->generation, step.generationAfter)
            << step.userId.value_or(QStringLiteral("(none)")).toStdString();
    }
}

class SignedInAtFirstReadTest : public test::BackendClientTest
{
};

TEST_F(SignedInAtFirstReadTest, TheValueThatFirstReadsASignedInUserIsStillRebuiltForTheNextOne)
{
    g_builds = 0;
    AppContainer container;
    auto client = makeClient();
    signIn(*client);
    container.overrideWithValue(supabaseClientProvider, client);
    // Nothing has read the signed-in user yet: building this value builds it, with a session.
    EXPECT_EQ(container.read(userScopedProvider)->generation, 1);
    auto user = container.read(signedInUserProvider);
    EXPECT_EQ(user->userId(), QStringLiteral("11111111-1111-4111-8111-111111111111"));
    EXPECT_EQ(container.read(userScopedProvider)->generation, 1) << "the session it started with is no change";

    user->setUserId(QStringLiteral("lab-b"));
    EXPECT_EQ(container.read(userScopedProvider)->generation, 2);
}

namespace {

// A value of the container that keeps another value of the same container watched.
struct Holder
{
    explicit Holder(AppContainer &c)
        : watch(c, screenDataProvider)
    {
        watch.get();
    }
    ProviderWatch<Built> watch;
};

const Provider<Holder> holderProvider("holderProvider", [](AppContainer &c) { return std::make_shared<Holder>(c); });

} // namespace

TEST(ProviderWatchTest, AValueThatWatchesAnotherGoesDownWithTheContainer)
{
    auto container = std::make_unique<AppContainer>();
    container->read(holderProvider);
    turnEventLoop();
    EXPECT_TRUE(container->isBuilt(screenDataProvider)) << "kept by the holder's watch";
    container.reset(); // must not touch the entries it is tearing down
}

// A screen's watch may be released after the container (a header still shown when a session
// ends): it then lets go of nothing, and reading through it is refused rather than undefined.
TEST(ProviderWatchTest, AWatchThatOutlivesItsContainerDoesNothingWhenReleased)
{
    auto container = std::make_unique<AppContainer>();
    int told = 0;
    auto watch = std::make_unique<ProviderWatch<Built>>(*container, screenDataProvider, [&] { ++told; });
    ASSERT_NE(watch->get(), nullptr);
    container.reset();
    EXPECT_THROW(watch->get(), std::logic_error);
    watch.reset();
    EXPECT_EQ(told, 0);
}

TEST(AsyncStateTest, OnlyTheNewestLoadSetsTheValue)
{
    AsyncState<int> state;
    Completion<int> slow;
    Completion<int> fast;
    state.load([slow] { return [](Completion<int> c) -> QCoro::Task<int> { co_return co_await c; }(slow); });
    state.load([fast] { return [](Completion<int> c) -> QCoro::Task<int> { co_return co_await c; }(fast); });
    fast.setValue(2);
    ASSERT_TRUE(test::processEventsUntil([&] { return state.state().hasValue(); }));
    slow.setValue(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.state().value(), 2);

    // A failed reload keeps the data it had.
    state.load([]() -> QCoro::Task<int> { throw std::runtime_error("offline"); });
    ASSERT_TRUE(test::processEventsUntil([&] { return state.state().hasError(); }));
    EXPECT_EQ(state.state().value(), 2);
    EXPECT_EQ(state.state().errorMessage(), QStringLiteral("offline"));
}

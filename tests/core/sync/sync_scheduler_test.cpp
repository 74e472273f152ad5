/*
 * Checks SyncScheduler's timing against a fake clock whose timers fire only when the test advances
 * it. The service underneath has a fake HTTP transport and no token source, and the periodic test
 * expects each run to end paused; runs are counted from the scheduler's "run finished" log lines.
 * The cases cover the first tick 60 seconds after start and every 900 seconds after that, restart
 * by another owner, suppression while the mode-switch lock is held, early runs requested with
 * requestSoon, and the pure delay rule soonDelayFor.
 */
#include "core/sync/sync_scheduler.h"

#include "core/database/database_test_support.h"
#include "core/storage/in_memory_secure_store.h"
#include "core/sync/mode_switch_lock.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_service.h"

#include "support/fake_http_transport.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

class SyncSchedulerTest : public LocalDatabaseTest
{
protected:
    // Neither userToken nor backupGate is set here.
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        SyncOutbox::setClockForTesting(&clock);
        SyncService::Dependencies deps;
        deps.transport = std::make_shared<HttpSyncTransport>(std::make_shared<FakeHttpTransport>(clock), clock, [] {
            return SyncEndpoint {QStringLiteral("https://x.test"), QStringLiteral("k")};
        });
        deps.credentials = std::make_shared<SyncCredentialStore>(std::make_shared<InMemorySecureStore>(), clock);
        deps.clock = &clock;
        service = std::make_shared<SyncService>(std::move(deps));
        scheduler = std::make_unique<SyncScheduler>(service, clock);
    }
    void TearDown() override
    {
        // The scheduler goes first so it arms nothing new, then any run still in flight is awaited
        // before the outbox clock is cleared.
        scheduler.reset();
        // Released here as well in case a failing assertion left it held.
        ModeSwitchLock::held = false;
        processEventsUntil([&] { return !service->isRunning(); });
        SyncOutbox::setClockForTesting(nullptr);
        LocalDatabaseTest::TearDown();
    }

    // Cumulative count of log lines for the whole test, not only since the last advance.
    int finishedRuns() { return int(logMessages().filter(QStringLiteral("SyncScheduler: run finished")).size()); }
    // Moves time on and lets the ticks' runs end.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        // Timers due within the step fire during clock.advance; the wait then lets the runs they
        // started finish.
        processEventsUntil([&] { return !service->isRunning(); });
    }

    FakeClock clock;
    std::shared_ptr<SyncService> service;
    std::unique_ptr<SyncScheduler> scheduler;
    OfflineOwnerRecord owner {QStringLiteral("owner-1"), QStringLiteral("pc-1"), QDateTime()};
};

TEST_F(SyncSchedulerTest, FirstTickAfterAMinuteThenEveryFifteenMinutes)
{
    scheduler->start(owner);
    EXPECT_TRUE(scheduler->isFirstRunPending());
    advance(59s);
    EXPECT_EQ(finishedRuns(), 0);
    advance(1s);
    EXPECT_TRUE(processEventsUntil([&] { return finishedRuns() == 1; }));
    EXPECT_EQ(scheduler->lastTickAt(), clock.now());
    EXPECT_FALSE(scheduler->isFirstRunPending());
    EXPECT_TRUE(scheduler->isPeriodicArmed());
    advance(899s);
    EXPECT_EQ(finishedRuns(), 1);
    advance(1s);
    EXPECT_TRUE(processEventsUntil([&] { return finishedRuns() == 2; }));
    advance(900s);
    EXPECT_TRUE(processEventsUntil([&] { return finishedRuns() == 3; }));
    EXPECT_TRUE(logMessages()
                    .filter(QStringLiteral("SyncScheduler: run finished: paused (sent 0, refused 0, conflicts 0)"))
                    .size()
        == 3);
}

TEST_F(SyncSchedulerTest, StartTwiceStartsOnceAndAnotherOwnerStartsAfresh)
{
    scheduler->start(owner);
    const int timers = clock.pendingTimers();
    advance(30s);
    scheduler->start(owner);
    EXPECT_EQ(clock.pendingTimers(), timers);
    advance(30s);
    EXPECT_TRUE(processEventsUntil([&] { return finishedRuns() == 1; }));

    OfflineOwnerRecord other {QStringLiteral("owner-2"), QStringLiteral("pc-2"), QDateTime()};
    // A different owner resets everything: first run pending again, periodic disarmed, last tick
    // forgotten, so 59s later there is still only the earlier run.
    scheduler->start(other);
    EXPECT_TRUE(scheduler->isFirstRunPending());
    EXPECT_FALSE(scheduler->isPeriodicArmed());
    EXPECT_EQ(scheduler->lastTickAt(), std::nullopt);
    advance(59s);
    EXPECT_EQ(finishedRuns(), 1);
}

TEST_F(SyncSchedulerTest, NoTickWhileTheModeSwitchLockIsHeld)
{
    scheduler->start(owner);
    ModeSwitchLock::held = true;
    advance(60s);
    advance(900s);
    EXPECT_EQ(finishedRuns(), 0);
    EXPECT_EQ(scheduler->lastTickAt(), std::nullopt);
    EXPECT_TRUE(logMessages().filter(QStringLiteral("SyncScheduler")).isEmpty());
    ModeSwitchLock::held = false;
    advance(900s);
    EXPECT_TRUE(processEventsUntil([&] { return finishedRuns() == 1; }));
}

TEST_F(SyncSchedulerTest, AnEarlyRunComesTwentyToSixtySecondsAfterTheAsk)
{
    scheduler->requestSoon();
    EXPECT_FALSE(scheduler->isSoonArmed()) << "not started";
    scheduler->start(owner);
    scheduler->requestSoon();
    EXPECT_FALSE(scheduler->isSoonArmed()) << "the first run comes soon anyway";
    advance(60s);
    EXPECT_TRUE(processEventsUntil([&] { return finishedRuns() == 1; }));

    advance(10s);
    scheduler->requestSoon();
    EXPECT_TRUE(scheduler->isSoonArmed());
    scheduler->requestSoon(); // a second ask arms nothing more
    advance(49s);
    EXPECT_EQ(finishedRuns(), 1);
    advance(1s);
    EXPECT_TRUE(processEventsUntil([&] { return finishedRuns() == 2; }));
    EXPECT_FALSE(scheduler->isSoonArmed());

    // After stop neither the soon timer nor the periodic timer can be armed.
    scheduler->stop();
    scheduler->requestSoon();
    EXPECT_FALSE(scheduler->isSoonArmed());
    EXPECT_FALSE(scheduler->isPeriodicArmed());
    advance(1000s);
    EXPECT_EQ(finishedRuns(), 2) << "a stopped scheduler ticks no more";
}

TEST(SyncSchedulerDelay, SoonDelayKeepsSixtySecondsAfterTheLastTick)
{
    const QDateTime now(QDate(2025, 1, 5), QTime(12, 0), Qt::UTC);
    struct Case
    {
        std::optional<qint64> secondsSinceTick;
        std::chrono::milliseconds delay;
    };
    const std::vector<Case> cases {
        {std::nullopt, 20s}, {0, 60s}, {10, 50s}, {39, 21s}, {40, 20s}, {45, 20s}, {3600, 20s}};
    for (const Case &c : cases) {
        // The case with no tick shows up as -1 in the trace.
        SCOPED_TRACE(c.secondsSinceTick.value_or(-1));
        const std::optional<QDateTime> last
            = c.secondsSinceTick ? std::optional(now.addSecs(-*c.secondsSinceTick)) : std::nullopt;
        EXPECT_EQ(SyncScheduler::soonDelayFor(last, now), c.delay);
    }
}

} // namespace

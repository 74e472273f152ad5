// The mode directive as the screens see it, and the start-up wiring that brings back the saved
// one and starts the scheduler.

#include "core/database/database_test_support.h"
#include "core/di/clock_provider.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"

#include "startup.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

class ModeDirectivePublicationTest : public LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        container.overrideWithValue<Clock>(clockProvider, std::shared_ptr<Clock>(&clock, [](Clock *) {}));
    }

    ModeDirective directive(DirectedMode mode)
    {
        ModeDirective d;
        d.mode = mode;
        d.checkedAt = clock.now();
        return d;
    }

    FakeClock clock;
    AppContainer container;
};

TEST_F(ModeDirectivePublicationTest, StartUpRestoresTheSavedDirectiveAndStartsTheScheduler)
{
    runTask(SyncOutbox::writeState(QStringLiteral("mode_directive"), directive(DirectedMode::online).encode()));
    const auto services = container.read(startupServicesProvider);
    const OfflineOwnerRecord owner {QStringLiteral("owner-1"), QStringLiteral("pc-1"), clock.now()};
    services->startSyncScheduler(owner);
    EXPECT_TRUE(container.read(syncSchedulerProvider)->isFirstRunPending());

    // The banner's provider, built before the directive comes back, follows it.
    const auto notifier = container.read(modeDirectiveProvider);
    EXPECT_EQ(notifier->state(), std::nullopt);
    runTask(services->restoreSavedDirective());
    ASSERT_TRUE(notifier->state().has_value());
    EXPECT_EQ(notifier->state()->mode, DirectedMode::online);

    container.read(syncServiceProvider)->forgetDirective();
    EXPECT_EQ(notifier->state(), std::nullopt);
    container.read(syncSchedulerProvider)->stop();
}

TEST_F(ModeDirectivePublicationTest, RestoringReadsNothingOnceADirectiveIsKnownAndIgnoresBadText)
{
    const auto service = container.read(syncServiceProvider);
    runTask(SyncOutbox::writeState(QStringLiteral("mode_directive"), QStringLiteral("not json")));
    runTask(service->restoreSavedDirective());
    EXPECT_EQ(service->latestDirective(), std::nullopt);
    EXPECT_TRUE(logMessages().filter(QStringLiteral("SyncService")).isEmpty());

    // A directive published while nobody watches is there for a banner built later.
    runTask(service->publishDirective(directive(DirectedMode::offline)));
    runTask(SyncOutbox::writeState(QStringLiteral("mode_directive"), directive(DirectedMode::online).encode()));
    runTask(service->restoreSavedDirective());
    EXPECT_EQ(container.read(modeDirectiveProvider)->state()->mode, DirectedMode::offline);
}

TEST_F(ModeDirectivePublicationTest, ADatabaseThatCannotBeReadIsLogged)
{
    const auto service = container.read(syncServiceProvider);
    runTask(LocalDatabase::close());
    QFile::remove(databasePath());
    QDir().mkpath(databasePath()); // a folder where the file should be
    runTask(service->restoreSavedDirective());
    EXPECT_EQ(service->latestDirective(), std::nullopt);
    EXPECT_EQ(logMessages().filter(QStringLiteral("SyncService: could not read the saved mode answer (")).size(), 1);
}

} // namespace

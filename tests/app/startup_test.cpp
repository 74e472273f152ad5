#include "startup.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/theme/app_theme.h"
#include "support/test_support.h"

#include <QApplication>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

class FakeOwnerStore : public OfflineOwnerStore
{
public:
    std::optional<OfflineOwnerRecord> record;
    bool throwOnRead = false;
    QCoro::Task<std::optional<OfflineOwnerRecord>> read() override
    {
        if (throwOnRead)
            throw OfflineOwnerStoreError("disk on fire");
        co_return record;
    }
};

OfflineOwnerRecord ownerRecord()
{
    return {QStringLiteral("owner-7"), QStringLiteral("pc-3"), QDateTime(QDate(2025, 2, 1), QTime(8, 0), Qt::UTC)};
}

} // namespace

class StartupTest : public quorvel::test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        services = std::make_shared<StartupServices>();
        services->clock = &clock;
        backendSetup = std::make_unique<SharedTask<void>>([this]() -> QCoro::Task<> {
            ++backendStarts;
            co_await backendGate;
        });
        services->backendInit = [this] { return backendSetup->get(); };
        services->autoBackupIfDue = [this]() -> QCoro::Task<> {
            ++backupChecks;
            co_return;
        };
        services->startSyncScheduler = [this](const OfflineOwnerRecord &r) {
            if (schedulerThrows)
                throw std::runtime_error("timer refused");
            schedulerOwner = r.ownerId;
        };
        services->restoreSavedDirective = [this]() -> QCoro::Task<> {
            ++directiveRestores;
            co_return;
        };
        services->firstFrame = [this]() -> QCoro::Task<> { co_await firstFrameGate; };
        container.overrideWithValue(startupServicesProvider, services);
        container.overrideWithValue<OfflineOwnerStore>(offlineOwnerStoreProvider, store);
    }

    DataMode mode() { return container.read(activeDataModeProvider)->mode(); }

    test::FakeClock clock;
    AppContainer container;
    std::shared_ptr<StartupServices> services;
    std::shared_ptr<FakeOwnerStore> store = std::make_shared<FakeOwnerStore>();
    Completion<void> backendGate;
    Completion<void> firstFrameGate; // the first screen is up
    std::unique_ptr<SharedTask<void>> backendSetup;
    int backendStarts = 0;
    int backupChecks = 0;
    int directiveRestores = 0;
    bool schedulerThrows = false;
    QString schedulerOwner;
};

TEST_F(StartupTest, NoRecordMeansOnlineAndWaitsForTheBackendSetup)
{
    bool done = false;
    // The closure must outlive its coroutine.
    auto bootFn = [&]() -> QCoro::Task<> {
        co_await bootstrapWithOfflineSupport(container);
        done = true;
    };
    auto boot = bootFn();
    EXPECT_EQ(mode(), DataMode::online);
    EXPECT_TRUE(isOnlineMode());
    EXPECT_FALSE(done) << "online start-up waits for the backend set-up";
    clock.advance(5s);
    EXPECT_FALSE(done);
    backendGate.setValue();
    EXPECT_TRUE(done);
    EXPECT_EQ(container.read(offlineOwnerProvider)->record(), std::nullopt);
    EXPECT_EQ(logMessages(),
        (QStringList {
            QStringLiteral("main: ===== app start ===== resolving the offline owner record from LOCAL storage "
                           "first, before any Supabase work"),
            QStringLiteral("main: offline owner record NOT FOUND => resolved DataMode=DataMode.online"),
            QStringLiteral("DataModeNotifier.setMode: DataMode.online -> DataMode.online"),
            QStringLiteral("main: Online Mode — awaiting Supabase initialization (8s guard)"),
            QStringLiteral("main: Supabase initialization completed"),
        }));
}

TEST_F(StartupTest, SlowBackendSetupTimesOutAfterEightSecondsAndStillCompletesLater)
{
    bool done = false;
    // The closure must outlive its coroutine.
    auto bootFn = [&]() -> QCoro::Task<> {
        co_await bootstrapWithOfflineSupport(container);
        done = true;
    };
    auto boot = bootFn();
    clock.advance(7999ms);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(
        logMessages().contains(QStringLiteral("main: Supabase initialization TIMED OUT after 8s (continuing)")));

    // The set-up was not cancelled: a later caller shares the same run.
    EXPECT_TRUE(backendSetup->isRunning());
    auto later = services->backendInit();
    backendGate.setValue();
    test::runTask(std::move(later));
    EXPECT_EQ(backendStarts, 1);
}

TEST_F(StartupTest, FailedBackendSetupIsLoggedByTypeAndStartupGoesOn)
{
    services->backendInit = []() -> QCoro::Task<> { throw std::invalid_argument("SUPABASE_URL is missing"); };
    test::runTask(bootstrapWithOfflineSupport(container));
    EXPECT_EQ(mode(), DataMode::online);
    EXPECT_TRUE(
        logMessages().contains(QStringLiteral("main: Supabase start-up was not confirmed (std::invalid_argument)")));
}

TEST_F(StartupTest, StoredRecordMeansOfflineWithoutWaitingForTheNetwork)
{
    store->record = ownerRecord();
    test::runTask(bootstrapWithOfflineSupport(container)); // returns although the backend never answers
    EXPECT_EQ(mode(), DataMode::offline);
    EXPECT_FALSE(isOnlineMode());
    EXPECT_EQ(container.read(offlineOwnerProvider)->record(), ownerRecord());
    EXPECT_EQ(schedulerOwner, QStringLiteral("owner-7"));
    EXPECT_EQ(directiveRestores, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(backendStarts, 0) << "the backend set-up waits until the first screen is up";
    firstFrameGate.setValue();
    EXPECT_EQ(backendStarts, 1) << "the backend set-up starts in the background";

    EXPECT_EQ(backupChecks, 0);
    clock.advance(44999ms);
    EXPECT_EQ(backupChecks, 0);
    clock.advance(1ms);
    EXPECT_EQ(backupChecks, 1);

    backendGate.setError(std::make_exception_ptr(std::runtime_error("host not found")));
    const QStringList lines = logMessages();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "main: offline owner record FOUND (ownerId=owner-7, deviceId=pc-3, savedAt=2025-02-01T08:00:00.000Z) => "
        "resolved DataMode=DataMode.offline")));
    EXPECT_TRUE(lines.contains(QStringLiteral("DataModeNotifier.setMode: DataMode.online -> DataMode.offline")));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("main: Offline Mode — Supabase initialization is NOT awaited (started in background)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("main: background Supabase initialization FAILED (non-fatal for Offline "
                                              "Mode): std::runtime_error: host not found")));
    EXPECT_EQ(mode(), DataMode::offline) << "a failed background set-up does not change the mode";
}

// A hosted view may close, and its container end, while the offline background work still waits.
TEST_F(StartupTest, BackgroundWorkOfAContainerThatEndedDoesNotRun)
{
    store->record = ownerRecord();
    auto ending = std::make_unique<AppContainer>();
    ending->overrideWithValue(startupServicesProvider, services);
    ending->overrideWithValue<OfflineOwnerStore>(offlineOwnerStoreProvider, store);
    test::runTask(bootstrapWithOfflineSupport(*ending));
    ASSERT_EQ(schedulerOwner, QStringLiteral("owner-7"));
    ending.reset();

    firstFrameGate.setValue();
    QCoreApplication::processEvents();
    EXPECT_EQ(backendStarts, 0);
    clock.advance(services->autoBackupDelay);
    EXPECT_EQ(backupChecks, 0);
}

TEST_F(StartupTest, SchedulerFailureIsNonFatal)
{
    store->record = ownerRecord();
    schedulerThrows = true;
    test::runTask(bootstrapWithOfflineSupport(container));
    firstFrameGate.setValue();
    backendGate.setValue();
    const QStringList lines = logMessages();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("main: could not start background sync (non-fatal): std::runtime_error")));
    EXPECT_TRUE(lines.contains(QStringLiteral("main: background Supabase initialization completed")));
    EXPECT_EQ(directiveRestores, 1);
}

TEST_F(StartupTest, UnreadableRecordIsLoggedAndTreatedAsNone)
{
    store->throwOnRead = true;
    backendGate.setValue();
    test::runTask(bootstrapWithOfflineSupport(container));
    EXPECT_EQ(mode(), DataMode::online);
    EXPECT_EQ(container.read(offlineOwnerProvider)->record(), std::nullopt);
    EXPECT_TRUE(logMessages().contains(QStringLiteral("main: OfflineOwnerStore.read() THREW — treating as no offline "
                                                      "owner: quorvel::OfflineOwnerStoreError: disk on fire")));
}

// The first window's first frame (the splash's blank page) is drawn before the theme's style sheet
// and fonts are in place; they follow it.
TEST_F(StartupTest, TheFirstWindowsThemeIsCompletedAfterItsFirstFrame)
{
    const QString previousSheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    QString sheetWhileShown = QStringLiteral("not shown");
    const std::function<void()> show = [&sheetWhileShown] {
        AppTheme::light().apply();
        sheetWhileShown = qApp->styleSheet();
    };
    QCoro::Task<> shown = showFirstWindow(container, show);
    EXPECT_TRUE(sheetWhileShown.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(qApp->styleSheet().isEmpty()) << "nothing before the first frame";

    firstFrameGate.setValue();
    test::runTask(std::move(shown));
    EXPECT_EQ(qApp->styleSheet(), AppTheme::light().styleSheet);
    EXPECT_EQ(QApplication::font().family(), AppFonts::montserrat());
    EXPECT_TRUE(AppFonts::ensureLoaded());
    // Applying the theme later finds nothing held back.
    qApp->setStyleSheet(QString());
    AppTheme::light().apply();
    EXPECT_EQ(qApp->styleSheet(), AppTheme::light().styleSheet);
    qApp->setStyleSheet(previousSheet);
}

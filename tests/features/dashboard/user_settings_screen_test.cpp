#include "core/di/clock_provider.h"
#include "core/widgets/app_button.h"
#include "core/widgets/lab_page_header.h"
#include "features/dashboard/presentation/dashboard_section.h"
#include "features/dashboard/presentation/mode_status_cards.h"
#include "features/dashboard/presentation/user_settings_screen.h"
#include "features/mode_switch/presentation/local_backup_screen.h"

#include "dashboard_test_fixture.h"

#include <QLabel>

using namespace quorvel;
using namespace quorvel::test;

namespace {

SyncStatus status(qint64 pending, std::optional<QDateTime> lastSuccessAt)
{
    SyncStatus s;
    s.pending = pending;
    s.lastSuccessAt = std::move(lastSuccessAt);
    return s;
}

} // namespace

TEST(OfflineModeStatusCardTest, AgeCutsDownToWholeUnits)
{
    FakeClock clock;
    const QDateTime now = clock.now();
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    struct Case
    {
        seconds age;
        const char *shown;
    };
    const Case cases[] = {
        {seconds(-30), "just now"}, // a time after now
        {seconds(0), "just now"},
        {seconds(59), "just now"},
        {seconds(60), "1 min ago"},
        {minutes(59) + seconds(59), "59 min ago"},
        {minutes(60), "1 hour ago"},
        {hours(1) + minutes(59), "1 hour ago"},
        {hours(23) + minutes(59), "23 hours ago"},
        {hours(24), "1 day ago"},
        {hours(47) + minutes(59), "1 day ago"},
        {hours(49), "2 days ago"},
    };
    for (const Case &c : cases) {
        const QDateTime then = now.addSecs(-c.age.count());
        EXPECT_EQ(OfflineModeStatusCard::ago(then, now), QString::fromUtf8(c.shown)) << c.age.count() << " s";
    }
    // The same instant in another zone is the same age.
    EXPECT_EQ(OfflineModeStatusCard::ago(now.addSecs(-3600).toOffsetFromUtc(19800), now), QStringLiteral("1 hour ago"));
}

TEST(OfflineModeStatusCardTest, SyncLineByStatus)
{
    FakeClock clock;
    const QDateTime now = clock.now();
    struct Case
    {
        const char *name;
        AsyncValue<SyncStatus> value;
        const char *line;
    };
    const Case cases[] = {
        {"loading", AsyncValue<SyncStatus>::loading(), "Checking..."},
        {"error", AsyncValue<SyncStatus>::error(std::make_exception_ptr(std::runtime_error("db locked"))),
            "Not available right now"},
        {"never, none waiting", AsyncValue<SyncStatus>::data(status(0, std::nullopt)), "Not synced yet"},
        {"never, one waiting", AsyncValue<SyncStatus>::data(status(1, std::nullopt)),
            "Not synced yet - 1 waiting to be sent"},
        {"never, three waiting", AsyncValue<SyncStatus>::data(status(3, std::nullopt)),
            "Not synced yet - 3 waiting to be sent"},
        {"synced, none waiting", AsyncValue<SyncStatus>::data(status(0, now.addSecs(-5 * 60))),
            "Last synced 5 min ago"},
        {"synced, two waiting", AsyncValue<SyncStatus>::data(status(2, now.addSecs(-49 * 3600))),
            "Last synced 2 days ago - 2 waiting to be sent"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OfflineModeStatusCard::syncLine(c.value, now), QString::fromUtf8(c.line)) << c.name;
}

class UserSettingsScreenTest : public DashboardTest
{
protected:
    void SetUp() override
    {
        DashboardTest::SetUp();
        container.overrideWithValue<Clock>(clockProvider, clock);
        container.overrideWith(
            syncStatusProvider, [this](AppContainer &) { return std::make_shared<SyncStatusState>(syncStatus); });
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    AsyncValue<SyncStatus> syncStatus = AsyncValue<SyncStatus>::loading();
};

TEST_F(UserSettingsScreenTest, OnlineShowsTheAccountCardWithTheLabsAddress)
{
    UserSettingsScreen screen(container);
    EXPECT_EQ(screen.header()->title(), QStringLiteral("User Settings"));
    EXPECT_EQ(screen.header()->subtitle(), QStringLiteral("Your cloud account details."));
    auto *section = qobject_cast<OnlineAccountSection *>(screen.body());
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->current()->objectName(), QStringLiteral("loading"));

    for (const auto &[email, shown] :
        {std::pair {"lab@sunrise.example", "lab@sunrise.example"}, std::pair {"", "Your lab account"}}) {
        LabProfile profile;
        profile.labName = QStringLiteral("Sunrise");
        profile.email = QString::fromUtf8(email);
        profiles->next = {};
        profiles->next.setValue(profile);
        container.read(labProfileProvider)->reload();
        ASSERT_TRUE(processEventsUntil([&] { return qobject_cast<OnlineModeStatusCard *>(section->current()); }));
        auto *card = qobject_cast<OnlineModeStatusCard *>(section->current());
        EXPECT_EQ(card->labels(), (QStringList {"Current mode", "Signed in as", "Data"}));
        EXPECT_EQ(
            card->valueOf(QStringLiteral("Current mode")), QStringLiteral("Online - signed in to your cloud account"));
        EXPECT_EQ(card->valueOf(QStringLiteral("Signed in as")), QString::fromUtf8(shown));
        EXPECT_EQ(card->valueOf(QStringLiteral("Data")), QStringLiteral("Cloud database - synced automatically"));
        EXPECT_EQ(card->findChild<AppButton *>(), nullptr);
    }
}

TEST_F(UserSettingsScreenTest, OnlineProfileFailureOffersTryAgain)
{
    profiles->next.setError(std::make_exception_ptr(LabProfileFailure(QStringLiteral("Profile store is down."))));
    UserSettingsScreen screen(container);
    auto *section = qobject_cast<OnlineAccountSection *>(screen.body());
    ASSERT_TRUE(processEventsUntil([&] { return section->current()->objectName() == QStringLiteral("AccountError"); }));
    EXPECT_EQ(section->current()->findChild<QLabel *>()->text(), QStringLiteral("Profile store is down."));
    profiles->next = {};
    LabProfile profile;
    profile.email = QStringLiteral("a@b.c");
    profiles->next.setValue(profile);
    QTest::mouseClick(section->current()->findChild<AppButton *>(QStringLiteral("Try again")), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return qobject_cast<OnlineModeStatusCard *>(section->current()); }));
}

TEST_F(UserSettingsScreenTest, OfflineCardShowsTheSyncLineAndSwitchingModeSwapsTheCards)
{
    goOffline();
    syncStatus = AsyncValue<SyncStatus>::data(status(3, clock->now().addSecs(-60)));
    UserSettingsScreen screen(container);
    EXPECT_EQ(screen.header()->subtitle(), QStringLiteral("Your data mode and sync status for this PC."));
    auto *card = qobject_cast<OfflineModeStatusCard *>(screen.body());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->labels(), (QStringList {"Current mode", "Cloud sync", "Data"}));
    EXPECT_EQ(card->valueOf(QStringLiteral("Current mode")), QStringLiteral("Offline - this PC"));
    EXPECT_EQ(
        card->valueOf(QStringLiteral("Cloud sync")), QStringLiteral("Last synced 1 min ago - 3 waiting to be sent"));
    EXPECT_EQ(card->valueOf(QStringLiteral("Data")),
        QStringLiteral("Stored on this PC (local database) - back it up from Local Backup & Restore"));
    ASSERT_NE(card->backupButton(), nullptr);
    EXPECT_EQ(card->backupButton()->text(), QStringLiteral("Local Backup, Restore & Sync"));

    // The age does not advance on its own.
    clock->advance(std::chrono::hours(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(
        card->valueOf(QStringLiteral("Cloud sync")), QStringLiteral("Last synced 1 min ago - 3 waiting to be sent"));

    container.read(activeDataModeProvider)->setMode(DataMode::online);
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.header()->subtitle(), QStringLiteral("Your cloud account details."));
    EXPECT_NE(qobject_cast<OnlineAccountSection *>(screen.body()), nullptr);
}

TEST_F(UserSettingsScreenTest, BackupButtonOpensTheBackupPage)
{
    goOffline();
    DashboardWindow window(container);
    window.dashboard->selectSection(DashboardSection::userSettings);
    QCoreApplication::processEvents();
    auto *card = window.dashboard->findChild<OfflineModeStatusCard *>();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->backupButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_NE(qobject_cast<LocalBackupScreen *>(window.host.navigator()->topScreen()), nullptr);
}

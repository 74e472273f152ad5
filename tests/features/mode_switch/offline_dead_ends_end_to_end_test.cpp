// The ways out of offline mode's dead ends, walked through the real screens against
// quorvel-backend: a PC that could not enrol for sync signs in from the sync card, sends what
// waits and switches to online mode (signing in again from the switch dialog when the server has
// dropped its token); and offline mode is set up again in the same run after a logout and after a
// switch. Pictures of each step go into the test's output folder.

#ifdef QUORVEL_WITH_BACKEND

#include "features/auth/offline_client_run_fixture.h"

#include "core/auth/data_mode.h"
#include "core/database/local_database.h"
#include "core/sync/mode_switch_lock.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_service.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/auth/data/offline_setup_service.h"
#include "features/auth/presentation/sync_sign_in_dialog.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/mode_switch/presentation/local_backup_screen.h"
#include "features/mode_switch/presentation/mode_switch_controller.h"
#include "features/mode_switch/presentation/mode_switch_dialog.h"
#include "features/mode_switch/presentation/sync_status_card.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

class OfflineDeadEndsTest : public OfflineClientRunTest
{
protected:
    // Sets this PC up from the sign-in screen and waits for the dashboard, passing the set-up's
    // notes when it has any.
    ::testing::AssertionResult setUpOffline(const QString &picture)
    {
        OfflineSetupScreen *screen = submitSetUp(QString::fromStdString(user.password));
        if (!screen)
            return ::testing::AssertionFailure() << "no set-up screen";
        QPointer<OfflineSetupScreen> alive(screen);
        if (!eventually(
                [&] {
                    return topName() == QStringLiteral("dashboardScreen")
                        || (alive && alive->controller()->phase() != OfflineSetupController::Phase::running);
                },
                "the set-up to end", std::chrono::seconds(90)))
            return ::testing::AssertionFailure();
        if (alive && alive->controller()->phase() == OfflineSetupController::Phase::failed)
            return ::testing::AssertionFailure()
                << "the set-up failed: " << alive->controller()->failure().toStdString();
        saveScreen(picture);
        if (alive && alive->continueButton()->isVisible())
            click(alive->continueButton());
        if (!waitForTop(QStringLiteral("dashboardScreen")))
            return ::testing::AssertionFailure() << "no dashboard after the set-up";
        if (container->read(activeDataModeProvider)->mode() != DataMode::offline || !storedOwner())
            return ::testing::AssertionFailure() << "the PC is not in offline mode";
        return ::testing::AssertionSuccess();
    }

    LocalBackupScreen *openBackupPage()
    {
        auto *page = openSettingsPage<LocalBackupScreen>(QStringLiteral("Local Backup & Restore"));
        EXPECT_TRUE(page && eventually([&] { return page->isListLoaded(); }, "the backups"));
        return page;
    }

    // Types the lab's password into the sign-in that renews sync access and sends it.
    ::testing::AssertionResult signInToSync(const QString &picture)
    {
        SyncSignInDialog *dialog = nullptr;
        if (!eventually(
                [&] {
                    dialog = topOf<SyncSignInDialog>();
                    return dialog && dialog->isVisible();
                },
                "the sign-in for sync"))
            return ::testing::AssertionFailure();
        if (dialog->emailField()->text() != QString::fromStdString(user.email))
            return ::testing::AssertionFailure()
                << "the lab's e-mail is not filled in: " << dialog->emailField()->text().toStdString();
        type(dialog->passwordField(), QString::fromStdString(user.password));
        saveScreen(picture);
        click(dialog->signInButton());
        if (!eventually([&] { return topOf<SyncSignInDialog>() == nullptr; }, "the sign-in to go through",
                std::chrono::seconds(60)))
            return ::testing::AssertionFailure()
                << "still open: " << dialog->errorBanner()->message().value_or(QString()).toStdString();
        return ::testing::AssertionSuccess();
    }

    int deliveredAuditEvents()
    {
        return countOf(
            "select count(*)::text as n from private.sync_items where owner_id = $1 and channel = 'audit'", {user.id});
    }
    qint64 waitingOnThisPc() { return runTask(SyncOutbox::counts()).pending; }

    ::testing::AssertionResult onlineAfterTheSwitch()
    {
        if (!eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"))
            return ::testing::AssertionFailure();
        return eventually(
            [&] {
                return container->read(activeDataModeProvider)->mode() == DataMode::online && !ModeSwitchLock::held;
            },
            "the running program to be in online mode");
    }
};

// The set-up's one enrolment fails (a moment without the server): the set-up finishes and says
// that sync will ask for a sign-in; the card asks for the password only, renews the PC's access
// and sends what waited. Later the server no longer takes the PC's token: the switch stops asking
// for the sign-in, and with it goes through.
TEST_F(OfflineDeadEndsTest, APcThatCouldNotEnrolSignsInToSyncAndSwitches)
{
    launch();
    backend->addFunctionFault("offline-sync", "enroll", 503, R"({"success":false,"message":"busy"})");
    OfflineSetupScreen *screen = submitSetUp(QString::fromStdString(user.password));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(notesShown(screen));
    EXPECT_TRUE(screen->controller()->warnings().contains(QString::fromUtf8(OfflineSetupService::kSyncSignInWarning)))
        << screen->controller()->warnings().join(QLatin1Char('\n')).toStdString();
    saveScreen(QStringLiteral("1-set-up-says-sync-will-ask"));
    click(screen->continueButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    EXPECT_FALSE(container->read(supabaseClientProvider)->currentUser()) << "the set-up ended its session";

    // A day's activity waits on this PC.
    AuditAction action;
    action.action = QStringLiteral("patient.created");
    action.entityType = QStringLiteral("patient");
    action.description = QStringLiteral("Added a patient");
    runTask((*container->read(logAuditActionUseCaseProvider))(action));
    EXPECT_GT(waitingOnThisPc(), 0);

    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    auto *card = page->findChild<SyncStatusCard *>();
    ASSERT_TRUE(card);
    ASSERT_TRUE(eventually([&] { return card->signInButton()->isVisible(); }, "the card's sign-in"));
    EXPECT_EQ(card->messageLabel()->text(), QString::fromUtf8(kSyncNeedsSignInMessage));
    saveScreen(QStringLiteral("2-card-asks-for-the-sign-in"));

    click(card->signInButton());
    ASSERT_TRUE(signInToSync(QStringLiteral("3-sign-in-with-the-password")));
    ASSERT_TRUE(eventually([&] { return !card->isSyncing() && !card->signInButton()->isVisible(); },
        "the run after the sign-in", std::chrono::seconds(60)));
    saveScreen(QStringLiteral("4-card-after-the-sign-in"));
    EXPECT_TRUE(card->messageLabel()->text().startsWith(QStringLiteral("Up to date. Sent ")))
        << card->messageLabel()->text().toStdString();
    EXPECT_EQ(waitingOnThisPc(), 0);
    EXPECT_GE(deliveredAuditEvents(), 1);
    EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
    EXPECT_FALSE(container->read(supabaseClientProvider)->currentUser()) << "the sign-in ended its session";

    // Quorvel sets the lab online, and then forgets this PC's token.
    press(page, QStringLiteral("Back"));
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    ASSERT_NO_FATAL_FAILURE(directOnline());
    backend->adminQuery("delete from private.sync_devices where owner_id = $1", {user.id});

    ASSERT_NO_FATAL_FAILURE(openSwitchDialog());
    ASSERT_TRUE(clickInDialog(QStringLiteral("Switch to Online")));
    ASSERT_TRUE(clickInDialog(QStringLiteral("Sign in"), QStringLiteral("5-switch-asks-for-the-sign-in")))
        << container->read(modeSwitchControllerProvider)->state().message.toStdString();
    EXPECT_TRUE(container->read(modeSwitchControllerProvider)->state().needsSignIn);
    ASSERT_TRUE(signInToSync(QStringLiteral("6-sign-in-from-the-switch")));
    ASSERT_TRUE(clickInDialog(QStringLiteral("Continue to sign in"), QStringLiteral("7-switch-done")))
        << container->read(modeSwitchControllerProvider)->state().message.toStdString();
    ASSERT_TRUE(onlineAfterTheSwitch());
    EXPECT_FALSE(storedOwner());
    EXPECT_EQ(
        one("select offline_directive from public.labs where owner_id = $1", {user.id})["offline_directive"], "online");
}

// Leaving offline mode retires the local database; setting offline mode up again brings it back,
// in the same run: after an offline logout, and after a switch to online mode and an online logout.
TEST_F(OfflineDeadEndsTest, OfflineModeIsSetUpAgainAfterALogoutAndAfterASwitch)
{
    launch();
    ASSERT_TRUE(setUpOffline(QStringLiteral("1-first-set-up")));

    // The offline logout from the sidebar, confirmed.
    click(dashboard()->sidebar()->logoutTile());
    ASSERT_TRUE(eventually([&] { return navigator()->findChild<QWidget *>(QStringLiteral("OfflineLogoutDialog")); },
        "the logout's confirmation"));
    click(navigator()
              ->findChild<QWidget *>(QStringLiteral("OfflineLogoutDialog"))
              ->findChild<QAbstractButton *>(QStringLiteral("confirm")));
    ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen", std::chrono::seconds(60)));
    ASSERT_TRUE(
        eventually([&] { return container->read(activeDataModeProvider)->mode() == DataMode::online; }, "online mode"));
    EXPECT_FALSE(storedOwner());

    ASSERT_TRUE(setUpOffline(QStringLiteral("2-set-up-after-the-logout")));

    // The switch to online mode, then the owner signs in online and logs out.
    ASSERT_NO_FATAL_FAILURE(directOnline());
    ASSERT_NO_FATAL_FAILURE(openSwitchDialog());
    ASSERT_TRUE(clickInDialog(QStringLiteral("Switch to Online")));
    ASSERT_TRUE(clickInDialog(QStringLiteral("Continue to sign in")))
        << container->read(modeSwitchControllerProvider)->state().message.toStdString();
    ASSERT_TRUE(onlineAfterTheSwitch());
    signIn(QString::fromStdString(user.email), QString::fromStdString(user.password), false);
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    click(dashboard()->sidebar()->logoutTile());
    ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"));

    ASSERT_TRUE(setUpOffline(QStringLiteral("3-set-up-after-the-switch")));
    EXPECT_FALSE(LocalDatabase::isRetired());
}

} // namespace

#endif

#pragma once

// Runs of the whole client for a lab whose PC goes offline: the set-up through its screen, restarts
// that let the background work of an offline start finish first, and the owner record stored.

#ifdef QUORVEL_WITH_BACKEND

#include "client_run_fixture.h"
#include "support/images.h"
#include "support/lab_seed.h"
#include "support/test_backend.h"

#include "core/auth/offline_owner.h"
#include "core/backend/branding_storage.h"
#include "core/config/app_paths.h"
#include "core/database/local_database.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/mode_switch_lock.h"
#include "core/sync/sync_service.h"
#include "core/widgets/app_button.h"
#include "features/auth/presentation/offline_setup_screen.h"
#include "features/mode_switch/presentation/mode_switch_dialog.h"

#include <QFile>

namespace quorvel::test {

class OfflineClientRunTest : public ClientRunTest
{
protected:
    void SetUp() override
    {
        ClientRunTest::SetUp();
        user = backend->createUser("Sunrise Diagnostics", "Meera Rao");
        ownerId = QString::fromStdString(user.id);
    }

    void TearDown() override
    {
        // An offline start leaves the backend's set-up running in the background; a run that ends
        // lets it finish first, as the program's one container would outlive it.
        settleBackground();
        ClientRunTest::TearDown();
        // The shared database file lives in this test's support folder, which goes with it.
        runTask(LocalDatabase::close());
        // A run that left offline mode (a logout, a switch) retired the database for the rest of
        // the process; the next test starts as a new process would.
        LocalDatabase::reinstate();
        ModeSwitchLock::held = false;
    }

    // An offline start sets the backend up in the background once its first screen is drawn; the
    // program's container outlives that, so a run of this test waits for it before ending.
    void settleBackground()
    {
        if (!container)
            return;
        const QString log = AppPaths::applicationSupportFile(StartupDiagnostics::logFileName());
        auto count = [&](const QString &line) {
            StartupDiagnostics::flush();
            QFile file(log);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << log.toStdString();
            return QString::fromUtf8(file.readAll()).count(line);
        };
        EXPECT_TRUE(eventually(
            [&] {
                return count(QStringLiteral("Supabase initialization is NOT awaited"))
                    == count(QStringLiteral("main: background Supabase initialization"));
            },
            "the background set-up of an offline start"));
        EXPECT_TRUE(eventually([&] { return network->idle(); }, "the requests in flight"));
    }
    // Ends this run and starts the program again on the same PC.
    void restart()
    {
        settleBackground();
        quit();
        runTask(LocalDatabase::close());
        launch();
    }

    // Opens the set-up from the sign-in screen's link and submits the owner's sign-in.
    OfflineSetupScreen *submitSetUp(const QString &password)
    {
        auto *link = authScreen() ? authScreen()->offlineSetupLink() : nullptr;
        EXPECT_TRUE(link);
        if (!link)
            return nullptr;
        click(link);
        EXPECT_TRUE(waitForTop(QStringLiteral("offlineSetupScreen")));
        auto *screen = topAs<OfflineSetupScreen>();
        if (!screen)
            return nullptr;
        type(screen->emailField(), QString::fromStdString(user.email));
        type(screen->passwordField(), password);
        click(screen->setUpButton());
        return screen;
    }
    // A finished set-up with notes waits on its Continue button.
    ::testing::AssertionResult notesShown(OfflineSetupScreen *screen)
    {
        QPointer<OfflineSetupScreen> alive(screen);
        return eventually([&] { return alive && alive->continueButton()->isVisible(); }, "the set-up's notes",
            std::chrono::seconds(90));
    }
    // The lab gets a logo, a doctor with a stored signature and one whose picture is gone, and
    // records in every table the set-up imports.
    SeededLab seedLabWithBranding(int patients = 2500, int reports = 30, int invoices = 20)
    {
        auto client = signedInClient(*backend, user);
        const QString signature = runTask(
            BrandingStorage::uploadSignature(client, ownerId, plainImage(QSize(40, 20), "PNG", Qt::darkBlue)));
        const QString logo = runTask(BrandingStorage::uploadPng(
            client, BrandingStorage::logoPath(ownerId), plainImage(QSize(64, 64), "PNG", Qt::darkGreen), true));
        backend->adminQuery("update public.labs set logo_path = $2 where owner_id = $1", {user.id, logo.toStdString()});
        return seedLab(*backend, user.id, signature.toStdString(), patients, reports, invoices);
    }
    std::optional<OfflineOwnerRecord> storedOwner()
    {
        OfflineOwnerStore store;
        return runTask(store.read());
    }

    // ---- the switch to online mode ---------------------------------------------------------------

    // Quorvel sets the lab to online mode, and a sync run of this PC brings the word.
    void directOnline()
    {
        backend->adminQuery("update public.labs set offline_directive = 'online' where owner_id = $1", {user.id});
        const std::optional<OfflineOwnerRecord> owner = storedOwner();
        ASSERT_TRUE(owner);
        runTask(container->read(syncServiceProvider)->runOnce(*owner, true), std::chrono::seconds(60));
    }
    // Opens the switch dialog from the banner on the dashboard's home; the window is pictured
    // first when named.
    void openSwitchDialog(const QString &pictureName = {})
    {
        auto *home = dashboard();
        ASSERT_TRUE(home) << topName().toStdString();
        home->selectSection(DashboardSection::dashboard);
        QWidget *banner = nullptr;
        ASSERT_TRUE(eventually(
            [&] {
                banner = top()->findChild<ModeSwitchBanner *>();
                return banner && banner->isVisible() && buttonIn(banner, QStringLiteral("Switch to Online"));
            },
            "the switch banner"));
        if (!pictureName.isEmpty())
            saveScreen(pictureName);
        click(buttonIn(banner, QStringLiteral("Switch to Online")));
    }
    // The switch dialog on show, if any.
    QWidget *switchDialog() const
    {
        for (QWidget *found : navigator()->findChildren<QWidget *>(QStringLiteral("ModeSwitchDialog")))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    // Clicks a button of the switch dialog once it shows; the window is pictured first when named.
    ::testing::AssertionResult clickInDialog(const QString &label, const QString &pictureName = {})
    {
        if (!eventually([&] { return switchDialog() && switchDialog()->findChild<QAbstractButton *>(label); },
                "a button of the switch dialog", std::chrono::seconds(120)))
            return ::testing::AssertionFailure() << "no button " << label.toStdString();
        if (!pictureName.isEmpty())
            saveScreen(pictureName);
        click(switchDialog()->findChild<QAbstractButton *>(label));
        return ::testing::AssertionSuccess();
    }
    backend::testing::TestUser user;
    QString ownerId;
};

} // namespace quorvel::test

#endif

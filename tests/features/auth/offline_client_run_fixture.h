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
#include "core/widgets/app_button.h"
#include "features/auth/presentation/offline_setup_screen.h"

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
    backend::testing::TestUser user;
    QString ownerId;
};

} // namespace quorvel::test

#endif

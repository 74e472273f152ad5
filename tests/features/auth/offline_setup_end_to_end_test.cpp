// Setting a PC up for offline mode through the real screen against quorvel-backend, then
// restarting the program on the same PC: the lab's records are there offline and numbering goes
// on after the highest imported one. Every failure leaves the PC starting online.

#ifdef QUORVEL_WITH_BACKEND

#include "support/images.h"
#include "support/lab_seed.h"
#include "support/offline_walk.h"
#include "support/test_backend.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/backend/branding_storage.h"
#include "core/config/app_paths.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/import/cloud_data_importer.h"
#include "core/sync/sync_service.h"
#include "core/widgets/app_button.h"
#include "core/widgets/inline_error_banner.h"
#include "features/auth/data/offline_setup_service.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/offline_setup_screen.h"
#include "features/patients/presentation/patients_providers.h"

#include <QFile>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class OfflineSetupEndToEndTest : public OfflineRunTest
{
protected:
    void SetUp() override
    {
        OfflineRunTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(createSeededLab());
    }

    // Opens the set-up from the sign-in screen's link and submits the owner's sign-in.
    OfflineSetupScreen *submitSetUp(const QString &password)
    {
        return OfflineRunTest::submitSetUp(QString::fromStdString(user.email), password);
    }
    ::testing::AssertionResult setUpFails(OfflineSetupScreen *screen)
    {
        QPointer<OfflineSetupScreen> alive(screen);
        return eventually(
            [&] { return alive && alive->controller()->phase() == OfflineSetupController::Phase::failed; },
            "the set-up to fail", std::chrono::seconds(60));
    }
    std::optional<OfflineOwnerRecord> storedOwner()
    {
        OfflineOwnerStore store;
        return runTask(store.read());
    }
    qint64 localRowsOfOwner()
    {
        auto db = runTask(LocalDatabase::open());
        qint64 total = 0;
        for (const auto &table : CloudDataImporter::tables()) {
            total += db->queryValue(
                           QStringLiteral("select count(*) from %1 where owner_id = ?").arg(QLatin1String(table.local)),
                           {ownerId})
                         .integer()
                         .value_or(0);
        }
        return total;
    }
    // A restart must come up on the sign-in screen in online mode.
    void expectOnlineAfterRestart()
    {
        restart();
        EXPECT_FALSE(storedOwner());
        EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::online);
    }
};

TEST_F(OfflineSetupEndToEndTest, TheOwnerSetsThePcUpAndTheNextStartRunsOfflineWithTheLabsRecords)
{
    launch();
    OfflineSetupScreen *screen = submitSetUp(QString::fromStdString(user.password));
    ASSERT_TRUE(screen);
    // The lab has a doctor whose signature picture is gone: the set-up says so before going on.
    ASSERT_TRUE(notesShown(screen));
    EXPECT_EQ(screen->controller()->warnings(),
        QStringList {QStringLiteral("Could not download a signature image (%1). You can upload it again.")
                         .arg(QString::fromStdString(lab.unsignedDoctor))});
    click(screen->continueButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
    const std::optional<OfflineOwnerRecord> owner = storedOwner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->ownerId, ownerId);
    // Enrolled while the owner was still signed in; the online session has ended since.
    EXPECT_TRUE(runTask(container->read(syncServiceProvider)->credentials().read()).has_value());
    EXPECT_FALSE(container->read(supabaseClientProvider)->currentUser().has_value());

    restart();
    ASSERT_EQ(topName(), QStringLiteral("dashboardScreen"));
    EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
    const QList<Patient> patients = runTask(container->read(patientRepositoryProvider)->getPatients());
    EXPECT_EQ(patients.size(), lab.patients);
    CreatePatientRequest next;
    next.fullName = QStringLiteral("Walk-in Patient");
    next.age = 33;
    next.gender = QStringLiteral("Male");
    const Patient added = runTask(container->read(patientRepositoryProvider)->addPatient(next));
    EXPECT_EQ(added.patientNumber, lab.patients + 1);
}

TEST_F(OfflineSetupEndToEndTest, AFailedSetUpStoresNoOwnerAndTheNextStartIsOnline)
{
    launch();
    // Wrong password: the sign-in's sentence, nothing stored.
    OfflineSetupScreen *screen = submitSetUp(QStringLiteral("not-the-password"));
    ASSERT_TRUE(setUpFails(screen));
    EXPECT_FALSE(screen->errorBanner()->message().value_or(QString()).isEmpty());
    EXPECT_FALSE(storedOwner());

    // The import's writing fails (a disk that refuses one table): nothing of this owner is kept.
    {
        auto db = runTask(LocalDatabase::open());
        db->execute(QStringLiteral("create trigger refuse_invoices before insert on local_invoices "
                                   "begin select raise(abort, 'disk trouble'); end"));
    }
    type(screen->passwordField(), QString::fromStdString(user.password));
    click(screen->setUpButton());
    ASSERT_TRUE(setUpFails(screen));
    EXPECT_EQ(screen->errorBanner()->message(),
        QStringLiteral("Unable to download your existing data right now. Please check your internet connection and "
                       "try again. Nothing was changed on this device."));
    EXPECT_FALSE(storedOwner());
    EXPECT_EQ(localRowsOfOwner(), 0);
    runTask(LocalDatabase::open())->execute(QStringLiteral("drop trigger refuse_invoices"));

    // The lab profile cannot be read: its sentence, nothing stored.
    backend->adminQuery("delete from public.labs where owner_id = $1 returning *", {user.id});
    click(screen->setUpButton());
    ASSERT_TRUE(setUpFails(screen));
    EXPECT_FALSE(screen->errorBanner()->message().value_or(QString()).isEmpty());
    EXPECT_FALSE(storedOwner());

    expectOnlineAfterRestart();
}

TEST_F(OfflineSetupEndToEndTest, AMissingLogoLeavesAWarningAndTheSetUpGoesOn)
{
    backend->adminQuery("update public.labs set logo_path = $2 where owner_id = $1", {user.id, user.id + "/gone.png"});
    launch();
    OfflineSetupScreen *screen = submitSetUp(QString::fromStdString(user.password));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(notesShown(screen));
    const QStringList warnings = screen->controller()->warnings();
    EXPECT_TRUE(warnings.contains(QString::fromUtf8(OfflineSetupService::kLogoWarning)));
    EXPECT_TRUE(warnings.contains(QStringLiteral("Could not download a signature image (%1). You can upload it again.")
                                      .arg(QString::fromStdString(lab.unsignedDoctor))));
    EXPECT_TRUE(storedOwner());
    click(screen->continueButton());
    EXPECT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
}

} // namespace

#endif

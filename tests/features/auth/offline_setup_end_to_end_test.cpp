// Setting a PC up for offline mode through the real screen against quorvel-backend, then
// restarting the program on the same PC: the lab's records are there offline and numbering goes
// on after the highest imported one. Every failure leaves the PC starting online.

#ifdef QUORVEL_WITH_BACKEND

#include "offline_client_run_fixture.h"
#include "support/images.h"
#include "support/lab_seed.h"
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
#include "core/sync/sync_status.h"
#include "core/widgets/app_button.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/search_field.h"
#include "features/auth/data/offline_setup_service.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/offline_setup_screen.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/dashboard/presentation/dashboard_home_content.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/patients/presentation/patients_table.h"
#include "features/reports/presentation/reports_screen.h"
#include "features/reports/presentation/reports_table.h"
#include "features/stock/presentation/stock_screen.h"
#include "features/stock/presentation/stock_table.h"

#include "core/widgets/app_dropdown.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/summary_card.h"

#include <QFile>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class OfflineSetupEndToEndTest : public OfflineClientRunTest
{
protected:
    void SetUp() override
    {
        OfflineClientRunTest::SetUp();
        lab = seedLabWithBranding();
    }

    ::testing::AssertionResult setUpFails(OfflineSetupScreen *screen)
    {
        QPointer<OfflineSetupScreen> alive(screen);
        return eventually(
            [&] { return alive && alive->controller()->phase() == OfflineSetupController::Phase::failed; },
            "the set-up to fail", std::chrono::seconds(60));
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

    // Opens a section from the dashboard's sidebar and waits for its screen to show `content`.
    template<typename Screen>
    Screen *openSection(DashboardSection section, typename Screen::Content content)
    {
        auto *dashboard = topAs<DashboardScreen>();
        EXPECT_TRUE(dashboard);
        if (!dashboard)
            return nullptr;
        click(dashboard->sidebar()->tileFor(section));
        Screen *screen = nullptr;
        const std::string what = "the section " + dashboardSectionName(section).toStdString();
        EXPECT_TRUE(eventually(
            [&] {
                screen = dashboard->content() ? qobject_cast<Screen *>(dashboard->content()->screen()) : nullptr;
                return screen && screen->content() == content;
            },
            what.c_str()));
        return screen;
    }
    // The dashboard home's counters by their labels, once the patients have loaded into them.
    QMap<QString, QString> homeCounters(const QString &totalPatients)
    {
        QMap<QString, QString> shown;
        auto *dashboard = topAs<DashboardScreen>();
        EXPECT_TRUE(eventually(
            [&] {
                auto *home = dashboard && dashboard->content()
                    ? qobject_cast<DashboardHomeContent *>(dashboard->content()->screen())
                    : nullptr;
                if (!home || !home->body())
                    return false;
                shown.clear();
                for (const SummaryCard *card : home->body()->cardsRow()->cards())
                    shown.insert(card->label(), card->value());
                return shown.value(QStringLiteral("Total Patients")) == totalPatients;
            },
            "the home's counters"));
        return shown;
    }
    static QStringList column(const QAbstractItemModel &model, int column)
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.index(row, column).data().toString();
        return texts;
    }
    // "PT-00001" ... for the numbers first to last.
    static QStringList displayIds(const char *prefix, int first, int last)
    {
        QStringList ids;
        for (int n = first; n <= last; ++n)
            ids << QString::fromLatin1(prefix) + QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0'));
        return ids;
    }
    static QStringList sorted(QStringList texts)
    {
        texts.sort();
        return texts;
    }

    // Registers a patient for one test through the patients screen's form, as the front desk does.
    void registerPatient(PatientsScreen *screen, const QString &name, const QString &test)
    {
        click(screen->addButton());
        PatientFormDialog *form = nullptr;
        ASSERT_TRUE(eventually(
            [&] {
                // The form's class has no meta-object of its own: found by its real type.
                form = nullptr;
                for (QObject *card : app->findChildren<DialogCard *>()) {
                    if (auto *found = dynamic_cast<PatientFormDialog *>(card))
                        form = found;
                }
                return form && form->isVisible() && form->paymentInitialized();
            },
            "the patient form"));
        type(form->nameField(), name);
        type(form->ageField(), QStringLiteral("41"));
        form->genderField()->setCurrentIndex(0);
        {
            PreAnsweredDialogs sheets({QVariant(QStringList {test})});
            runTask(form->testsField()->openPicker());
        }
        saveScreen(QStringLiteral("patient-form"));
        click(form->saveButton());
        QPointer<PatientFormDialog> open(form);
        ASSERT_TRUE(eventually([&] { return !open || !open->isVisible(); }, "the form to close"));
    }

    SeededLab lab;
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

    // The next start reads only this PC: every screen shows the imported records as drawn.
    restart();
    ASSERT_EQ(topName(), QStringLiteral("dashboardScreen"));
    EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
    EXPECT_EQ(homeCounters(QString::number(lab.patients)).value(QStringLiteral("Total Patients")),
        QString::number(lab.patients));
    saveScreen(QStringLiteral("1-dashboard"));

    auto *patients = openSection<PatientsScreen>(DashboardSection::patients, PatientsScreen::Content::list);
    ASSERT_TRUE(patients);
    const PatientsModel &patientRows = *patients->table()->model();
    // The list's first page (the rest is read as it is scrolled), and a patient deep in it searched for.
    EXPECT_EQ(sorted(column(patientRows, PatientsModel::idColumn)),
        displayIds("PT-", lab.patients - PatientsController::kPageSize + 1, lab.patients));
    EXPECT_EQ(column(patientRows, PatientsModel::doctorColumn).value(0), QString::fromStdString(lab.signedDoctor));
    saveScreen(QStringLiteral("2-patients"));
    patients->searchField()->setQuery(QStringLiteral("Patient 1234"));
    EXPECT_TRUE(eventually(
        [&] { return column(patientRows, PatientsModel::nameColumn).contains(QStringLiteral("Patient 1234")); },
        "the search for a patient deep in the list"));
    patients->searchField()->setQuery(QString());

    auto *reports = openSection<ReportsScreen>(DashboardSection::reports, ReportsScreen::Content::list);
    ASSERT_TRUE(reports);
    EXPECT_EQ(
        sorted(column(*reports->table()->model(), ReportGroupsModel::idColumn)), displayIds("PT-", 1, lab.reports));
    EXPECT_EQ(
        column(*reports->table()->model(), ReportGroupsModel::statusColumn).value(0), QStringLiteral("Completed"));
    EXPECT_EQ(
        column(*reports->table()->model(), ReportGroupsModel::technicianColumn).value(0), QStringLiteral("Kiran Das"));
    saveScreen(QStringLiteral("3-reports"));

    auto *billing = openSection<BillingScreen>(DashboardSection::billing, BillingScreen::Content::list);
    ASSERT_TRUE(billing);
    EXPECT_EQ(sorted(column(*billing->cardList()->cardsModel(), 0)), displayIds("INV-", 1, lab.invoices));
    saveScreen(QStringLiteral("4-billing"));

    auto *stock = openSection<StockScreen>(DashboardSection::stock, StockScreen::Content::list);
    ASSERT_TRUE(stock);
    EXPECT_EQ(column(*stock->table()->model(), StockItemsModel::itemNameColumn), QStringList {"EDTA tubes"});
    EXPECT_EQ(column(*stock->table()->model(), StockItemsModel::quantityColumn), QStringList {"40 pcs"});
    saveScreen(QStringLiteral("5-stock"));

    // A patient registered now takes the number after the highest imported one, and so does the
    // invoice billed for its test.
    patients = openSection<PatientsScreen>(DashboardSection::patients, PatientsScreen::Content::list);
    ASSERT_TRUE(patients);
    ASSERT_NO_FATAL_FAILURE(registerPatient(patients, QStringLiteral("Walk-in Patient"), "Complete Blood Count"));
    const QString nextPatient = displayIds("PT-", lab.patients + 1, lab.patients + 1).front();
    ASSERT_TRUE(
        eventually([&] { return column(*patients->table()->model(), PatientsModel::idColumn).contains(nextPatient); },
            "the new patient in the list"));
    const int row = int(column(*patients->table()->model(), PatientsModel::idColumn).indexOf(nextPatient));
    EXPECT_EQ(patients->table()->model()->index(row, PatientsModel::nameColumn).data().toString(),
        QStringLiteral("Walk-in Patient"));
    saveScreen(QStringLiteral("6-patients-after-registering"));

    billing = openSection<BillingScreen>(DashboardSection::billing, BillingScreen::Content::list);
    ASSERT_TRUE(billing);
    EXPECT_EQ(sorted(column(*billing->cardList()->cardsModel(), 0)), displayIds("INV-", 1, lab.invoices + 1));
    saveScreen(QStringLiteral("7-billing-after-registering"));

    click(topAs<DashboardScreen>()->sidebar()->tileFor(DashboardSection::dashboard));
    EXPECT_EQ(homeCounters(QString::number(lab.patients + 1)).value(QStringLiteral("Total Patients")),
        QString::number(lab.patients + 1));
    saveScreen(QStringLiteral("8-dashboard-after-registering"));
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

TEST_F(OfflineSetupEndToEndTest, AnImportCutOffAtAnyPageKeepsNothingAndTheNextStartIsOnline)
{
    // The pages the import reads, by table and first row: the very first, one in the middle of a
    // table that spans several, and the last table's.
    const struct
    {
        const char *page;
        const char *path;
        int offset;
    } cuts[] = {
        {"the doctors' first page", "/rest/v1/doctors", 0},
        {"the patients' second page", "/rest/v1/patients", CloudDataImporter::kPageSize},
        {"the audit log's first page", "/rest/v1/audit_logs", 0},
    };
    launch();
    OfflineSetupScreen *screen = nullptr;
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.page);
        const QString path = QString::fromLatin1(cut.path);
        const QString offset = QString::number(cut.offset);
        auto reached = std::make_shared<int>(0);
        network->cutWhen([reached, path, offset](const HttpRequest &request) {
            const bool hit = request.method == "GET" && request.url.path() == path
                && queryValue(request.url, QStringLiteral("offset")) == offset;
            *reached += hit ? 1 : 0;
            return hit;
        });
        if (!screen) {
            screen = submitSetUp(QString::fromStdString(user.password));
            ASSERT_TRUE(screen);
        } else {
            click(screen->setUpButton());
        }
        ASSERT_TRUE(setUpFails(screen));
        EXPECT_EQ(*reached, 1);
        EXPECT_EQ(screen->errorBanner()->message(),
            QStringLiteral("Unable to download your existing data right now. Please check your internet connection "
                           "and try again. Nothing was changed on this device."));
        EXPECT_FALSE(storedOwner());
        EXPECT_EQ(localRowsOfOwner(), 0);
    }
    network->cutWhen({});
    saveScreen(QStringLiteral("import-cut-off"));
    expectOnlineAfterRestart();
}

// A desktop with a session bus but no keyring: the secure store reads nothing and keeps nothing. The
// set-up still finishes, says plainly that sync cannot run on this PC and why, and asks the server
// for no token it could not keep; the sync card says the same from the start.
TEST_F(OfflineSetupEndToEndTest, WithoutASecureStoreTheSetUpFinishesAndSaysSyncCannotRunHere)
{
    secureStore->failWrites = true;
    launch();
    OfflineSetupScreen *screen = submitSetUp(QString::fromStdString(user.password));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(notesShown(screen));
    EXPECT_TRUE(screen->controller()->warnings().contains(SyncService::noSecureStoreMessage()))
        << screen->controller()->warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(network->count("POST", "/functions/v1/offline-sync"), 0);
    saveScreen(QStringLiteral("no-secure-store"));
    click(screen->continueButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    EXPECT_TRUE(storedOwner());
    EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
    const SyncStatus status = runTask(readSyncStatus());
    EXPECT_EQ(status.lastMessage, std::optional<QString>(SyncService::noSecureStoreMessage()));
    EXPECT_EQ(status.pausedReason, std::optional<QString>(QString::fromLatin1(kSyncNoSecureStore)));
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

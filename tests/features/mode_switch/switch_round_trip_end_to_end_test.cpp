// A lab's PC goes offline, works offline, and is switched to online through the banner and the
// dialog against quorvel-backend; the program then starts again on the same PC as it would, the
// owner signs in online and the records made offline are on the patients, reports and billing
// screens. Pictures of each screen go into the test's output folder.

#ifdef QUORVEL_WITH_BACKEND

#include "features/auth/offline_client_run_fixture.h"

#include "core/auth/data_mode.h"
#include "core/sync/mode_switch_lock.h"
#include "core/sync/sync_service.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/mode_switch/presentation/mode_switch_controller.h"
#include "features/mode_switch/presentation/mode_switch_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/reports/presentation/reports_providers.h"

#include <QAbstractItemView>
#include <QDir>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class SwitchRoundTripTest : public OfflineClientRunTest
{
protected:
    // Every text a screen shows: its labels and the cells of its lists.
    static QStringList shownTexts(const QWidget *root)
    {
        QStringList texts = textsIn(root);
        for (const QAbstractItemView *view : root->findChildren<QAbstractItemView *>()) {
            const QAbstractItemModel *model = view->model();
            if (!view->isVisibleTo(root) || !model)
                continue;
            for (int row = 0; row < model->rowCount(); ++row) {
                for (int column = 0; column < model->columnCount(); ++column)
                    texts << model->index(row, column).data(Qt::DisplayRole).toString();
            }
        }
        return texts;
    }

    ::testing::AssertionResult sectionShows(DashboardSection section, const QStringList &wanted)
    {
        auto *dashboard = topAs<DashboardScreen>();
        if (!dashboard)
            return ::testing::AssertionFailure() << "no dashboard on top: " << topName().toStdString();
        dashboard->selectSection(section);
        return eventually(
            [&] {
                const QString shown = shownTexts(dashboard).join(QLatin1Char('\n'));
                return std::all_of(
                    wanted.begin(), wanted.end(), [&](const QString &text) { return shown.contains(text); });
            },
            "the section to show the records made offline", std::chrono::seconds(30));
    }

    // The picture of the window as it stands, into this test's output folder.
    void picture(const QString &name)
    {
        const QString folder
            = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("test-output/switch_round_trip"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Layouts settle through posted events, some of which post more.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(app->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG"))
            << name.toStdString();
    }
};

} // namespace

TEST_F(SwitchRoundTripTest, RecordsMadeOfflineAreOnTheScreensAfterTheSwitchAndARestart)
{
    launch();
    OfflineSetupScreen *setUp = submitSetUp(QString::fromStdString(user.password));
    ASSERT_TRUE(setUp);
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    restart();
    ASSERT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);

    // A day's work offline: a patient, the results of a test, an invoice with a payment.
    CreatePatientRequest request;
    request.fullName = QStringLiteral("Nadia Offline");
    request.age = 37;
    request.gender = QStringLiteral("Female");
    request.selectedTests = {QStringLiteral("Lipid Profile")};
    const Patient patient = runTask(container->read(patientRepositoryProvider)->addPatient(request));
    ResultEntrySubmission results;
    results.patientId = patient.id;
    results.testName = QStringLiteral("Lipid Profile");
    results.results = {ReportParameterResult {
        QStringLiteral("Cholesterol"), QStringLiteral("mg/dL"), QStringLiteral("0-200"), QStringLiteral("187")}};
    runTask(container->read(reportRepositoryProvider)->submitResultEntry(results));
    const auto billing = container->read(billingRepositoryProvider);
    const Invoice invoice = runTask(
        billing->syncPatientBilling(patient.id, {InvoiceItemInput {QStringLiteral("Lipid Profile"), 950}}, false));
    runTask(billing->addPayment(invoice.id, 400, QStringLiteral("Cash"), std::nullopt));

    // Quorvel sets the lab to online; the next sync brings the word and the banner shows.
    ASSERT_NO_FATAL_FAILURE(directOnline());
    ASSERT_NO_FATAL_FAILURE(openSwitchDialog(QStringLiteral("1-offline-home-with-banner")));
    ASSERT_TRUE(clickInDialog(QStringLiteral("Switch to Online")));
    ASSERT_TRUE(clickInDialog(QStringLiteral("Continue to sign in"), QStringLiteral("2-switch-done")))
        << container->read(modeSwitchControllerProvider)->state().message.toStdString();

    // The sign-in screen, and nothing behind it.
    ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"));
    EXPECT_EQ(authScreen()->loginForm()->emailField()->text(), QString::fromStdString(user.email));
    picture(QStringLiteral("3-sign-in-after-the-switch"));
    EXPECT_EQ(navigator()->depth(), 1);
    EXPECT_FALSE(storedOwner());
    // The running program finishes the switch once the sign-in screen is drawn.
    ASSERT_TRUE(eventually(
        [&] { return container->read(activeDataModeProvider)->mode() == DataMode::online && !ModeSwitchLock::held; },
        "the running program to be in online mode"));

    // The program starts again on this PC: online, and the owner signs in.
    restart();
    EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::online);
    signIn(QString::fromStdString(user.email), QString::fromStdString(user.password), false);
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));

    EXPECT_TRUE(sectionShows(DashboardSection::patients, {QStringLiteral("Nadia Offline")}));
    picture(QStringLiteral("4-online-patients"));
    EXPECT_TRUE(
        sectionShows(DashboardSection::reports, {QStringLiteral("Nadia Offline"), QStringLiteral("Lipid Profile")}));
    picture(QStringLiteral("5-online-reports"));
    // The invoice cards are drawn: their model holds what they show.
    auto *dashboard = topAs<DashboardScreen>();
    ASSERT_TRUE(dashboard);
    dashboard->selectSection(DashboardSection::billing);
    ASSERT_TRUE(eventually(
        [&] {
            const auto *cards = dashboard->findChild<InvoiceCardsModel *>();
            return cards && cards->invoices().size() == 1;
        },
        "the invoice made offline"));
    const Invoice shown = dashboard->findChild<InvoiceCardsModel *>()->invoices().value(0);
    EXPECT_EQ(shown.patientName, QStringLiteral("Nadia Offline"));
    EXPECT_EQ(shown.totalAmount(), 950);
    EXPECT_EQ(shown.paidAmount(), 400);
    EXPECT_EQ(invoiceDueText(shown), QStringLiteral("Due 550"));
    picture(QStringLiteral("6-online-billing"));
}

#endif

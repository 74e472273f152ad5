// The operator's console of the running client against a real quorvel-backend, through the real
// widgets: an operator signs in, finds the labs, switches one lab's SMS off, and that lab can no
// longer send SMS. A lab account is refused the operator's procedures by the server itself.

#ifdef QUORVEL_WITH_BACKEND

#include "features/auth/client_run_fixture.h"
#include "support/test_backend.h"

#include "core/widgets/app_button.h"
#include "core/widgets/app_switch.h"
#include "features/admin/data/admin_remote_data_source.h"
#include "features/admin/presentation/admin_dashboard_screen.h"
#include "features/admin/presentation/admin_lab_detail_screen.h"
#include "features/admin/presentation/admin_widgets.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"

using namespace quorvel;
using namespace quorvel::test;
using quorvel::backend::testing::TestUser;

namespace {

class AdminEndToEndTest : public ClientRunTest
{
protected:
    AdminDashboardScreen *consoleOnTop()
    {
        QWidget *screen = top();
        return screen ? screen->findChild<AdminDashboardScreen *>() : nullptr;
    }

    // The row of the console's table that shows the lab, or -1.
    static int rowOf(LabsTable *labs, const QString &labName)
    {
        if (!labs || !labs->table())
            return -1;
        AdminTableModel *model = labs->table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->cell(model->index(row, 0)).lines.value(0) == labName)
                return row;
        }
        return -1;
    }

    Json sendSmsAs(const TestUser &user)
    {
        auto client = signedInClient(*backend, user);
        const FunctionsClient functions = client->functions();
        const FunctionResponse answer = runTask(functions.invoke(
            QStringLiteral("send-sms"), Json {{"to", "+15550123"}, {"message", "Your report is ready"}}));
        return answer.data;
    }
};

// Notes every part of the lab's dashboard (its sidebar, a section's content) that comes into view.
class LabDashboardSeen : public QObject
{
public:
    LabDashboardSeen() { qApp->installEventFilter(this); }
    ~LabDashboardSeen() override { qApp->removeEventFilter(this); }

    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (dynamic_cast<DashboardSidebar *>(watched))
                seen << QStringLiteral("the sidebar");
            else if (dynamic_cast<DashboardContent *>(watched))
                seen << QStringLiteral("a section");
        }
        return false;
    }
};

} // namespace

TEST_F(AdminEndToEndTest, AnOperatorTurnsALabsSmsOffAndTheLabCanNoLongerSendSms)
{
    const TestUser harbor = backend->createUser("Harbor Console Lab");
    const TestUser quay = backend->createUser("Quay Console Lab");
    ASSERT_EQ(sendSmsAs(harbor)["success"], true) << "SMS is on for a new lab";

    ASSERT_NO_FATAL_FAILURE(launch());
    const TestUser &operatorAccount = backend->operatorUser();
    ASSERT_NO_FATAL_FAILURE(signIn(QString::fromStdString(operatorAccount.email),
        QString::fromStdString(operatorAccount.password), /*rememberMe=*/false));
    ASSERT_TRUE(eventually([&] { return consoleOnTop() != nullptr; }, "the operator console"));
    AdminDashboardScreen *console = consoleOnTop();
    ASSERT_TRUE(eventually(
        [&] { return console->content() == AdminDashboardScreen::Content::labs; }, "the labs of the console"));
    const int harborRow = rowOf(console->labsTable(), QStringLiteral("Harbor Console Lab"));
    ASSERT_GE(harborRow, 0);
    ASSERT_GE(rowOf(console->labsTable(), QStringLiteral("Quay Console Lab")), 0);

    // "Manage" on the lab's row opens its page.
    RegistryTable *view = console->labsTable()->table()->view();
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(harborRow, 3)).center());
    ASSERT_TRUE(waitForTop(QStringLiteral("AdminLabDetailScreen")));
    auto *detail = topAs<AdminLabDetailScreen>();
    ASSERT_TRUE(eventually([&] { return detail->content() == AdminLabDetailScreen::Content::form; }, "the lab"));
    AdminLabManagementForm *form = detail->form();
    ASSERT_TRUE(form->smsSwitch()->isOn());

    click(form->smsSwitch());
    ASSERT_TRUE(
        eventually([&] { return form->smsSentence() == QStringLiteral("SMS is currently disabled for this lab."); },
            "the SMS change"));
    EXPECT_FALSE(form->smsSwitch()->isOn());
    EXPECT_EQ(backend->adminQuery(
                  "select sms_enabled::text as on from public.labs where owner_id = $1::uuid", {harbor.id})[0]["on"],
        "false");

    // The lab's own session is refused from now on; the other lab is untouched.
    const Json refused = sendSmsAs(harbor);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["error"], "SMS sending is turned off for this lab. Please contact Quorvel support.");
    EXPECT_EQ(backend->recordedMessages(harbor.id).size(), 1u);
    EXPECT_EQ(sendSmsAs(quay)["success"], true);

    // Back on the console the row shows SMS off.
    navigator()->pop();
    ASSERT_TRUE(eventually(
        [&] {
            LabsTable *labs = console->labsTable();
            const int row = rowOf(labs, QStringLiteral("Harbor Console Lab"));
            return row >= 0
                && labs->table()->model()->cell(labs->table()->model()->index(row, 2)).icon == QStringLiteral("cancel");
        },
        "the console's refreshed list"));
}

// "Logout" on the console: the session ends on this PC, the sign-in screen is the only page, and
// nothing of the lab's dashboard shows on the way, whether the server was told or its call failed.
// The sign-in screen it leaves signs the operator in again.
TEST_F(AdminEndToEndTest, LogoutEndsOnTheSignInScreenAloneWhetherOrNotTheServerWasTold)
{
    const TestUser &operatorAccount = backend->operatorUser();
    const QString email = QString::fromStdString(operatorAccount.email);
    const QString password = QString::fromStdString(operatorAccount.password);
    for (const bool callFails : {false, true}) {
        SCOPED_TRACE(callFails ? "the logout's call fails" : "the logout's call succeeds");
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_NO_FATAL_FAILURE(signIn(email, password, /*rememberMe=*/false));
        ASSERT_TRUE(eventually([&] { return consoleOnTop() != nullptr; }, "the operator console"));
        AdminDashboardScreen *console = consoleOnTop();
        ASSERT_TRUE(eventually(
            [&] { return console->content() == AdminDashboardScreen::Content::labs; }, "the labs of the console"));
        if (callFails)
            network->cutWhen([](const HttpRequest &request) { return request.url.path().endsWith("/logout"); });

        LabDashboardSeen labDashboard;
        const QString label = QString::fromLatin1(callFails ? "logout-call-failing" : "logout");
        click(console->logoutButton());
        saveScreen(label + QStringLiteral("-1-at-the-click"));
        ASSERT_TRUE(eventually(
            [&] { return network->count("POST", "/auth/v1/logout") == 1 && network->idle(); }, "the logout's call"));
        ASSERT_TRUE(waitForTop(QStringLiteral("authScreen")));
        // Whatever the session's end set off (the operator check asked again) has settled.
        ASSERT_TRUE(eventually([&] { return network->idle(); }, "the requests in flight"));
        EXPECT_EQ(topName(), QStringLiteral("authScreen"));
        EXPECT_EQ(navigator()->depth(), 1) << "the sign-in screen is the only page";
        EXPECT_TRUE(labDashboard.seen.isEmpty())
            << "the lab's dashboard on the way: " << labDashboard.seen.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(floating(), QString());
        saveScreen(label + QStringLiteral("-2-settled"));

        network->cutWhen({});
        ASSERT_NO_FATAL_FAILURE(signIn(email, password, /*rememberMe=*/false));
        EXPECT_TRUE(eventually([&] { return consoleOnTop() != nullptr; }, "the operator console again"));
        quit();
    }
}

TEST_F(AdminEndToEndTest, TheServerRefusesTheOperatorsProceduresToALabAccount)
{
    const TestUser lab = backend->createUser("Curious Lab");
    const TestUser other = backend->createUser("Other Lab");
    AdminRepositoryImpl repository(std::make_shared<AdminRemoteDataSource>(signedInClient(*backend, lab)));

    EXPECT_FALSE(runTask(repository.isCurrentUserAdmin()));
    EXPECT_THROW(runTask(repository.listLabs()), AdminFailure);
    EXPECT_THROW(runTask(repository.getLabAuditLogs(QString::fromStdString(other.id))), AdminFailure);
    EXPECT_THROW(runTask(repository.getLabNotifications(QString::fromStdString(other.id))), AdminFailure);
    EXPECT_THROW(runTask(repository.setSmsEnabled(false, QString::fromStdString(other.id))), AdminFailure);
    EXPECT_EQ(backend->adminQuery(
                  "select sms_enabled::text as on from public.labs where owner_id = $1::uuid", {other.id})[0]["on"],
        "true");

    // Below the repository: the answer is the server's permission error and carries no rows.
    auto client = signedInClient(*backend, lab);
    const PostgrestQuery query = client->rpc(QStringLiteral("admin_list_labs"));
    try {
        runTask(query.execute());
        ADD_FAILURE() << "admin_list_labs answered a lab account";
    } catch (const PostgrestError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("42501"));
    }
}

#endif

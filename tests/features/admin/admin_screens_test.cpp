// The operator's console, lab detail and audit log pages through their widgets, over a faked
// set of operator procedures.

#include "features/dashboard/dashboard_test_fixture.h"

#include "core/widgets/app_button.h"
#include "core/widgets/app_switch.h"
#include "features/admin/presentation/admin_audit_log_screen.h"
#include "features/admin/presentation/admin_dashboard_screen.h"
#include "features/admin/presentation/admin_lab_detail_screen.h"
#include "features/admin/presentation/admin_widgets.h"

#include <QLabel>
#include <QTest>

namespace quorvel::test {
namespace admin_screens_test {
namespace {

// Presses the widget at its centre. A failed ASSERT_NE here returns only from this helper, so the
// calling test goes on.
void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
}

// A press on "Manage" in a row of the drawn table.
void clickManage(LabsTable *labs, int row)
{
    // As with click, a failed assertion returns from this helper only.
    ASSERT_NE(labs, nullptr);
    ASSERT_NE(labs->table(), nullptr);
    RegistryTable *view = labs->table()->view();
    // Column 3 holds the Manage control. visualRect is in viewport coordinates, so the click is
    // sent to the viewport at the cell's centre.
    const QRect cell = view->visualRect(view->model()->index(row, 3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
}

// Column 2 is the SMS column. Its icon is "check_circle" for an enabled lab and "cancel" for a
// disabled one, as the tests below expect.
QString smsIconOf(LabsTable *labs, int row)
{
    AdminTableModel *model = labs->table()->model();
    return model->cell(model->index(row, 2)).icon;
}

// Fills the fake with two labs: Harbor Lab (o1) with SMS off and Quay Lab (o2) with SMS on.
class AdminScreensTest : public DashboardTest
{
protected:
    void SetUp() override
    {
        DashboardTest::SetUp();
        admin->pending.setValue(true);
        admin->labs = {labRow("o1", "Harbor Lab", false), labRow("o2", "Quay Lab", true)};
    }

    // Waits for the dashboard to show the admin console, then finds its screen. It uses EXPECT
    // rather than ASSERT, so it may return null and callers check the result.
    AdminDashboardScreen *console(DashboardWindow &window)
    {
        EXPECT_TRUE(processEventsUntil([&] { return window.dashboard->isShowingAdminConsole(); }));
        return window.dashboard->findChild<AdminDashboardScreen *>();
    }

    // Waits until the navigator's top screen is of the given type. The cast is repeated after the
    // wait, so the result is null if the wait ran out.
    template<typename Screen>
    Screen *topOf(DashboardWindow &window)
    {
        processEventsUntil([&] { return qobject_cast<Screen *>(window.host.navigator()->topScreen()); });
        return qobject_cast<Screen *>(window.host.navigator()->topScreen());
    }
};

TEST_F(AdminScreensTest, AnSmsChangeOnTheDetailPageRefreshesTheConsolesList)
{
    DashboardWindow window(container);
    // The console, the detail page and the return trip share one window, so the console screen
    // pointer stays valid after the pop.
    AdminDashboardScreen *screen = console(window);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == AdminDashboardScreen::Content::labs; }));
    EXPECT_EQ(smsIconOf(screen->labsTable(), 0), QStringLiteral("cancel"));
    EXPECT_EQ(smsIconOf(screen->labsTable(), 1), QStringLiteral("check_circle"));
    // labCalls counts list reads. It is taken here so a later refetch can be proven.
    const int listedBefore = admin->labCalls;

    // Row 0 is Harbor Lab (o1), with SMS off.
    clickManage(screen->labsTable(), 0);
    auto *detail = topOf<AdminLabDetailScreen>(window);
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return detail->content() == AdminLabDetailScreen::Content::form; }));
    EXPECT_EQ(detail->title(), QStringLiteral("Harbor Lab"));
    AdminLabManagementForm *form = detail->form();
    EXPECT_EQ(form->smsSentence(), QStringLiteral("SMS is currently disabled for this lab."));

    // Waiting for the switch to be enabled again waits out the change before the results are
    // checked.
    click(form->smsSwitch());
    ASSERT_TRUE(processEventsUntil([&] { return form->smsSwitch()->isEnabled(); }));
    // The fake records each change as "owner=on" or "owner=off".
    EXPECT_EQ(admin->smsChanges, QStringList {QStringLiteral("o1=on")});
    EXPECT_EQ(form->smsSentence(), QStringLiteral("SMS is currently enabled for this lab."));
    EXPECT_TRUE(form->smsSwitch()->isOn());

    // Back on the console the list was fetched again and shows the change.
    window.host.navigator()->pop();
    // Requires more than one further list read since the count was taken. For example, a count of
    // 1 needs labCalls to reach 3.
    ASSERT_TRUE(processEventsUntil([&] {
        return screen->content() == AdminDashboardScreen::Content::labs && admin->labCalls > listedBefore + 1;
    }));
    EXPECT_EQ(smsIconOf(screen->labsTable(), 0), QStringLiteral("check_circle"));
}

TEST_F(AdminScreensTest, AFailedSmsChangeLeavesTheSwitchAndSaysSo)
{
    admin->failSms = true;
    DashboardWindow window(container);
    console(window);
    // Only the owner id is given. The switch state must come from the lab data the fake holds for
    // o2, which has SMS on.
    window.host.navigator()->push(new AdminLabDetailScreen(container, AdminLabSummary {QStringLiteral("o2")}));
    auto *detail = topOf<AdminLabDetailScreen>(window);
    ASSERT_TRUE(processEventsUntil([&] { return detail->content() == AdminLabDetailScreen::Content::form; }));
    AdminLabManagementForm *form = detail->form();
    ASSERT_TRUE(form->smsSwitch()->isOn());

    click(form->smsSwitch());
    // A failed change is reported through the window's message.
    ASSERT_TRUE(processEventsUntil([&] { return !window.message().isEmpty(); }));
    EXPECT_EQ(window.message(), QStringLiteral("Unable to update SMS settings right now. Please try again."));
    // After the failure, the switch and the sentence still show the state from before the click.
    EXPECT_TRUE(form->smsSwitch()->isOn());
    EXPECT_EQ(form->smsSentence(), QStringLiteral("SMS is currently enabled for this lab."));
}

// Starts with no labs and a failing list, so the first load shows the error state.
TEST_F(AdminScreensTest, TheConsolesStatesEmptyFailedAndTryAgain)
{
    admin->labs.clear();
    admin->failLabs = true;
    DashboardWindow window(container);
    AdminDashboardScreen *screen = console(window);
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == AdminDashboardScreen::Content::error; }));
    EXPECT_EQ(screen->errorText(), QStringLiteral("Unable to load labs right now. Please try again."));

    // The failure is cleared before the retry, so the retry succeeds and gives the empty list.
    admin->failLabs = false;
    auto *failure = screen->findChild<CenteredFailure *>();
    ASSERT_NE(failure, nullptr);
    click(failure->retryButton());
    ASSERT_TRUE(processEventsUntil([&] { return screen->content() == AdminDashboardScreen::Content::labs; }));
    // With no labs, no table is built, and only the empty-state label is shown.
    EXPECT_EQ(screen->labsTable()->table(), nullptr);
    auto *none = screen->labsTable()->findChild<QLabel *>();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No labs registered yet."));
    // Refresh and logout stay visible in the empty state.
    EXPECT_TRUE(screen->refreshButton()->isVisible());
    EXPECT_TRUE(screen->logoutButton()->isVisible());
}

TEST_F(AdminScreensTest, ALogoutThatFailsStillEndsOnTheSignInScreen)
{
    // Logout throws, but the user must still land on the sign-in screen.
    auth->logoutFailure = std::make_exception_ptr(std::runtime_error("network down"));
    DashboardWindow window(container);
    AdminDashboardScreen *screen = console(window);
    click(screen->logoutButton());
    ASSERT_TRUE(processEventsUntil([&] { return window.topName() == QStringLiteral("AuthScreen"); }));
    // The stack holds the sign-in screen alone.
    EXPECT_EQ(window.host.navigator()->depth(), 1);
}

// "gone" is not among the fake's labs, so the detail page shows the not-found sentence. The title
// comes from the summary it was given.
TEST_F(AdminScreensTest, ALabRemovedMeanwhileIsNotFound)
{
    DashboardWindow window(container);
    console(window);
    window.host.navigator()->push(
        new AdminLabDetailScreen(container, AdminLabSummary {QStringLiteral("gone"), QStringLiteral("Removed Lab")}));
    auto *detail = topOf<AdminLabDetailScreen>(window);
    ASSERT_TRUE(processEventsUntil([&] { return detail->content() == AdminLabDetailScreen::Content::error; }));
    EXPECT_EQ(detail->title(), QStringLiteral("Removed Lab"));
    EXPECT_EQ(detail->errorText(), QStringLiteral("This lab could not be found. It may have been removed."));
}

TEST_F(AdminScreensTest, TheNotificationHistoryShowsStatusAndErrorLines)
{
    Json failed {{"id", "n2"}, {"channel", "whatsapp"}, {"notification_type", "report_pdf"}, {"status", "failed"},
        {"recipient_phone", "+1 555 0102"}, {"error_message", "Number unreachable"},
        {"created_at", "2026-03-07T10:00:00Z"}, {"sent_at", nullptr}};
    Json sent = failed;
    sent["channel"] = "sms";
    sent["status"] = "sent";
    sent["error_message"] = nullptr;
    admin->notifications = {sent, failed};
    NavigatorWindow host;
    NotificationHistory history(container, QStringLiteral("o1"));
    ASSERT_TRUE(processEventsUntil([&] { return history.content() == NotificationHistory::Content::records; }));
    // Each record gives a heading line "type → phone" and then a status line. A failed record
    // joins its status and error with a middle dot.
    EXPECT_EQ(history.texts(),
        (QStringList {QStringLiteral("report_pdf \u2192 +1 555 0102"), QStringLiteral("sent"),
            QStringLiteral("report_pdf \u2192 +1 555 0102"), QStringLiteral("failed \u00B7 Number unreachable")}));

    admin->notifications.clear();
    // A new widget is built over the changed fake for each state checked.
    NotificationHistory empty(container, QStringLiteral("o1"));
    ASSERT_TRUE(processEventsUntil([&] { return empty.content() == NotificationHistory::Content::empty; }));
    EXPECT_EQ(empty.texts(), QStringList {QStringLiteral("No notifications sent yet.")});

    admin->failNotifications = true;
    NotificationHistory failing(container, QStringLiteral("o1"));
    ASSERT_TRUE(processEventsUntil([&] { return failing.content() == NotificationHistory::Content::error; }));
    EXPECT_EQ(
        failing.texts(), QStringList {QStringLiteral("Unable to load this lab's notification history right now.")});
}

TEST_F(AdminScreensTest, TheAuditTableCountsItsEntriesAndLabelsThem)
{
    const Json entry {{"id", "a1"}, {"action", "report.results_saved"}, {"entity_type", "report_template"},
        {"entity_id", nullptr}, {"description", "Saved CBC"}, {"performed_by_email", "tech@lab.example"},
        {"created_at", "2026-03-07T14:05:00Z"}};
    admin->audit = {entry};
    AuditLogTable one(container, QStringLiteral("o1"));
    ASSERT_TRUE(processEventsUntil([&] { return one.content() == AuditLogTable::Content::entries; }));
    // One entry gives the singular "action"; zero entries give the plural.
    EXPECT_EQ(one.countLine(), QStringLiteral("1 recorded action"));
    AdminTableModel *model = one.table()->model();
    // Columns 1 to 3 hold the action label, the entity type label and the time as formatted by
    // adminDateTimeText.
    EXPECT_EQ(model->cell(model->index(0, 1)).lines, QStringList {QStringLiteral("Report Results Saved")});
    EXPECT_EQ(model->cell(model->index(0, 2)).lines, QStringList {QStringLiteral("Report Template")});
    EXPECT_EQ(model->cell(model->index(0, 3)).lines,
        QStringList {adminDateTimeText(QDateTime(QDate(2026, 3, 7), QTime(14, 5), Qt::UTC))});

    admin->audit.clear();
    // refresh reloads the same table from the fake, which has now been changed.
    one.refresh();
    ASSERT_TRUE(processEventsUntil([&] { return one.content() == AuditLogTable::Content::empty; }));
    EXPECT_EQ(one.countLine(), QStringLiteral("0 recorded actions"));

    admin->failAudit = true;
    one.refresh();
    ASSERT_TRUE(processEventsUntil([&] { return one.content() == AuditLogTable::Content::error; }));
    EXPECT_EQ(one.errorText(), QStringLiteral("Unable to load this lab's audit log right now."));
    // The three loads (first, empty, failing) were each made for o1.
    EXPECT_EQ(admin->auditOwners, (QStringList {QStringLiteral("o1"), QStringLiteral("o1"), QStringLiteral("o1")}));
}

} // namespace
} // namespace admin_screens_test
} // namespace quorvel::test

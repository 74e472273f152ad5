// One run of the client, two labs: a user signs out and another lab signs in on the same PC.
// Nothing of the first lab may show in the second lab's session.

#ifdef QUORVEL_WITH_BACKEND

#include "features/auth/client_run_fixture.h"

#include "core/widgets/lab_name_source.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

class SessionSwitchTest : public ClientRunTest
{
protected:
    // The texts the dashboard shows once its lab profile has loaded.
    ::testing::AssertionResult dashboardShows(const QString &text)
    {
        const std::string what = "the dashboard to show " + text.toStdString();
        return eventually(
            [&] { return topName() == QStringLiteral("dashboardScreen") && textsIn(top()).contains(text); },
            what.c_str());
    }

    void logOut()
    {
        auto *sidebar = top()->findChild<DashboardSidebar *>();
        ASSERT_TRUE(sidebar);
        click(sidebar->logoutTile());
        ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"));
    }

    // The actions of the audit list as a screen that opens now would see them.
    QStringList auditListNow()
    {
        ProviderWatch<AuditLogsState> watch(*container, auditLogsProvider);
        const auto state = watch.get();
        EXPECT_TRUE(eventually([&] { return !state->state().isLoading(); }, "the audit list"));
        QStringList descriptions;
        if (state->state().hasValue()) {
            for (const AuditLogEntry &entry : state->state().value())
                descriptions << entry.description;
        }
        return descriptions;
    }
};

} // namespace

TEST_F(SessionSwitchTest, TheSecondLabSeesOnlyItsOwnNameAndAuditList)
{
    const auto first = backend->createUser("Riverside Pathology", "Dr. Imani Cole");
    const auto second = backend->createUser("Hilltop Diagnostics", "Dr. Tomas Reyes");
    ASSERT_NO_FATAL_FAILURE(launch());

    ASSERT_NO_FATAL_FAILURE(signIn(QString::fromStdString(first.email), QString::fromStdString(first.password), false));
    ASSERT_TRUE(dashboardShows(QStringLiteral("Riverside Pathology")));
    auto names = container->read(labNameSourceProvider);
    const auto shownByAHeader = names->keepAlive();
    ASSERT_TRUE(eventually([&] { return names->labName() == QStringLiteral("Riverside Pathology"); }, "the name"));
    ASSERT_TRUE(eventually([&] { return auditListNow().contains(QStringLiteral("Signed in (Online Mode)")); },
        "the first lab's sign-in in its audit list"));

    ASSERT_NO_FATAL_FAILURE(logOut());
    ASSERT_NO_FATAL_FAILURE(
        signIn(QString::fromStdString(second.email), QString::fromStdString(second.password), false));
    ASSERT_TRUE(dashboardShows(QStringLiteral("Hilltop Diagnostics")));
    EXPECT_FALSE(textsIn(top()).contains(QStringLiteral("Riverside Pathology")));
    EXPECT_TRUE(eventually([&] { return names->labName() == QStringLiteral("Hilltop Diagnostics"); },
        "the page headers' name to follow the new session"));

    // The first lab's list is not kept: the next visit reads the second lab's entries.
    ASSERT_TRUE(eventually([&] { return auditListNow() == QStringList {QStringLiteral("Signed in (Online Mode)")}; },
        "the second lab's own audit list"));
    quit();
}

#endif

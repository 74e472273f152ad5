#include "dashboard_test_fixture.h"

#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "support/test_support.h"

#include <QLabel>
#include <QTest>

namespace quorvel::test {
namespace {

struct SidebarWindow
{
    SidebarWindow(AppContainer &container)
        : host(QSize(1000, 700))
    {
        rootNavigatorKey.attach(host.navigator());
        dashboard = new DashboardScreen(container);
        host.navigator()->pushAndRemoveAll(dashboard, Transition::none());
        QCoreApplication::processEvents();
    }
    DashboardSidebar *sidebar() const { return dashboard ? dashboard->sidebar() : nullptr; }
    QString topName() const { return host.navigator()->topScreen()->objectName(); }
    QString message() const { return host.navigator()->messenger()->currentText(); }
    NavigatorWindow host;
    QPointer<DashboardScreen> dashboard;
};

QStringList descriptions(const QList<AuditAction> &actions)
{
    QStringList out;
    for (const AuditAction &a : actions)
        out << a.description;
    return out;
}

using DashboardSidebarTest = DashboardTest;

TEST_F(DashboardSidebarTest, TheSettingsGroupEndsWithBackupOnlyOffline)
{
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        if (offline)
            goOffline();
        SidebarWindow window(container);
        auto *caption = window.sidebar()->findChild<QLabel *>(QStringLiteral("SidebarGroupLabel"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), QStringLiteral("SETTINGS"));
        EXPECT_EQ(
            window.sidebar()->findChild<HoverableTile *>(QStringLiteral("Local Backup & Restore")) != nullptr, offline);
    }
}

TEST_F(DashboardSidebarTest, SelectedTileKeepsItsLookWhileHoveredAndOthersTint)
{
    SidebarWindow window(container);
    HoverableTile *selected = window.sidebar()->tileFor(DashboardSection::dashboard);
    HoverableTile *other = window.sidebar()->tileFor(DashboardSection::patients);
    EXPECT_EQ(other->background(), QColor(Qt::transparent));
    selected->setHovered(true);
    other->setHovered(true);
    EXPECT_EQ(selected->background(), QColor(0xEA, 0xF1, 0xFF));
    EXPECT_EQ(other->background(), AppTheme::withOpacity(AppTheme::brandBlue, 0.08));
}

TEST_F(DashboardSidebarTest, OnlineLogoutEndsOnTheSignInScreenAlone)
{
    for (bool signOutFails : {false, true}) {
        SCOPED_TRACE(signOutFails);
        auth->fail = signOutFails;
        audit->fail = signOutFails;
        audit->actions.clear();
        SidebarWindow window(container);
        QPointer<DashboardSidebar> sidebar = window.sidebar();
        window.host.navigator()->push(new QWidget); // a screen opened over the dashboard goes too
        runTask(sidebar->handleLogout());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_EQ(auth->logouts, signOutFails ? 2 : 1);
        ASSERT_EQ(audit->actions.size(), 1);
        EXPECT_EQ(audit->actions[0].action, QStringLiteral("auth.logout"));
        EXPECT_EQ(audit->actions[0].entityType, QStringLiteral("session"));
        EXPECT_EQ(audit->actions[0].description, QStringLiteral("Signed out"));
        EXPECT_EQ((*audit->actions[0].metadata)["mode"], "online");
        EXPECT_EQ(window.host.navigator()->depth(), 1);
        EXPECT_EQ(window.topName(), QStringLiteral("AuthScreen"));
        EXPECT_TRUE(window.dashboard.isNull());
    }
}

TEST_F(DashboardSidebarTest, OfflineLogoutOutcomes)
{
    enum class Service { fails, succeedsFileRemoved, succeedsFileStayed, throws };
    struct Case
    {
        const char *name;
        bool lockAlreadyHeld;
        Service service;
        QString message; // the red message left on screen, if any
        bool loggedOut;
        QStringList audits;
        QStringList dialogs;
    };
    const QString started = QStringLiteral("Started logging out of Offline Mode on this PC");
    const QString incomplete
        = QStringLiteral("Logout from Offline Mode did not complete; this PC stays in Offline Mode");
    const Case cases[] = {
        {"lock held", true, Service::succeedsFileRemoved, DashboardSidebar::kLockHeldMessage, false, {},
            {"OfflineLogoutDialog"}},
        {"service fails", false, Service::fails, QStringLiteral("The safety copy could not be saved."), false,
            {started, incomplete}, {"OfflineLogoutDialog"}},
        {"service throws", false, Service::throws, DashboardSidebar::kUnexpectedMessage, false, {started},
            {"OfflineLogoutDialog"}},
        {"success", false, Service::succeedsFileRemoved, QString(), true, {started}, {"OfflineLogoutDialog"}},
        {"success, file stayed", false, Service::succeedsFileStayed, QString(), true, {started},
            {"OfflineLogoutDialog", "Logged out"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        goOffline();
        audit->actions.clear();
        service->calls.clear();
        service->throwInstead = c.service == Service::throws;
        service->result = OfflineLogoutResult {};
        service->result.ok = c.service == Service::succeedsFileRemoved || c.service == Service::succeedsFileStayed;
        service->result.message = QStringLiteral("The safety copy could not be saved.");
        service->result.liveDatabaseRemoved = c.service == Service::succeedsFileRemoved;
        ModeSwitchLock::held = c.lockAlreadyHeld;

        SidebarWindow window(container);
        // What the screen showed at the moment the owner was forgotten.
        QString topWhenOwnerCleared;
        QObject::connect(container.read(offlineOwnerProvider).get(), &OfflineOwnerNotifier::changed,
            window.host.window(), [&] { topWhenOwnerCleared = window.topName(); });
        PreAnsweredDialogs answers({QVariant(true), std::nullopt});
        runTask(window.sidebar()->handleOfflineLogout());

        EXPECT_EQ(ModeSwitchLock::held, c.lockAlreadyHeld) << "the flow releases only the lock it took";
        EXPECT_EQ(answers.answered(), c.dialogs);
        EXPECT_EQ(descriptions(audit->actions), c.audits);
        EXPECT_EQ(service->calls.size(), c.lockAlreadyHeld ? 0 : 1);
        if (!c.lockAlreadyHeld) {
            EXPECT_TRUE(service->lockHeldDuringCall);
        }
        EXPECT_EQ(window.message(), c.message);
        if (c.loggedOut) {
            EXPECT_EQ(topWhenOwnerCleared, QStringLiteral("AuthScreen")) << "the sign-in screen comes first";
            EXPECT_FALSE(container.read(offlineOwnerProvider)->record().has_value());
            EXPECT_EQ(container.read(activeDataModeProvider)->mode(), DataMode::online);
            EXPECT_EQ(window.host.navigator()->depth(), 1);
            EXPECT_EQ(window.topName(), QStringLiteral("AuthScreen"));
            EXPECT_TRUE(logContent().contains(QStringLiteral("Offline logout: Supabase start-up was not confirmed (")));
        } else {
            EXPECT_TRUE(container.read(offlineOwnerProvider)->record().has_value());
            EXPECT_EQ(container.read(activeDataModeProvider)->mode(), DataMode::offline);
            EXPECT_EQ(window.topName(), QStringLiteral("DashboardScreen")) << "the progress dialog is closed";
            ASSERT_NE(window.sidebar(), nullptr);
            EXPECT_FALSE(window.sidebar()->isLoggingOut()) << "the logout tile is usable again";
        }
        if (!c.audits.isEmpty()) {
            EXPECT_EQ((*audit->actions.last().metadata)["mode"], "offline");
        }
        if (c.service == Service::throws) {
            EXPECT_TRUE(logContent().contains(QStringLiteral("Offline logout screen: unexpected ")));
        }
        if (c.service == Service::fails && !c.lockAlreadyHeld) {
            EXPECT_EQ((*audit->actions.last().metadata)["completed"], false);
        }
        ModeSwitchLock::held = false;
    }
}

TEST_F(DashboardSidebarTest, CancelOrDismissChangesNothing)
{
    for (RouteResult answer : {RouteResult(QVariant(false)), RouteResult()}) {
        goOffline();
        SidebarWindow window(container);
        PreAnsweredDialogs answers({answer});
        runTask(window.sidebar()->handleOfflineLogout());
        EXPECT_TRUE(audit->actions.isEmpty());
        EXPECT_TRUE(service->calls.isEmpty());
        EXPECT_FALSE(window.sidebar()->isLoggingOut());
        EXPECT_FALSE(window.sidebar()->isConfirmingLogout());
        EXPECT_FALSE(ModeSwitchLock::held);
    }
}

TEST_F(DashboardSidebarTest, TwoQuickTapsOpenOneConfirmation)
{
    goOffline();
    SidebarWindow window(container);
    DashboardSidebar *sidebar = window.sidebar();
    const int before = window.host.navigator()->depth();
    fireAndForget(sidebar->handleOfflineLogout(), QStringLiteral("first"));
    fireAndForget(sidebar->handleOfflineLogout(), QStringLiteral("second"));
    EXPECT_EQ(window.host.navigator()->depth(), before + 1);
    EXPECT_TRUE(sidebar->isConfirmingLogout());
    window.host.navigator()->pop(QVariant(false));
    QCoreApplication::processEvents();
    EXPECT_FALSE(sidebar->isConfirmingLogout());
    EXPECT_TRUE(service->calls.isEmpty());
}

TEST_F(DashboardSidebarTest, OfflineWithoutAnOwnerLogoutDoesNothing)
{
    goOffline(false);
    SidebarWindow window(container);
    PreAnsweredDialogs answers({QVariant(true)});
    runTask(window.sidebar()->handleOfflineLogout());
    EXPECT_TRUE(answers.answered().isEmpty());
    EXPECT_TRUE(service->calls.isEmpty());
}

} // namespace
} // namespace quorvel::test

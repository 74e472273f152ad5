#pragma once
// A dashboard in a window with a route stack, every service it reaches replaced by a fake.

#include "core/async/completion.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/config/supabase_bootstrap.h"
#include "core/di/app_container.h"
#include "core/sync/mode_switch_lock.h"
#include "features/admin/data/admin_remote_data_source.h"
#include "features/admin/presentation/admin_providers.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/sign_in_route.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/lab_profile/domain/lab_profile_repository.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/mode_switch/presentation/mode_switch_providers.h"
#include "support/fake_admin_source.h"
#include "support/fake_lab_profile_repository.h"
#include "support/recording_audit.h"
#include "support/scripted_auth_repository.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QStringList>

#include <optional>
#include <stdexcept>

namespace quorvel::test {

class FakeOfflineLogoutService : public OfflineLogoutService
{
public:
    QCoro::Task<OfflineLogoutResult> logout(OfflineOwnerRecord owner) override
    {
        calls.append(owner.ownerId);
        lockHeldDuringCall = ModeSwitchLock::held;
        if (gate) {
            Completion<void> wait = *gate;
            co_await wait;
        }
        if (throwInstead)
            throw std::runtime_error("disk vanished");
        co_return result;
    }
    OfflineLogoutResult result;
    bool throwInstead = false;
    bool lockHeldDuringCall = false;
    std::optional<Completion<void>> gate; // set: the logout waits until it opens
    QStringList calls;
};

// The dashboard as the only screen of a window, whose navigator is the root one.
struct DashboardWindow
{
    explicit DashboardWindow(AppContainer &container, QSize size = QSize(1000, 700))
        : host(size)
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

class DashboardTest : public UiFixture<AppSupportTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        ModeSwitchLock::held = false;
        container.overrideWithValue(
            adminRemoteDataSourceProvider, std::static_pointer_cast<AdminRemoteDataSource>(admin));
        recordAuditInto(container, audit);
        container.overrideWith(
            logoutUseCaseProvider, [this](AppContainer &) { return std::make_shared<LogoutUseCase>(auth); });
        container.overrideWithValue(
            offlineLogoutServiceProvider, std::static_pointer_cast<OfflineLogoutService>(service));
        container.overrideWith(supabaseBootstrapProvider, [](AppContainer &) -> std::shared_ptr<SupabaseBootstrap> {
            throw std::runtime_error("no backend in tests");
        });
        container.overrideWith(getCurrentLabProfileUseCaseProvider,
            [this](AppContainer &) { return std::make_shared<GetCurrentLabProfileUseCase>(profiles); });
        container.overrideWithValue(signInRouteProvider, std::make_shared<SignInRoute>([] {
            auto *screen = new QWidget;
            screen->setObjectName(QStringLiteral("AuthScreen"));
            return screen;
        }));
    }
    void TearDown() override
    {
        rootNavigatorKey.attach(nullptr);
        // The process-wide mirror of the mode goes back to its start.
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        ModeSwitchLock::held = false;
        UiFixture::TearDown();
    }

    void goOffline(bool withOwner = true)
    {
        container.read(activeDataModeProvider)->setMode(DataMode::offline);
        if (withOwner)
            container.read(offlineOwnerProvider)
                ->set(OfflineOwnerRecord {QStringLiteral("owner-1"), QStringLiteral("device-1"),
                    QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC)});
    }

    AppContainer container;
    std::shared_ptr<FakeAdminSource> admin = std::make_shared<FakeAdminSource>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::shared_ptr<ScriptedAuthRepository> auth = std::make_shared<ScriptedAuthRepository>();
    std::shared_ptr<FakeLabProfileRepository> profiles = std::make_shared<FakeLabProfileRepository>();
    std::shared_ptr<FakeOfflineLogoutService> service = std::make_shared<FakeOfflineLogoutService>();
};

} // namespace quorvel::test

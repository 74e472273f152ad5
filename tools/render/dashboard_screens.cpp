// The dashboard: wide home and another section in both modes, narrow with the drawer open, the
// sidebar's hover after a wheel turn, and the offline logout's dialogs.

#include "render_registry.h"

#include "app.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/di/app_container.h"
#include "core/widgets/app_drawer.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/navigator.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/lab_profile/domain/lab_profile_repository.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/patients/presentation/patients_providers.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace quorvel::render {
namespace {

// Builds the dashboard's render scenes: each QUORVEL_RENDERABLE gives a name, a description, a
// window size and a lambda that readies the RenderContext. The lambdas call dashboard(), which
// first seeds the container through fillDashboard (data mode, lab profile, patient list) and only
// then builds the DashboardScreen, so the screen reads the seeded state when it is made. Work that
// needs the shown window (hovering, scrolling, sending mouse or wheel events, opening dialogs
// through openDialog) is queued on ctx.afterShow. Those callbacks hold a QPointer to the screen
// and return early if it is gone.
class SampleLabProfiles : public LabProfileRepository
{
public:
    // Only the lab name and owner name are set; every other field keeps LabProfile's defaults.
    QCoro::Task<LabProfile> getCurrentLabProfile() override
    {
        LabProfile profile;
        profile.labName = QStringLiteral("Sunrise Diagnostics");
        profile.ownerName = QStringLiteral("Asha Menon");
        co_return profile;
    }
    // Ignores its arguments and returns a default profile, as do the logo upload and removal
    // below.
    QCoro::Task<LabProfile> updateReportSettings(QString, QString, QString, QString, QString, bool) override
    {
        co_return LabProfile {};
    }
    QCoro::Task<LabProfile> uploadLogo(QByteArray) override { co_return LabProfile {}; }
    QCoro::Task<LabProfile> removeLogo() override { co_return LabProfile {}; }
};

// Must run before the screen is built. Offline mode also records an offline owner stamped with the
// current UTC time, and the lab profile use case is rebuilt on SampleLabProfiles for every read of
// the provider.
void fillDashboard(RenderContext &ctx, bool offline)
{
    AppContainer &c = ctx.container;
    if (offline) {
        c.read(activeDataModeProvider)->setMode(DataMode::offline);
        c.read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {
                QStringLiteral("owner"), QStringLiteral("device"), QDateTime::currentDateTimeUtc()});
    }
    c.overrideWith(getCurrentLabProfileUseCaseProvider, [](AppContainer &) {
        return std::make_shared<GetCurrentLabProfileUseCase>(std::make_shared<SampleLabProfiles>());
    });
    QList<Patient> patients;
    const QDateTime now = QDateTime::currentDateTime();
    // Makes 128 patients with ids "0" to "127". Every third one (i = 0, 3, ..., 126, so 43
    // patients) also has a Lipid Profile beside CBC.
    for (int i = 0; i < 128; ++i) {
        QStringList tests {QStringLiteral("CBC")};
        if (i % 3 == 0)
            tests << QStringLiteral("Lipid Profile");
        Patient patient;
        patient.id = QString::number(i);
        // Patients 0 to 8 are created now, so nine fall on today. The rest go back 1 + i days,
        // e.g. patient 9 ten days ago and patient 127 128 days ago.
        patient.createdAt = i < 9 ? now : now.addDays(-1 - i);
        patient.selectedTests = tests;
        patients.append(patient);
    }
    // Puts the list straight into the controller as a data state.
    c.read(patientsControllerProvider)->setState(AsyncValue<QList<Patient>>::data(patients));
}

// Returns the screen so a scene can queue afterShow work against it.
DashboardScreen *dashboard(RenderContext &ctx, bool offline, DashboardSection section)
{
    fillDashboard(ctx, offline);
    auto *screen = new DashboardScreen(ctx.container);
    screen->selectSection(section);
    ctx.setScreen(screen);
    return screen;
}

// Pushed as a dialog route with no transition; `dismissible` sets whether the barrier behind the
// card may dismiss it.
void openDialog(Navigator &navigator, QWidget *card, bool dismissible)
{
    RouteOptions options;
    options.kind = RouteKind::Dialog;
    options.transition = Transition::none();
    options.barrierDismissible = dismissible;
    navigator.push(card, options);
}

// The mouse rests on Patients and the wheel turns the sidebar's list two notches under it; `leave`
// then moves the mouse on to the section's page.
void turnSidebarWheel(RenderContext &ctx, bool leave)
{
    // The tile's hover tint is the subject, so the cursor is placed first and events are processed
    // before the wheel, letting the tile register the hover.
    DashboardScreen *screen = dashboard(ctx, false, DashboardSection::patients);
    QPointer<DashboardScreen> guard(screen);
    QWidget *window = &ctx.window;
    ctx.afterShow.push_back([guard, window, leave] {
        if (!guard || !guard->sidebar())
            return;
        HoverableTile *tile = guard->sidebar()->tileFor(DashboardSection::patients);
        QCursor::setPos(tile->mapToGlobal(tile->rect().center()));
        QCoreApplication::processEvents();
        // Takes the first scroll area found in the sidebar as its list; the wheel goes to that
        // area's viewport.
        auto *list = guard->sidebar()->findChild<QAbstractScrollArea *>();
        const QPoint at = list->viewport()->mapFromGlobal(QCursor::pos());
        // An angle delta of -240 is two notches of 120; the negative y turns the list down. No
        // pixel delta is given.
        QWheelEvent wheel(QPointF(at), QPointF(QCursor::pos()), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        if (leave) {
            // x = sidebar width + 300 lands to the right of the sidebar, on the section's page.
            QCursor::setPos(window->mapToGlobal(QPoint(DashboardSidebar::kWidth + 300, 400)));
            QCoreApplication::processEvents();
        }
    });
}

} // namespace

QUORVEL_RENDERABLE("dashboard.home_online", "the dashboard, wide, home section, online", QSize(1280, 800),
    [](RenderContext &ctx) { dashboard(ctx, false, DashboardSection::dashboard); });

QUORVEL_RENDERABLE("dashboard.home_offline", "the dashboard, wide, home section, offline", QSize(1280, 800),
    [](RenderContext &ctx) { dashboard(ctx, true, DashboardSection::dashboard); });

QUORVEL_RENDERABLE("dashboard.reports_online", "the dashboard, wide, reports section, online", QSize(1280, 800),
    [](RenderContext &ctx) { dashboard(ctx, false, DashboardSection::reports); });

QUORVEL_RENDERABLE("dashboard.sidebar_end_offline",
    "the dashboard, offline, its sidebar scrolled to the last settings (Local Backup & Restore)", QSize(1440, 900),
    [](RenderContext &ctx) {
        DashboardScreen *screen = dashboard(ctx, true, DashboardSection::userSettings);
        QPointer<DashboardScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            if (!guard || !guard->sidebar())
                return;
            // Every scroll area in the sidebar is moved to the bottom of its vertical range.
            for (auto *list : guard->sidebar()->findChildren<QAbstractScrollArea *>())
                list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        });
    });

QUORVEL_RENDERABLE("dashboard.patients_hover", "the dashboard, wide, patients section, the mouse over Reports",
    QSize(1280, 800), [](RenderContext &ctx) {
        DashboardScreen *screen = dashboard(ctx, false, DashboardSection::patients);
        QPointer<DashboardScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            // The hover is set on the tile directly; the cursor is not moved.
            if (guard && guard->sidebar())
                guard->sidebar()->tileFor(DashboardSection::reports)->setHovered(true);
        });
    });

QUORVEL_RENDERABLE("dashboard.sidebar_wheel_hover",
    "the dashboard at 1280x720, the mouse on Patients, the sidebar's list turned two wheel notches under it: the "
    "tint on the tile now under the mouse",
    QSize(1280, 720), [](RenderContext &ctx) { turnSidebarWheel(ctx, false); });

QUORVEL_RENDERABLE("dashboard.sidebar_wheel_left",
    "as dashboard.sidebar_wheel_hover, then the mouse moved on to the page: no tile tinted", QSize(1280, 720),
    [](RenderContext &ctx) { turnSidebarWheel(ctx, true); });

QUORVEL_RENDERABLE("dashboard.quick_action_pressed", "the dashboard home with the \"New Test\" quick action held down",
    QSize(1280, 800), [](RenderContext &ctx) {
        DashboardScreen *screen = dashboard(ctx, false, DashboardSection::dashboard);
        QPointer<DashboardScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            // Looks the quick action up by its object name.
            QWidget *action = guard ? guard->findChild<QWidget *>(QStringLiteral("New Test")) : nullptr;
            if (!action)
                return;
            // The press falls at 30% of the width and mid height. No release follows, so the
            // action stays held when the window is captured.
            const QPointF at(action->width() * 0.3, action->height() / 2.0);
            QMouseEvent press(
                QEvent::MouseButtonPress, at, action->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(action, &press);
        });
    });

QUORVEL_RENDERABLE("dashboard.audit_offline", "the dashboard, wide, audit logs section, offline", QSize(1280, 800),
    [](RenderContext &ctx) { dashboard(ctx, true, DashboardSection::auditLogs); });

QUORVEL_RENDERABLE("dashboard.narrow_drawer", "the dashboard at 480 wide with the drawer open, offline",
    QSize(480, 860), [](RenderContext &ctx) {
        DashboardScreen *screen = dashboard(ctx, true, DashboardSection::dashboard);
        QPointer<DashboardScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            if (guard && guard->drawer())
                guard->drawer()->open();
        });
    });

QUORVEL_RENDERABLE("dashboard.narrow_home", "the dashboard at 480 wide, home section, online", QSize(480, 860),
    [](RenderContext &ctx) { dashboard(ctx, false, DashboardSection::dashboard); });

QUORVEL_RENDERABLE("dashboard.report_settings_page",
    "\"Report Settings\" opened from the sidebar: its page with the app bar and back arrow", QSize(1280, 800),
    [](RenderContext &ctx) {
        DashboardScreen *screen = dashboard(ctx, false, DashboardSection::dashboard);
        QPointer<DashboardScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            QWidget *tile = guard && guard->sidebar()
                ? guard->sidebar()->findChild<HoverableTile *>(QStringLiteral("Report Settings"))
                : nullptr;
            if (!tile)
                return;
            // Only a release is sent, with no buttons still down, at the tile's centre; no press
            // comes before it.
            const QPointF at(tile->rect().center());
            QMouseEvent release(
                QEvent::MouseButtonRelease, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tile, &release);
        });
    });

QUORVEL_RENDERABLE("dashboard.offline_logout_dialog", "the offline logout's confirmation over the dashboard",
    QSize(1280, 800), [](RenderContext &ctx) {
        dashboard(ctx, true, DashboardSection::dashboard);
        Navigator *navigator = &ctx.navigator;
        ctx.afterShow.push_back([navigator] { openDialog(*navigator, buildOfflineLogoutDialog(), true); });
    });

QUORVEL_RENDERABLE("dashboard.offline_logout_dialog_waiting",
    "the offline logout's confirmation with items still waiting to be sent", QSize(1280, 800), [](RenderContext &ctx) {
        dashboard(ctx, true, DashboardSection::dashboard);
        Navigator *navigator = &ctx.navigator;
        // Seven items are passed to the dialog builder as still waiting to be sent.
        ctx.afterShow.push_back([navigator] { openDialog(*navigator, buildOfflineLogoutDialog(7), true); });
    });

QUORVEL_RENDERABLE("dashboard.offline_logout_progress", "the offline logout's progress dialog over the dashboard",
    QSize(1280, 800), [](RenderContext &ctx) {
        dashboard(ctx, true, DashboardSection::dashboard);
        Navigator *navigator = &ctx.navigator;
        // Not dismissible from the barrier, unlike the other dialogs here.
        ctx.afterShow.push_back([navigator] { openDialog(*navigator, buildOfflineLogoutProgressDialog(), false); });
    });

QUORVEL_RENDERABLE("dashboard.logged_out_dialog", "the \"Logged out\" dialog after an offline logout", QSize(1000, 700),
    [](RenderContext &ctx) {
        // The logout ends on the sign-in screen; the dialog stands over it.
        ctx.setScreen(new AuthScreen(ctx.container));
        Navigator *navigator = &ctx.navigator;
        ctx.afterShow.push_back([navigator] { openDialog(*navigator, buildLoggedOutDialog(), true); });
    });

} // namespace quorvel::render

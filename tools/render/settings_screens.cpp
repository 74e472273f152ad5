// The audit log section (entries, filters matching nothing, empty), the report settings page
// (wide and narrow, a logo on file, a picked logo uploading) and the user settings section (online
// and offline cards, wide and narrow).

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/di/app_container.h"
#include "core/sync/sync_status.h"
#include "core/widgets/navigator.h"
#include "features/audit/presentation/audit_log_screen.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/lab_profile/domain/lab_profile_repository.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/lab_profile/presentation/report_settings_screen.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace quorvel::render {
namespace {

LabProfile sampleProfile(bool withLogo)
{
    LabProfile profile;
    profile.labName = QStringLiteral("Sunrise Diagnostics");
    profile.ownerName = QStringLiteral("Asha Menon");
    profile.email = QStringLiteral("reports@sunrise-diagnostics.example");
    profile.address = QStringLiteral("12 Lake Road, Kochi");
    profile.phoneNumber = QStringLiteral("+91 98765 43210");
    profile.reportFooterText = QStringLiteral("Thank you for choosing Sunrise Diagnostics.");
    if (withLogo)
        profile.logoPath = QStringLiteral("owner/logo.png");
    return profile;
}

// The profile in memory; logo changes wait for ever, so a render can show one running.
class SampleProfiles : public LabProfileRepository
{
public:
    explicit SampleProfiles(LabProfile profile)
        : m_profile(std::move(profile))
    { }
    QCoro::Task<LabProfile> getCurrentLabProfile() override { co_return m_profile; }
    QCoro::Task<LabProfile> updateReportSettings(QString, QString, QString, QString, QString, bool) override
    {
        co_return m_profile;
    }
    QCoro::Task<LabProfile> uploadLogo(QByteArray) override
    {
        Completion<LabProfile> never = m_never;
        co_return co_await never;
    }
    QCoro::Task<LabProfile> removeLogo() override
    {
        Completion<LabProfile> never = m_never;
        co_return co_await never;
    }

private:
    LabProfile m_profile;
    Completion<LabProfile> m_never;
};

class SampleAudit : public AuditLogRepository
{
public:
    explicit SampleAudit(QList<AuditLogEntry> entries)
        : m_entries(std::move(entries))
    { }
    QCoro::Task<> logAction(AuditAction) override { co_return; }
    QCoro::Task<QList<AuditLogEntry>> getLogs() override { co_return m_entries; }

private:
    QList<AuditLogEntry> m_entries;
};

QList<AuditLogEntry> sampleEntries()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto at = [&](int minutesAgo) { return now.addSecs(-60 * minutesAgo); };
    const QString asha = QStringLiteral("asha@sunrise-diagnostics.example");
    const QString ravi = QStringLiteral("ravi.k@sunrise-diagnostics.example");
    return {
        {"report.results_saved", "report", "Saved results for PT-00042 (Complete Blood Count)", ravi, at(4)},
        {"payment.recorded", "payment", "Recorded a payment of 450 on INV-00042", asha, at(18)},
        {"patient.created", "patient", "Added patient PT-00042", asha, at(35)},
        {"lab_profile.updated", "lab_profile", "Updated the report settings: address, report_footer", asha, at(80)},
        {"stock_item.updated", "stock_item", "Updated stock item Nitrile Gloves (M)", ravi, at(200)},
        {"doctor.created", "doctor", "Added doctor Dr. Meera Nair", asha, at(600)},
        {"test.created", "test", "Added test Lipid Profile", ravi, at(1500)},
        {"auth.login", "session", "Signed in (Online Mode)", asha, at(1600)},
        {"expense.created", "expense", "Added expense Reagent restock", asha, at(3000)},
    };
}

void prepare(RenderContext &ctx, bool offline, QList<AuditLogEntry> entries = sampleEntries(),
    AsyncValue<SyncStatus> sync = AsyncValue<SyncStatus>::loading(), LabProfile profile = sampleProfile(false))
{
    AppContainer &c = ctx.container;
    if (offline) {
        c.read(activeDataModeProvider)->setMode(DataMode::offline);
        c.read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {
                QStringLiteral("owner"), QStringLiteral("device"), QDateTime::currentDateTimeUtc()});
    }
    auto profiles = std::make_shared<SampleProfiles>(std::move(profile));
    c.overrideWith(labProfileRepositoryProvider,
        [profiles](AppContainer &) -> std::shared_ptr<LabProfileRepository> { return profiles; });
    c.overrideWith(getCurrentLabProfileUseCaseProvider,
        [profiles](AppContainer &) { return std::make_shared<GetCurrentLabProfileUseCase>(profiles); });
    auto audit = std::make_shared<SampleAudit>(std::move(entries));
    c.overrideWith(
        getAuditLogsUseCaseProvider, [audit](AppContainer &) { return std::make_shared<GetAuditLogsUseCase>(audit); });
    c.overrideWith(syncStatusProvider, [sync](AppContainer &) { return std::make_shared<SyncStatusState>(sync); });
}

DashboardScreen *section(RenderContext &ctx, DashboardSection which)
{
    auto *screen = new DashboardScreen(ctx.container);
    screen->selectSection(which);
    ctx.setScreen(screen);
    return screen;
}

AsyncValue<SyncStatus> syncedWithPending()
{
    SyncStatus status;
    status.pending = 3;
    status.lastSuccessAt = QDateTime::currentDateTimeUtc().addSecs(-12 * 60);
    return AsyncValue<SyncStatus>::data(status);
}

ReportSettingsScreen *reportSettings(RenderContext &ctx, bool withLogo)
{
    prepare(ctx, false, {}, AsyncValue<SyncStatus>::loading(), sampleProfile(withLogo));
    provideSampleLabLogo(ctx.container);
    auto *screen = new ReportSettingsScreen(ctx.container);
    ctx.setScreen(screen);
    return screen;
}

} // namespace

QUORVEL_RENDERABLE("audit.log_wide", "the audit log section, wide, with entries of several record types",
    QSize(1280, 800), [](RenderContext &ctx) {
        prepare(ctx, false);
        section(ctx, DashboardSection::auditLogs);
    });

QUORVEL_RENDERABLE("audit.log_narrow", "the audit log section at 480 wide: the filter bar wraps", QSize(480, 860),
    [](RenderContext &ctx) {
        prepare(ctx, true);
        section(ctx, DashboardSection::auditLogs);
    });

QUORVEL_RENDERABLE("audit.log_no_results", "the audit log with a record type and a day that match nothing",
    QSize(1280, 800), [](RenderContext &ctx) {
        prepare(ctx, false);
        DashboardScreen *screen = section(ctx, DashboardSection::auditLogs);
        QPointer<DashboardScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            auto *audit = guard ? guard->findChild<AuditLogScreen *>() : nullptr;
            if (!audit)
                return;
            audit->setSelectedType(QStringLiteral("invoice"));
            audit->setSelectedDate(QDate(2025, 1, 5));
        });
    });

QUORVEL_RENDERABLE(
    "audit.log_empty", "the audit log of a lab with no entries", QSize(1280, 800), [](RenderContext &ctx) {
        prepare(ctx, false, {});
        section(ctx, DashboardSection::auditLogs);
    });

QUORVEL_RENDERABLE("report_settings.wide", "the report settings page, wide, no logo yet", QSize(1280, 1000),
    [](RenderContext &ctx) { reportSettings(ctx, false); });

QUORVEL_RENDERABLE("report_settings.narrow", "the report settings page at 480 wide with a logo on file",
    QSize(480, 1100), [](RenderContext &ctx) { reportSettings(ctx, true); });

QUORVEL_RENDERABLE("report_settings.logo_removing", "the report settings page while a logo removal runs",
    QSize(1000, 700), [](RenderContext &ctx) {
        ReportSettingsScreen *screen = reportSettings(ctx, true);
        QPointer<ReportSettingsScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            if (guard)
                fireAndForget(guard->handleRemoveLogo(), QStringLiteral("render: remove logo"));
        });
    });

QUORVEL_RENDERABLE("user_settings.online_wide", "the user settings section, online: the cloud account card",
    QSize(1280, 800), [](RenderContext &ctx) {
        prepare(ctx, false);
        section(ctx, DashboardSection::userSettings);
    });

QUORVEL_RENDERABLE("user_settings.offline_wide",
    "the user settings section, offline: this PC, synced 12 min ago with 3 waiting", QSize(1280, 800),
    [](RenderContext &ctx) {
        prepare(ctx, true, sampleEntries(), syncedWithPending());
        section(ctx, DashboardSection::userSettings);
    });

QUORVEL_RENDERABLE("user_settings.offline_narrow", "the user settings section at 480 wide, offline, never synced",
    QSize(480, 860), [](RenderContext &ctx) {
        SyncStatus never;
        never.pending = 1;
        prepare(ctx, true, sampleEntries(), AsyncValue<SyncStatus>::data(never));
        section(ctx, DashboardSection::userSettings);
    });

QUORVEL_RENDERABLE("user_settings.online_narrow", "the user settings section at 480 wide, online", QSize(480, 860),
    [](RenderContext &ctx) {
        prepare(ctx, false);
        section(ctx, DashboardSection::userSettings);
    });

} // namespace quorvel::render

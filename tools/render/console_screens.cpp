// The operator's console (labs, narrow, none, failed), a lab's detail page (wide, narrow, not
// found, its history failing), a lab's audit log (wide, narrow, empty, failed) and the support
// page (wide, narrow, offline refusal, a screenshot attached).

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/di/app_container.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/file_picker.h"
#include "core/widgets/navigator.h"
#include "features/admin/presentation/admin_audit_log_screen.h"
#include "features/admin/presentation/admin_dashboard_screen.h"
#include "features/admin/presentation/admin_lab_detail_screen.h"
#include "features/admin/presentation/admin_providers.h"
#include "features/lab_profile/domain/lab_profile_repository.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/support/presentation/support_screen.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>

#include <stdexcept>

namespace quorvel::render {
namespace {

QDateTime daysAgo(int days, int hour = 10, int minute = 0)
{
    return QDateTime(QDate::currentDate().addDays(-days), QTime(hour, minute)).toUTC();
}

QList<AdminLabSummary> sampleLabs()
{
    return {
        {"o1", "Sunrise Diagnostics", "Asha Menon", "asha@sunrise-diagnostics.example", "+91 98765 43210", true,
            daysAgo(3)},
        {"o2", "Harbor Pathology Lab", "Daniel Okafor", "daniel.okafor@harbor-path.example", "+1 555 0142", false,
            daysAgo(40)},
        {"o3", "Green Valley Clinical Laboratory and Imaging Centre", "Mei Lin", "lab@greenvalley.example",
            "+65 8123 4567", true, daysAgo(120)},
        {"o4", "Northgate Labs", "Ravi Kumar", "ravi.k@northgate.example", "+44 7700 900123", true, daysAgo(300)},
    };
}

QList<AdminNotificationRecord> sampleNotifications()
{
    return {
        {"sms", "report_ready", "sent", "+91 98450 11223", std::nullopt},
        {"whatsapp", "report_pdf", "failed", "+91 98450 22334", QStringLiteral("Recipient is not on WhatsApp")},
        {"sms", "payment_reminder", "sent", "+91 98450 33445", std::nullopt},
    };
}

QList<AuditLogEntry> sampleAudit()
{
    const QString asha = QStringLiteral("asha@sunrise-diagnostics.example");
    const QString ravi = QStringLiteral("ravi.k@sunrise-diagnostics.example");
    return {
        {"report.results_saved", "report_template", "Saved results for PT-00042 (Complete Blood Count)", ravi,
            daysAgo(0, 14, 5)},
        {"payment.recorded", "payment",
            "Recorded a payment of 450 on INV-00042 by cash at the front desk; the remaining due of 150 stays open "
            "until the patient returns for the second sample collection",
            asha, daysAgo(0, 11, 40)},
        {"patient.created", "patient", "Added patient PT-00042", asha, daysAgo(1, 9, 12)},
        {"auth.login", "session", "Signed in (Online Mode)", asha, daysAgo(1, 9, 0)},
    };
}

// The operator's procedures answered from memory; `failing` makes that operation fail, `never`
// keeps the lists loading.
class SampleAdmin : public AdminRepository
{
public:
    QList<AdminLabSummary> labs = sampleLabs();
    QList<AdminNotificationRecord> notifications = sampleNotifications();
    QList<AuditLogEntry> audit = sampleAudit();
    bool failLabs = false;
    bool failHistory = false;
    bool failAudit = false;

    QCoro::Task<bool> isCurrentUserAdmin() override { co_return true; }
    QCoro::Task<QList<AdminLabSummary>> listLabs() override
    {
        if (failLabs)
            throw AdminFailure(QStringLiteral("Unable to load labs right now. Please try again."));
        co_return labs;
    }
    QCoro::Task<QList<AuditLogEntry>> getLabAuditLogs(QString) override
    {
        if (failAudit)
            throw AdminFailure(QStringLiteral("Unable to load this lab's audit log right now."));
        co_return audit;
    }
    QCoro::Task<QList<AdminNotificationRecord>> getLabNotifications(QString) override
    {
        if (failHistory)
            throw AdminFailure(QStringLiteral("Unable to load this lab's notification history right now."));
        co_return notifications;
    }
    QCoro::Task<> setSmsEnabled(bool, QString) override { co_return; }
};

std::shared_ptr<SampleAdmin> admin(RenderContext &ctx)
{
    auto sample = std::make_shared<SampleAdmin>();
    ctx.container.overrideWith(
        adminRepositoryProvider, [sample](AppContainer &) -> std::shared_ptr<AdminRepository> { return sample; });
    return sample;
}

void console(RenderContext &ctx)
{
    ctx.setScreen(new AdminDashboardScreen(ctx.container));
}

void detail(RenderContext &ctx, AdminLabSummary lab = sampleLabs().first())
{
    ctx.setScreen(new AdminLabDetailScreen(ctx.container, std::move(lab)));
}

void auditLog(RenderContext &ctx)
{
    ctx.setScreen(new AdminAuditLogScreen(ctx.container, QStringLiteral("o1"), QStringLiteral("Sunrise Diagnostics")));
}

// ---- support ----------------------------------------------------------------------------------

class SampleProfile : public LabProfileRepository
{
public:
    QCoro::Task<LabProfile> getCurrentLabProfile() override
    {
        LabProfile profile;
        profile.labName = QStringLiteral("Sunrise Diagnostics");
        profile.email = QStringLiteral("reports@sunrise-diagnostics.example");
        co_return profile;
    }
    QCoro::Task<LabProfile> updateReportSettings(QString, QString, QString, QString, QString, bool) override
    {
        co_return LabProfile {};
    }
    QCoro::Task<LabProfile> uploadLogo(QByteArray) override { co_return LabProfile {}; }
    QCoro::Task<LabProfile> removeLogo() override { co_return LabProfile {}; }
};

// Answers the picture dialog with a screenshot drawn here.
class SamplePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<QString>> pickImage(QWidget *) override
    {
        const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                 .filePath(QStringLiteral("quorvel-render-Error on report screen.png"));
        QImage image(960, 540, QImage::Format_RGB32);
        image.fill(QColor(0xF5, 0xF8, 0xFC));
        QPainter painter(&image);
        painter.fillRect(0, 0, 960, 64, QColor(0x1E, 0x6B, 0xF1));
        painter.fillRect(240, 180, 480, 180, Qt::white);
        painter.setPen(QColor(0xD9, 0x2D, 0x20));
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 22));
        painter.drawText(QRect(240, 180, 480, 180), Qt::AlignCenter, QStringLiteral("Report could not be saved"));
        painter.end();
        image.save(path, "PNG");
        std::optional<QString> answer = path;
        co_return answer;
    }
};

SupportScreen *support(RenderContext &ctx, bool offline)
{
    AppContainer &c = ctx.container;
    if (offline) {
        c.read(activeDataModeProvider)->setMode(DataMode::offline);
        c.read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {
                QStringLiteral("owner"), QStringLiteral("device"), QDateTime::currentDateTimeUtc()});
    }
    auto profiles = std::make_shared<SampleProfile>();
    c.overrideWith(getCurrentLabProfileUseCaseProvider,
        [profiles](AppContainer &) { return std::make_shared<GetCurrentLabProfileUseCase>(profiles); });
    auto *screen = new SupportScreen(c);
    ctx.setScreen(screen);
    return screen;
}

void attachScreenshot(RenderContext &ctx, SupportScreen *screen)
{
    static SamplePicker picker;
    FilePicker::setCurrentForTesting(&picker);
    QPointer<SupportScreen> guard(screen);
    ctx.afterShow.push_back([guard] {
        if (!guard)
            return;
        guard->messageInput()->setText(QStringLiteral(
            "When I save results for a Complete Blood Count the screen shows an error and the report stays empty."));
        fireAndForget(guard->pickScreenshot(), QStringLiteral("render pick"));
        QCoreApplication::processEvents();
        FilePicker::setCurrentForTesting(nullptr);
    });
}

} // namespace

QUORVEL_RENDERABLE("admin.console_wide", "the operator console with four labs, one with SMS off", QSize(1280, 720),
    [](RenderContext &ctx) {
        admin(ctx);
        console(ctx);
    });

QUORVEL_RENDERABLE("admin.console_narrow", "the operator console at 480 wide", QSize(480, 800), [](RenderContext &ctx) {
    admin(ctx);
    console(ctx);
});

QUORVEL_RENDERABLE(
    "admin.console_empty", "the operator console with no labs registered", QSize(1280, 720), [](RenderContext &ctx) {
        admin(ctx)->labs.clear();
        console(ctx);
    });

QUORVEL_RENDERABLE("admin.console_error", "the operator console when the labs cannot be loaded", QSize(1280, 720),
    [](RenderContext &ctx) {
        admin(ctx)->failLabs = true;
        console(ctx);
    });

QUORVEL_RENDERABLE("admin.lab_detail_wide", "a lab's detail page: details, SMS, history, audit log", QSize(1280, 1000),
    [](RenderContext &ctx) {
        admin(ctx);
        detail(ctx);
    });

QUORVEL_RENDERABLE("admin.lab_detail_narrow", "a lab's detail page at 480 wide with SMS off", QSize(480, 1100),
    [](RenderContext &ctx) {
        admin(ctx);
        detail(ctx, sampleLabs().at(1));
    });

QUORVEL_RENDERABLE("admin.lab_detail_not_found", "a lab removed after the console listed it", QSize(1280, 600),
    [](RenderContext &ctx) {
        admin(ctx);
        AdminLabSummary gone;
        gone.ownerId = QStringLiteral("gone");
        gone.labName = QStringLiteral("Closed Street Lab");
        detail(ctx, gone);
    });

QUORVEL_RENDERABLE("admin.lab_detail_errors", "a lab's detail page whose history cannot load, and no history",
    QSize(1280, 1000), [](RenderContext &ctx) {
        admin(ctx)->failHistory = true;
        detail(ctx);
    });

QUORVEL_RENDERABLE("admin.lab_detail_no_history", "a lab's detail page with no notifications sent", QSize(1280, 1000),
    [](RenderContext &ctx) {
        admin(ctx)->notifications.clear();
        detail(ctx);
    });

QUORVEL_RENDERABLE(
    "admin.audit_log_wide", "a lab's audit log with four entries", QSize(1280, 720), [](RenderContext &ctx) {
        admin(ctx);
        auditLog(ctx);
    });

QUORVEL_RENDERABLE("admin.audit_log_narrow", "a lab's audit log at 480 wide: the table scrolls sideways",
    QSize(480, 800), [](RenderContext &ctx) {
        admin(ctx);
        auditLog(ctx);
    });

QUORVEL_RENDERABLE(
    "admin.audit_log_empty", "a lab's audit log with no entries", QSize(1280, 720), [](RenderContext &ctx) {
        admin(ctx)->audit.clear();
        auditLog(ctx);
    });

QUORVEL_RENDERABLE(
    "admin.audit_log_error", "a lab's audit log that cannot be loaded", QSize(1280, 720), [](RenderContext &ctx) {
        admin(ctx)->failAudit = true;
        auditLog(ctx);
    });

QUORVEL_RENDERABLE(
    "support.wide", "the support page online", QSize(1280, 1000), [](RenderContext &ctx) { support(ctx, false); });

QUORVEL_RENDERABLE("support.narrow", "the support page at 480 wide", QSize(480, 1100),
    [](RenderContext &ctx) { support(ctx, false); });

QUORVEL_RENDERABLE("support.offline_error", "the support page offline after Send Message: the note and the refusal",
    QSize(1000, 1100), [](RenderContext &ctx) {
        SupportScreen *screen = support(ctx, true);
        QPointer<SupportScreen> guard(screen);
        ctx.afterShow.push_back([guard] {
            if (!guard)
                return;
            guard->messageInput()->setText(QStringLiteral("The printer stalls on every report."));
            guard->send();
        });
    });

QUORVEL_RENDERABLE("support.screenshot", "the support page with a message and a screenshot attached", QSize(1000, 1200),
    [](RenderContext &ctx) { attachScreenshot(ctx, support(ctx, false)); });

} // namespace quorvel::render

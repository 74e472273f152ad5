#include "features/reports/presentation/report_whatsapp.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/di/clock_provider.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/navigator.h"
#include "features/audit/domain/audit_use_cases.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/reports/domain/report_release_rules.h"
#include "features/reports/presentation/reports_providers.h"

namespace quorvel {

QCoro::Task<std::optional<QString>> resolveReportLink(AppContainer *container, QString reportId)
{
    if (isOnlineMode()) {
        // Every online report can be verified: a link that cannot be made (the configuration not
        // loaded yet) fails the document rather than releasing it without its QR code.
        QCoro::Task<std::optional<QString>> link = ReportVerificationLink::resolve(nullptr, QString(), reportId);
        co_return co_await std::move(link);
    }
    // Offline the link is best effort: none when it cannot be had.
    try {
        std::shared_ptr<OfflineReportVerification> offline = container->read(offlineReportVerificationProvider);
        const auto &record = container->read(offlineOwnerProvider)->record();
        if (!record)
            co_return std::nullopt;
        const QString owner = record->ownerId;
        QCoro::Task<std::optional<QString>> link = ReportVerificationLink::resolve(offline, owner, reportId);
        co_return co_await std::move(link);
    } catch (...) {
        co_return std::nullopt;
    }
}

ReportPdfBuilder reportPdfBuilder(AppContainer &container)
{
    AppContainer *c = &container;
    return ReportPdfBuilder(
        [c](QString reportId) { return resolveReportLink(c, std::move(reportId)); }, container.read(clockProvider));
}

namespace {

// One send: the document, the message, its outcome. `subject` is what Retry sends again.
struct WhatsAppSend
{
    QPointer<QWidget> screen;
    AppContainer *container;
    QList<ReportDetail> reports;
    bool combined = false;
    ReportPdfInput input;
};

QCoro::Task<> send(WhatsAppSend job);

void offerRetry(const WhatsAppSend &job, const QString &message)
{
    showFailureMessageWithAction(job.screen, message, whatsapp_report::kRetry,
        [job] { fireAndForget(send(job), QStringLiteral("WhatsApp report: retry")); });
}

QCoro::Task<> send(WhatsAppSend job)
{
    const ReportDetail &first = job.reports.first();
    const std::optional<QString> mobile = first.mobileNumber;
    if (!mobile || mobile->trimmed().isEmpty()) {
        showFailureMessage(job.screen, whatsapp_report::kNoMobile);
        co_return;
    }
    AppContainer &c = *job.container;
    NotificationRecord record;
    try {
        job.input.printSafe = false;
        ReportPdfBuilder builder = reportPdfBuilder(c);
        WhatsAppReport message;
        if (job.combined) {
            QCoro::Task<QByteArray> building = builder.buildMultiTest(job.reports, job.input);
            message.pdfBytes = co_await std::move(building);
            message.fileName = combinedReportFileName(first.patientDisplayId);
            message.reportId = mostRecentlyUpdated(job.reports).id;
        } else {
            QCoro::Task<QByteArray> building = builder.build(first, job.input);
            message.pdfBytes = co_await std::move(building);
            message.fileName = reportDocumentFileName(first.patientDisplayId, first.testName);
            message.reportId = first.id;
        }
        message.caption
            = QStringLiteral("Your laboratory report from ") + job.input.labName + QStringLiteral(" is attached.");
        message.phoneNumber = *mobile; // as stored: the backend normalises it
        std::shared_ptr<SendWhatsAppReportUseCase> sendUseCase = c.read(sendWhatsAppReportUseCaseProvider);
        QCoro::Task<NotificationRecord> sending = (*sendUseCase)(std::move(message));
        record = co_await std::move(sending);
    } catch (...) {
        if (isStillShown(job.screen))
            showFailureMessage(
                job.screen, failureMessageOr<NotificationFailure>(std::current_exception(), whatsapp_report::kFailed));
        co_return;
    }
    if (!isStillShown(job.screen))
        co_return;
    if (record.status == NotificationStatus::sent) {
        try {
            logReportDocument(*c.read(logAuditActionUseCaseProvider), QStringLiteral("report.sent_whatsapp"), first,
                QStringLiteral("Sent via WhatsApp:"), int(job.reports.size()));
        } catch (...) { } // the audit never stops a release
        showSuccessMessage(job.screen, whatsapp_report::kSent);
        co_return;
    }
    const QString reason = record.errorMessage.value_or(QString());
    offerRetry(job, reason.isEmpty() ? whatsapp_report::kFailed : reason);
}

} // namespace

QCoro::Task<> sendReportViaWhatsApp(
    QPointer<QWidget> screen, AppContainer &container, ReportDetail report, ReportPdfInput input)
{
    QCoro::Task<> sending = send(WhatsAppSend {screen, &container, {std::move(report)}, false, std::move(input)});
    co_await std::move(sending);
}

QCoro::Task<> sendCombinedReportViaWhatsApp(
    QPointer<QWidget> screen, AppContainer &container, QList<ReportDetail> reports, ReportPdfInput input)
{
    QCoro::Task<> sending = send(WhatsAppSend {screen, &container, std::move(reports), true, std::move(input)});
    co_await std::move(sending);
}

} // namespace quorvel

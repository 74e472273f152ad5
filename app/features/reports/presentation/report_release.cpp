#include "features/reports/presentation/report_release.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_file_storage.h"
#include "core/printing/printing_service.h"
#include "core/utils/errors.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/navigator.h"
#include "features/audit/domain/audit_use_cases.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/billing/presentation/payment_gate.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/reports/data/report_branding_loader.h"
#include "features/reports/domain/report_document_settings.h"
#include "features/reports/domain/report_release_rules.h"
#include "features/reports/presentation/report_whatsapp.h"
#include "features/reports/presentation/reports_providers.h"

#include <QPrinter>

namespace quorvel {

const Provider<ReportBrandingLoader> reportBrandingLoaderProvider("reportBrandingLoaderProvider",
    [](AppContainer &c) { return std::make_shared<ReportBrandingLoader>(c.read(localFileStorageProvider)); });

QString report_release::failureMessage(ReleaseCaller caller, ReleaseAction action, std::exception_ptr error)
{
    const QString unavailable = failureMessageOr<SettingsUnavailable>(error, QString());
    if (!unavailable.isEmpty())
        return unavailable;
    switch (caller) {
    case ReleaseCaller::reportView:
    case ReleaseCaller::multiTestView:
        switch (action) {
        case ReleaseAction::pdf:
            return kViewPdfFailed;
        case ReleaseAction::print:
            return kViewPrintFailed;
        case ReleaseAction::whatsApp:
            return kViewWhatsAppFailed;
        }
        break;
    case ReleaseCaller::patientHistory:
        return failureMessageOr<ReportFailure>(error, kHistoryPdfFailed);
    case ReleaseCaller::reportsTable:
        switch (action) {
        case ReleaseAction::pdf:
            return failureMessageOr<ReportFailure>(error, kTablePdfFailed);
        case ReleaseAction::print:
            return failureMessageOr<ReportFailure>(error, kTablePrintFailed);
        case ReleaseAction::whatsApp:
            return failureMessageOr<ReportFailure>(error, kTableWhatsAppFailed);
        }
        break;
    }
    return kTablePdfFailed;
}

namespace {

QString runKey(ReleaseAction action, const QString &key)
{
    return QString::number(int(action)) + QLatin1Char('/') + key;
}

// The lab profile and the active template, both waited for (side by side); either one that
// cannot be loaded fails the document.
QCoro::Task<ReportDocumentSettings> documentSettings(AppContainer &container)
{
    ProviderWatch<ActiveReportTemplate> templates(container, activeReportTemplateProvider);
    std::shared_ptr<ActiveReportTemplate> active = templates.get();
    QCoro::Task<LabProfile> gettingProfile = awaitLabProfile(container);
    QCoro::Task<std::optional<ReportTemplate>> gettingTemplate = active->get();
    std::optional<LabProfile> profile;
    std::optional<ReportTemplate> reportTemplate;
    bool profileFailed = false;
    bool templatesFailed = false;
    try {
        profile = co_await std::move(gettingProfile);
    } catch (...) {
        profileFailed = true;
    }
    try {
        reportTemplate = co_await std::move(gettingTemplate);
    } catch (...) {
        templatesFailed = true;
    }
    if (profileFailed)
        throw report_release::SettingsUnavailable(report_release::kLabProfileUnavailable);
    if (templatesFailed)
        throw report_release::SettingsUnavailable(report_release::kTemplatesUnavailable);
    co_return resolveReportDocumentSettings(reportTemplate, profile);
}

// The lab's settings, the data mode, the client and the pictures for `brandingReport`.
QCoro::Task<ReportPdfInput> documentInput(AppContainer &container, ReportDetail brandingReport)
{
    QCoro::Task<ReportDocumentSettings> resolving = documentSettings(container);
    const ReportDocumentSettings settings = co_await std::move(resolving);
    const DataMode mode = container.read(activeDataModeProvider)->mode();
    std::shared_ptr<BackendClient> client = mode == DataMode::online ? container.read(supabaseClientProvider) : nullptr;
    std::shared_ptr<ReportBrandingLoader> loader = container.read(reportBrandingLoaderProvider);
    QCoro::Task<ReportBranding> loading = loader->load(client, settings.logoPath, mode, std::move(brandingReport));
    const ReportBranding branding = co_await std::move(loading);
    ReportPdfInput input = ReportPdfInput::fromSettings(settings);
    input.logoBytes = branding.logo;
    input.doctorSignatureBytes = branding.doctorSignature;
    input.technicianSignatureBytes = branding.technicianSignature;
    co_return input;
}

} // namespace

ReportRelease::ReportRelease(AppContainer &container, ReleaseCaller caller, QWidget *context)
    : QObject(context)
    , m_container(container)
    , m_caller(caller)
    , m_context(context)
{
    // Generate PDF opens the save dialog: have it built before it is asked for.
    PrintingService::current().prepareSaveDialog(context);
}

bool ReportRelease::isRunning(ReleaseAction action, const QString &key) const
{
    return m_running.contains(runKey(action, key));
}

bool ReportRelease::isBusy(ReleaseAction action, const QString &key) const
{
    return m_busy.contains(runKey(action, key));
}

bool ReportRelease::start(Request request)
{
    if (isRunning(request.action, request.key))
        return false;
    fireAndForget(run(std::move(request)), QStringLiteral("ReportRelease"));
    return true;
}

namespace {
QCoro::Task<QList<ReportDetail>> detailsAtHand(QList<ReportDetail> details)
{
    co_return details;
}
} // namespace

bool ReportRelease::startWithDetails(ReleaseAction action, QList<ReportDetail> subject, bool combined)
{
    if (subject.isEmpty())
        return false;
    Request request;
    request.action = action;
    request.patientDisplayId = subject.first().patientDisplayId;
    request.combined = combined;
    request.details = [subject] { return detailsAtHand(subject); };
    return start(std::move(request));
}

QCoro::Task<> ReportRelease::run(Request request)
{
    if (isRunning(request.action, request.key))
        co_return;
    m_running.insert(runKey(request.action, request.key));
    QCoro::Task<> performing
        = perform(QPointer<ReportRelease>(this), m_container, m_caller, m_context, std::move(request));
    co_await std::move(performing);
}

void ReportRelease::setBusy(const Request &request, bool busy)
{
    const QString key = runKey(request.action, request.key);
    if (busy)
        m_busy.insert(key);
    else
        m_busy.remove(key);
    Q_EMIT busyChanged(request.action, request.key, busy);
}

void ReportRelease::finish(const Request &request)
{
    if (isBusy(request.action, request.key))
        setBusy(request, false);
    m_running.remove(runKey(request.action, request.key));
}

QCoro::Task<QList<ReportDetail>> ReportRelease::fetchDetails(AppContainer &container, QStringList ids)
{
    std::shared_ptr<GetReportDetailUseCase> getDetail = container.read(getReportDetailUseCaseProvider);
    // All requested before any is awaited.
    std::vector<QCoro::Task<ReportDetail>> requests;
    requests.reserve(ids.size());
    for (const QString &id : ids)
        requests.push_back((*getDetail)(id));
    QList<ReportDetail> details;
    std::exception_ptr failure;
    for (QCoro::Task<ReportDetail> &request : requests) {
        try {
            ReportDetail detail = co_await std::move(request);
            details.append(std::move(detail));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return details;
}

QCoro::Task<> ReportRelease::perform(QPointer<ReportRelease> self, AppContainer &container, ReleaseCaller caller,
    QPointer<QWidget> context, Request request)
{
    const auto shown = [&] { return !self.isNull() && isStillShown(context); };
    const auto end = [&] {
        if (self)
            self->finish(request);
    };

    QCoro::Task<bool> checking = isReportPaymentPending(container, request.patientDisplayId);
    const bool pending = co_await std::move(checking);
    if (pending) {
        if (shown())
            showPaymentPendingSnack(context);
        end();
        co_return;
    }
    if (shown())
        self->setBusy(request, true);

    try {
        QCoro::Task<QList<ReportDetail>> loading = request.details();
        const QList<ReportDetail> details = co_await std::move(loading);
        if (details.isEmpty())
            throw ReportFailure(report_failure::kDetail);
        const bool combined = request.combined;
        const ReportDetail &first = details.first();
        const ReportDetail &representative = combined ? mostRecentlyUpdated(details) : first;
        const ReportDetail auditReport = caller == ReleaseCaller::multiTestView ? first : representative;
        const int testCount = combined ? int(details.size()) : 1;
        // Held, not referred to: a change of session or mode while a dialog is open replaces it.
        const std::shared_ptr<LogAuditActionUseCase> audit = container.read(logAuditActionUseCaseProvider);

        if (request.action == ReleaseAction::whatsApp) {
            // The table's row may be gone by now: it sends nothing then.
            if (caller == ReleaseCaller::reportsTable && !shown()) {
                end();
                co_return;
            }
            QCoro::Task<ReportPdfInput> preparing = documentInput(container, representative);
            const ReportPdfInput input = co_await std::move(preparing);
            if (combined) {
                QCoro::Task<> sending = sendCombinedReportViaWhatsApp(context, container, details, input);
                co_await std::move(sending);
            } else {
                QCoro::Task<> sending = sendReportViaWhatsApp(context, container, first, input);
                co_await std::move(sending);
            }
            end();
            co_return;
        }

        QCoro::Task<ReportPdfInput> preparing = documentInput(container, representative);
        ReportPdfInput input = co_await std::move(preparing);
        input.printSafe = request.action == ReleaseAction::print;
        ReportPdfBuilder builder = reportPdfBuilder(container);
        QCoro::Task<ReportPdfContent> drawing = builder.prepare(input, first.id);
        const ReportPdfContent content = co_await std::move(drawing);
        auto document = std::make_shared<pdf::Document>(
            combined ? builder.multiTestDocument(details, content) : builder.singleDocument(first, content));

        const QString fileName = combined ? combinedReportFileName(request.patientDisplayId)
                                          : reportDocumentFileName(first.patientDisplayId, first.testName);
        const auto drawOn = [document](QPrinter &target) { return document->print(target); };
        if (request.action == ReleaseAction::pdf) {
            const QByteArray bytes = document->toPdf();
            logReportDocument(*audit, QStringLiteral("report.pdf_generated"), auditReport,
                QStringLiteral("Generated PDF for"), testCount);
            QCoro::Task<bool> saving = PrintingService::current().saveAs(
                context.data(), PrintableDocument {fileName, [bytes] { return bytes; }, drawOn});
            const bool kept = co_await std::move(saving);
            if (kept)
                logReportDocument(*audit, QStringLiteral("report.pdf_downloaded"), auditReport,
                    QStringLiteral("Saved or printed the PDF of"), testCount);
        } else {
            if (!shown()) {
                end();
                co_return;
            }
            QCoro::Task<bool> printing = PrintingService::current().print(
                context.data(), PrintableDocument {fileName, [document] { return document->toPdf(); }, drawOn});
            const bool printed = co_await std::move(printing);
            if (printed)
                logReportDocument(
                    *audit, QStringLiteral("report.printed"), auditReport, QStringLiteral("Printed"), testCount);
        }
    } catch (...) {
        if (shown())
            showFailureMessage(
                context, report_release::failureMessage(caller, request.action, std::current_exception()));
    }
    end();
}

} // namespace quorvel

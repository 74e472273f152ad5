#pragma once

#include "core/di/app_container.h"
#include "features/reports/domain/report_detail.h"
#include "features/reports/presentation/pdf/report_pdf_builder.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The verification link of a report in the present data mode. Offline it is none when it cannot
// be had; online a link that cannot be made is a failure.
QCoro::Task<std::optional<QString>> resolveReportLink(AppContainer *container, QString reportId);
// A document builder whose QR codes follow the present data mode.
ReportPdfBuilder reportPdfBuilder(AppContainer &container);

// Sends one report's colour PDF to the patient's saved mobile over WhatsApp and tells the
// outcome over `screen`: a failed delivery offers "Retry" (a new document, a new message); a
// delivered one is audited. Nothing is shown or audited once `screen` is gone. Never fails.
QCoro::Task<> sendReportViaWhatsApp(
    QPointer<QWidget> screen, AppContainer &container, ReportDetail report, ReportPdfInput input);
// The same with one combined document of a patient's reports (in display order, not empty).
QCoro::Task<> sendCombinedReportViaWhatsApp(
    QPointer<QWidget> screen, AppContainer &container, QList<ReportDetail> reports, ReportPdfInput input);

namespace whatsapp_report {
inline const QString kNoMobile = QStringLiteral("This patient has no saved mobile number.");
inline const QString kSent = QStringLiteral("Report sent via WhatsApp.");
inline const QString kFailed = QStringLiteral("Unable to send via WhatsApp right now.");
inline const QString kRetry = QStringLiteral("Retry");
} // namespace whatsapp_report

} // namespace quorvel

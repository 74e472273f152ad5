#pragma once

#include "core/di/app_container.h"
#include "core/utils/errors.h"
#include "features/reports/domain/report_detail.h"
#include "features/reports/presentation/pdf/report_pdf_builder.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class ReportBrandingLoader;

// Loads the branding pictures of release documents; tests put one over their own folder here.
extern const Provider<ReportBrandingLoader> reportBrandingLoaderProvider;

enum class ReleaseAction { pdf, print, whatsApp };

// The places that release reports; each decides the subject's audit report and the messages.
enum class ReleaseCaller { reportView, multiTestView, patientHistory, reportsTable };

namespace report_release {
inline const QString kViewPdfFailed = QStringLiteral("Unable to generate the PDF right now. Please try again.");
inline const QString kViewPrintFailed = QStringLiteral("Unable to print this report right now. Please try again.");
inline const QString kViewWhatsAppFailed = QStringLiteral("Unable to prepare this report for WhatsApp right now.");
inline const QString kHistoryPdfFailed = QStringLiteral("Unable to generate the combined PDF right now.");
inline const QString kTablePdfFailed = QStringLiteral("Unable to generate the PDF right now.");
inline const QString kTablePrintFailed = QStringLiteral("Unable to print this report right now.");
inline const QString kTableWhatsAppFailed = QStringLiteral("Unable to load this report right now.");
// Every caller's message when the lab's own settings cannot be had: no document goes out without
// the lab that releases it.
inline const QString kLabProfileUnavailable
    = QStringLiteral("The lab's profile could not be loaded, so the report was not made. Please try again.");
inline const QString kTemplatesUnavailable
    = QStringLiteral("The lab's report templates could not be loaded, so the report was not made. Please try again.");

// The lab profile or the report templates could not be loaded for a document.
class SettingsUnavailable : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

// The caller's red message for a failed action.
QString failureMessage(ReleaseCaller caller, ReleaseAction action, std::exception_ptr error);
} // namespace report_release

// The one release flow of a screen or table: the payment check, the document settings of the
// moment, the branding, the document, the hand-over (save dialog, print dialog, WhatsApp) and
// the audit entries. It lives as a child of the widget that offers the actions; once that widget
// is gone a running action ends without messages, its audit entries already started still
// written. An action already running for the same key starts nothing on a second press.
class ReportRelease : public QObject
{
    Q_OBJECT
public:
    // The subject's details; ready at once for the views, loaded at the press for the others.
    using Details = std::function<QCoro::Task<QList<ReportDetail>>()>;

    struct Request
    {
        ReleaseAction action = ReleaseAction::pdf;
        QString key; // one run at a time per key and action (a row, or the screen)
        QString patientDisplayId; // for the payment check
        bool combined = false; // one combined document rather than one report's
        Details details;
    };

    ReportRelease(AppContainer &container, ReleaseCaller caller, QWidget *context);

    // Starts the action unless the same one runs for the same key; false when it started nothing.
    bool start(Request request);
    // The run itself, for callers that wait for it (tests).
    QCoro::Task<> run(Request request);

    // Starts the action for details already loaded (the views): the payment check goes by the
    // first report's display id.
    bool startWithDetails(ReleaseAction action, QList<ReportDetail> subject, bool combined);

    bool isRunning(ReleaseAction action, const QString &key = {}) const;
    // Set once the payment check has passed, cleared when the action ends.
    bool isBusy(ReleaseAction action, const QString &key = {}) const;

    // The details of `ids`, all requested at once, in the order of the ids; the first failure
    // fails them all.
    static QCoro::Task<QList<ReportDetail>> fetchDetails(AppContainer &container, QStringList ids);

Q_SIGNALS:
    void busyChanged(quorvel::ReleaseAction action, const QString &key, bool busy);

private:
    static QCoro::Task<> perform(QPointer<ReportRelease> self, AppContainer &container, ReleaseCaller caller,
        QPointer<QWidget> context, Request request);
    void setBusy(const Request &request, bool busy);
    void finish(const Request &request);

    AppContainer &m_container;
    ReleaseCaller m_caller;
    QPointer<QWidget> m_context;
    QSet<QString> m_running;
    QSet<QString> m_busy;
};

} // namespace quorvel

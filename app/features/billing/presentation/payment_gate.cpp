#include "features/billing/presentation/payment_gate.h"

#include "core/diagnostics/startup_diagnostics.h"
#include "core/widgets/floating_messages.h"
#include "features/billing/presentation/billing_providers.h"

#include <qcoro/qcorosignal.h>

namespace quorvel {

namespace {

void logReleased(std::exception_ptr error)
{
    StartupDiagnostics::log(
        QStringLiteral("isReportPaymentPending: invoices could not be loaded, the report is released: ")
        + describeError(error));
}

} // namespace

QCoro::Task<bool> isReportPaymentPending(AppContainer &container, QString patientDisplayId)
{
    std::exception_ptr failure;
    try {
        // The patient's invoices alone: a big lab's whole list would hold the release up.
        std::shared_ptr<GetInvoicesOfPatientUseCase> read = container.read(getInvoicesOfPatientUseCaseProvider);
        QCoro::Task<QList<Invoice>> reading = (*read)(patientDisplayId);
        const QList<Invoice> invoices = co_await std::move(reading);
        co_return isPaymentPendingIn(invoices, patientDisplayId);
    } catch (...) {
        failure = std::current_exception();
    }
    logReleased(failure);
    co_return false;
}

void showPaymentPendingSnack(QWidget *screen)
{
    showFailureMessage(screen, kPaymentPendingMessage, kFloatingMessageDuration);
}

} // namespace quorvel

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
        // Watching keeps the list alive while it loads, also when no screen shows it.
        ProviderWatch<BillingController> watch(container, billingControllerProvider);
        std::shared_ptr<BillingController> controller = watch.get();
        QCoro::Task<> settling = waitUntilSettled(controller);
        co_await std::move(settling);
        const AsyncValue<QList<Invoice>> &state = controller->state();
        if (state.hasError())
            failure = state.error();
        else
            co_return isPaymentPendingIn(state.value(), patientDisplayId);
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

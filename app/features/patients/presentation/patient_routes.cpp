#include "features/patients/presentation/patient_routes.h"

#include "core/diagnostics/startup_diagnostics.h"
#include "features/billing/presentation/patient_billing_screen.h"
#include "features/reports/presentation/multi_test_result_entry_screen.h"
#include "features/reports/presentation/result_entry_screen.h"

namespace quorvel {

QCoro::Task<RouteResult> routeToResultEntry(
    AppContainer &container, QWidget *context, const Patient &patient, const QString &testName)
{
    auto entry = openResultEntry(context, container, patient, testName);
    const bool saved = co_await entry;
    co_return RouteResult(QVariant(saved));
}

QCoro::Task<RouteResult> routeToMultiTestResultEntry(AppContainer &container, QWidget *context, const Patient &patient)
{
    auto entry = openMultiTestResultEntry(context, container, patient);
    const bool saved = co_await entry;
    co_return RouteResult(QVariant(saved));
}

// The patient history comes with the report views; until then the ask is only noted.
void routeToPatientHistory(AppContainer &, QWidget *, const Patient &patient)
{
    StartupDiagnostics::log(
        QStringLiteral("PatientRoutes.openPatientHistory: not available yet (patient %1)").arg(patient.displayId()));
}

void routeToPatientBilling(AppContainer &container, QWidget *context, const Patient &patient)
{
    openPatientBilling(context, container, patient);
}

} // namespace quorvel

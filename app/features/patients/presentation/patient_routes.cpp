#include "features/patients/presentation/patient_routes.h"

#include "features/billing/presentation/patient_billing_screen.h"
#include "features/reports/presentation/multi_test_result_entry_screen.h"
#include "features/reports/presentation/patient_history_screen.h"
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

void routeToPatientHistory(AppContainer &container, QWidget *context, const Patient &patient)
{
    openPatientHistory(context, container, patient);
}

void routeToPatientBilling(AppContainer &container, QWidget *context, const Patient &patient)
{
    openPatientBilling(context, container, patient);
}

} // namespace quorvel

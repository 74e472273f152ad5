#include "features/patients/presentation/patient_routes.h"

#include "core/diagnostics/startup_diagnostics.h"

namespace quorvel {

QCoro::Task<RouteResult> openResultEntry(AppContainer &, QWidget *, const Patient &patient, const QString &testName)
{
    StartupDiagnostics::log(QStringLiteral("PatientRoutes.openResultEntry: not available yet (patient %1, test %2)")
                                .arg(patient.displayId(), testName));
    co_return std::nullopt;
}

QCoro::Task<RouteResult> openMultiTestResultEntry(AppContainer &, QWidget *, const Patient &patient)
{
    StartupDiagnostics::log(QStringLiteral("PatientRoutes.openMultiTestResultEntry: not available yet (patient %1)")
                                .arg(patient.displayId()));
    co_return std::nullopt;
}

void openPatientHistory(AppContainer &, QWidget *, const Patient &patient)
{
    StartupDiagnostics::log(
        QStringLiteral("PatientRoutes.openPatientHistory: not available yet (patient %1)").arg(patient.displayId()));
}

void openPatientBilling(AppContainer &, QWidget *, const Patient &patient)
{
    StartupDiagnostics::log(
        QStringLiteral("PatientRoutes.openPatientBilling: not available yet (patient %1)").arg(patient.displayId()));
}

} // namespace quorvel

#pragma once

#include "core/di/app_container.h"
#include "core/widgets/navigator.h"
#include "features/patients/domain/patient.h"

#include <QString>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Where a registered patient's work is opened from the patient's details: result entry for one
// test or for all of them, the report history and the invoices. Each pushes its screen on the
// route stack of `context`. Result entry completes with what its screen pops with (true once
// results were saved); history and billing are not waited for.
QCoro::Task<RouteResult> routeToResultEntry(
    AppContainer &container, QWidget *context, const Patient &patient, const QString &testName);
QCoro::Task<RouteResult> routeToMultiTestResultEntry(AppContainer &container, QWidget *context, const Patient &patient);
void routeToPatientHistory(AppContainer &container, QWidget *context, const Patient &patient);
void routeToPatientBilling(AppContainer &container, QWidget *context, const Patient &patient);

// The openers a details dialog uses: the ones above unless a test puts its own in.
struct PatientRoutes
{
    std::function<QCoro::Task<RouteResult>(AppContainer &, QWidget *, const Patient &, const QString &)> resultEntry
        = routeToResultEntry;
    std::function<QCoro::Task<RouteResult>(AppContainer &, QWidget *, const Patient &)> multiTestResultEntry
        = routeToMultiTestResultEntry;
    std::function<void(AppContainer &, QWidget *, const Patient &)> history = routeToPatientHistory;
    std::function<void(AppContainer &, QWidget *, const Patient &)> billing = routeToPatientBilling;
};

} // namespace quorvel

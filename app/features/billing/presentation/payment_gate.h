#pragma once

#include "core/di/app_container.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace quorvel {

// Asked by every action that releases a report (a PDF, a print, a message) before it does
// anything: whether the patient's reports are held back for unpaid test fees. `patientDisplayId`
// is the patient's "PT-" form. Reads that patient's invoices alone. Never fails:
// when the invoices cannot be loaded the answer is no (the report is released), and the reason
// goes to the diagnostic log.
QCoro::Task<bool> isReportPaymentPending(AppContainer &container, QString patientDisplayId);

// Tells the user why the report was held back, in the red of failures, for 4 seconds.
void showPaymentPendingSnack(QWidget *screen);

inline const QString kPaymentPendingMessage
    = QStringLiteral("Payment Pending \u2014 Please pay the test fees before generating the report.");

} // namespace quorvel

#pragma once

#include "features/billing/domain/invoice.h"

#include <QDateTime>

namespace quorvel::test {

// Invoice 12 of Amelia Hart (PT-00012), made at noon UTC on 7 March 2025, with three lines: a
// whole amount, one with cents, and a third for the alternating fills.
inline const QDateTime kSampleInvoiceCreated(QDate(2025, 3, 7), QTime(12, 0), Qt::UTC);

inline Invoice sampleReceiptInvoice()
{
    Invoice i;
    i.id = QStringLiteral("x");
    i.invoiceNumber = 12;
    i.patientName = QStringLiteral("Amelia Hart");
    i.patientDisplayId = QStringLiteral("PT-00012");
    i.createdAt = kSampleInvoiceCreated;
    i.invoiceItems
        = {{QStringLiteral("CBC"), 1500}, {QStringLiteral("Lipid Profile"), 12.5}, {QStringLiteral("HbA1c"), 800}};
    return i;
}

} // namespace quorvel::test

#pragma once

#include "core/di/app_container.h"
#include "features/billing/domain/receipt.h"

#include <qcoro/qcorotask.h>

class QWidget;

namespace quorvel {

// Builds an invoice's receipt and hands it to the print-or-save dialog under its document name;
// completes when that dialog is finished, whatever the user chose there.
class ReceiptOutput
{
public:
    virtual ~ReceiptOutput() = default;
    virtual QCoro::Task<> present(QWidget *context, ReceiptContent receipt) = 0;
};

// The receipt drawn as a PDF and offered to the system's print dialog (PrintingService::print).
extern const Provider<ReceiptOutput> receiptOutputProvider;

} // namespace quorvel

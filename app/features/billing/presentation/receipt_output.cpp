#include "features/billing/presentation/receipt_output.h"

#include "core/printing/printing_service.h"
#include "features/billing/presentation/pdf/invoice_pdf_builder.h"

#include <memory>

namespace quorvel {

namespace {

// Draws the receipt and hands it to the print dialog: printing to a file writes the bytes built
// here unchanged, a printer gets the same pages drawn for it.
class PdfReceiptOutput final : public ReceiptOutput
{
public:
    QCoro::Task<> present(QWidget *context, ReceiptContent receipt) override
    {
        QCoro::Task<QByteArray> building = InvoicePdfBuilder::build(receipt);
        const QByteArray bytes = co_await std::move(building);
        auto pages = std::make_shared<pdf::Document>(InvoicePdfBuilder::document(receipt));
        PrintableDocument document {receipt.documentName, [bytes] { return bytes; },
            [pages](QPrinter &printer) { return pages->print(printer); }};
        QCoro::Task<bool> printing = PrintingService::current().print(context, std::move(document));
        co_await std::move(printing);
    }
};

} // namespace

const Provider<ReceiptOutput> receiptOutputProvider(
    "receiptOutputProvider", [](AppContainer &) { return std::make_shared<PdfReceiptOutput>(); });

} // namespace quorvel

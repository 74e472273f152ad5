#include "features/billing/presentation/receipt_output.h"

#include <stdexcept>

namespace quorvel {

namespace {

class UnavailableReceiptOutput final : public ReceiptOutput
{
public:
    QCoro::Task<> present(QWidget *, ReceiptContent) override
    {
        throw std::runtime_error("receipts cannot be drawn yet");
        co_return;
    }
};

} // namespace

const Provider<ReceiptOutput> receiptOutputProvider(
    "receiptOutputProvider", [](AppContainer &) { return std::make_shared<UnavailableReceiptOutput>(); });

} // namespace quorvel

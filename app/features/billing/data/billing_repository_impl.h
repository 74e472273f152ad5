#pragma once

#include "features/billing/data/billing_local_data_source.h"
#include "features/billing/data/billing_remote_data_source.h"
#include "features/billing/domain/invoice.h"

#include <type_traits>

namespace quorvel {

namespace billing_rows {
// The line a patient's test is billed with.
Json itemInputToInsertMap(const InvoiceItemInput &input);
} // namespace billing_rows

// The billing of one mode over its data source. The rules (what marking paid adds, how a note is
// kept) are the same in both; only where the rows live differs.
template<typename Source>
class BillingRepositoryOver final : public BillingRepository
{
public:
    explicit BillingRepositoryOver(std::shared_ptr<Source> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<QList<Invoice>> getInvoices() override;
    QCoro::Task<Invoice> syncPatientBilling(
        QString patientId, QList<InvoiceItemInput> items, bool paymentReceived) override;
    QCoro::Task<Invoice> setInvoicePaymentStatus(QString invoiceId, bool markAsPaid) override;
    QCoro::Task<Invoice> addPayment(
        QString invoiceId, double amount, QString method, std::optional<QString> note) override;
    QCoro::Task<> deleteInvoice(QString invoiceId) override;
    QCoro::Task<QList<Invoice>> getInvoicesOfPatient(QString patientDisplayId) override;
    QCoro::Task<InvoiceSpanFigures> getSpanFigures(QDateTime from, QDateTime to, int paymentLimit) override;
    QCoro::Task<SpanPaymentPage> getSpanPaymentPage(
        QDateTime from, QDateTime to, SpanPaymentCursor after, int limit) override;
    QCoro::Task<InvoicePage> getInvoicePage(std::optional<InvoicePageCursor> after, int limit) override;
    QCoro::Task<InvoicePage> searchInvoicePage(
        InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit) override;

    // Online, a refusal of the backend carries its own message to the user.
    static constexpr bool kOnline = std::is_same_v<Source, BillingRemoteDataSource>;
    static constexpr const char *kName = kOnline ? "BillingRepositoryImpl" : "BillingLocalRepositoryImpl";

private:
    std::shared_ptr<Source> m_source;
};

using BillingRepositoryImpl = BillingRepositoryOver<BillingRemoteDataSource>;
using BillingLocalRepositoryImpl = BillingRepositoryOver<BillingLocalDataSource>;

extern template class BillingRepositoryOver<BillingRemoteDataSource>;
extern template class BillingRepositoryOver<BillingLocalDataSource>;

} // namespace quorvel

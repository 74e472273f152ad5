#pragma once

#include "core/backend/backend_client.h"
#include "core/backend/postgrest_query.h"
#include "core/backend/remote_child_rows.h"
#include "core/backend/remote_owned_table.h"
#include "core/utils/json.h"
#include "features/billing/domain/invoice.h"

#include <QList>

#include <memory>
#include <optional>

namespace quorvel {

// The signed-in lab's invoices in the backend tables invoices, invoice_items and payments.
// Invoices come back as decorated rows, as the local data source gives them. Each operation takes
// the signed-in user's id once, before any request (none is sent without a session); every read,
// change and deletion is filtered on it and every new row carries it.
class BillingRemoteDataSource
{
public:
    // The invoice with everything it is shown with, in one request: a list of ids in the address
    // would outgrow what servers accept long before a lab's invoices run out.
    static constexpr const char *kSelect
        = "*, patient:patients(full_name, patient_number), invoice_items(*), payments(*)";

    explicit BillingRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~BillingRemoteDataSource() = default;

    // Newest created first; one request, however many invoices.
    virtual QCoro::Task<QList<Json>> fetchInvoices();
    // At most `limit` rows of fetchInvoices, from its start or from `after` (invoices created at
    // one time come in the order of their ids, so that a page ends where the next begins).
    virtual QCoro::Task<QList<Json>> fetchInvoicePage(std::optional<InvoicePageCursor> after, int limit);
    // The same page of the invoices the Billing search `query` picks, picked by the backend
    // (see BillingRepository::searchInvoicePage), with the cursor after the rows it picked.
    virtual QCoro::Task<PageOf<Json>> fetchInvoiceSearchPage(
        InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit);
    // Those of fetchInvoices whose patient_number is `patientNumber`: the patients of that number
    // first, then their invoices.
    virtual QCoro::Task<QList<Json>> fetchInvoicesOfPatientNumber(qint64 patientNumber);
    // What the invoices tell of [from, to), summed by the backend (invoice_span_figures), with at
    // most `paymentLimit` payments of the span, read beside the sums.
    virtual QCoro::Task<InvoiceSpanFigures> fetchSpanFigures(QString from, QString to, int paymentLimit);
    // At most `limit` payments made in [from, to) (the backend's span_payments), from `after` on.
    virtual QCoro::Task<SpanPaymentPage> fetchSpanPaymentPage(
        QString from, QString to, SpanPaymentCursor after, int limit);
    // The backend's error when the user has no invoice with this id.
    virtual QCoro::Task<Json> fetchInvoiceById(QString invoiceId);
    // Finds the patient's invoice and replaces its lines, or creates it with them. New lines go
    // in before the old ones go, so a failure on the way never leaves the invoice without lines.
    virtual QCoro::Task<Json> syncInvoiceItems(QList<Json> items, QString patientId);
    // When the lines cannot be written the new invoice is taken back (its number stays used).
    virtual QCoro::Task<Json> insertInvoice(QList<Json> items, QString patientId);
    // Refused, sending no insertion, when the user has no invoice with this id.
    virtual QCoro::Task<Json> insertPayment(
        QString invoiceId, QString method, std::optional<QString> note, double amount);
    virtual QCoro::Task<Json> clearPayments(QString invoiceId);
    // The backend removes the lines and payments with it; a missing id is no error.
    virtual QCoro::Task<> deleteInvoice(QString invoiceId);

    // A row as the backend answers it (with its embedded patient, lines and payments) as a
    // decorated invoice row.
    static Json decorate(Json row);

private:
    QString requireUserId() const { return m_client->requireUserId(); }
    PostgrestQuery decorated(const QString &userId) const;
    // The decorated invoices of the ids, a bounded number of ids per request.
    QCoro::Task<QList<Json>> fetchDecoratedIn(QString column, QStringList ids, QString userId);
    QCoro::Task<Json> fetchSingleInvoice(QString invoiceId, QString userId);
    // A page of the span's payments from the view span_payments.
    QCoro::Task<SpanPaymentPage> readSpanPayments(
        QString from, QString to, std::optional<SpanPaymentCursor> after, int limit);
    QCoro::Task<std::optional<Json>> fetchInvoiceRowByPatientId(QString patientId, QString userId);
    QCoro::Task<Json> createInvoice(QList<Json> items, QString patientId, QString userId);
    // The ids of the new rows.

    std::shared_ptr<BackendClient> m_client;
    RemoteOwnedTable m_invoices;
    RemoteChildRows m_items; // an invoice's lines
};

} // namespace quorvel

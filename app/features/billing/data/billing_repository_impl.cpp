/*
 * Implements the billing repository once for both modes, as a template over its data source, and
 * then instantiates it for the remote and the local source. Each public method passes a source
 * call to guardRepository, together with the operation's name, a BillingFailure kind and whether
 * the mode is online. Before that, small coroutines wrap the call to turn its decorated rows into
 * Invoice values or pages. Syncing and marking paid are built from the source's own operations. A
 * sync writes the lines first. Only then, if payment was received, does it settle the remaining
 * due with one payment.
 */
#include "features/billing/data/billing_repository_impl.h"

#include "core/async/keep_alive.h"
#include "core/async/on_worker.h"
#include "core/backend/repository_failures.h"
#include "core/utils/date_time.h"

namespace quorvel {

namespace billing_rows {

// A line row carries only the test name and amount, exactly as given. Nothing is rounded or
// checked here.
Json itemInputToInsertMap(const InvoiceItemInput &input)
{
    return Json {{"test_name", input.testName}, {"amount", input.amount}};
}

} // namespace billing_rows

namespace {

// The method and note of the single payment that setStatus writes when an invoice is marked paid.
const QString kMarkedPaidMethod = QStringLiteral("Cash");
const QString kMarkedPaidNote = QStringLiteral("Marked as Paid from Billing");

// No patient is shown with such a display id.
QCoro::Task<QList<Invoice>> noInvoices()
{
    co_return QList<Invoice>();
}

// Awaits all of the source's rows before any conversion. It then hands the whole list to
// convertOnWorker, which applies invoiceFromRow.
QCoro::Task<QList<Invoice>> converted(QCoro::Task<QList<Json>> fetch)
{
    QList<Json> rows = co_await std::move(fetch);
    QCoro::Task<QList<Invoice>> converting = convertOnWorker(std::move(rows), &invoiceFromRow);
    co_return co_await std::move(converting);
}

// A source operation whose decorated row comes back as an invoice.
QCoro::Task<Invoice> mapped(QCoro::Task<Json> row)
{
    co_return invoiceFromRow(co_await std::move(row));
}

// Unmarking clears every payment through clearPayments. Marking reads the invoice afresh and pays
// exactly its due amount. For example, an invoice of 100 with 70 paid gets one payment of 30 and
// then reads as paid.
template<typename Source>
QCoro::Task<Invoice> setStatus(std::shared_ptr<Source> source, QString invoiceId, bool markAsPaid)
{
    if (!markAsPaid) {
        QCoro::Task<Json> clearing = source->clearPayments(invoiceId);
        co_return invoiceFromRow(co_await std::move(clearing));
    }
    QCoro::Task<Json> reading = source->fetchInvoiceById(invoiceId);
    const Invoice invoice = invoiceFromRow(co_await std::move(reading));
    const double due = invoice.dueAmount();
    // This matches dueAmount's own rounding, which already returns 0 below 0.005. So an invoice
    // with 0.004 left is returned as read, with no payment written, while 0.01 is paid.
    if (!(due > 0.005))
        co_return invoice;
    QCoro::Task<Json> paying = source->insertPayment(invoiceId, kMarkedPaidMethod, kMarkedPaidNote, due);
    co_return invoiceFromRow(co_await std::move(paying));
}

// Turns each input into an insert row, keeping the given order. The source then replaces the lines
// of the patient's invoice or creates the invoice with them.
template<typename Source>
QCoro::Task<Invoice> syncItems(std::shared_ptr<Source> source, QString patientId, QList<InvoiceItemInput> items)
{
    QList<Json> rows;
    rows.reserve(items.size());
    for (const InvoiceItemInput &item : items)
        rows.append(billing_rows::itemInputToInsertMap(item));
    QCoro::Task<Json> syncing = source->syncInvoiceItems(std::move(rows), std::move(patientId));
    co_return invoiceFromRow(co_await std::move(syncing));
}

// Two guarded steps one after the other, not one inside the other, so that each failure is
// printed once: a failure to mark it paid reaches the caller in the words of that operation.
template<typename Source>
QCoro::Task<Invoice> sync(std::shared_ptr<Source> source, QString patientId, QList<InvoiceItemInput> items,
    bool paymentReceived, RepositoryOperation where, bool online)
{
    QCoro::Task<Invoice> syncing = guardRepository<BillingFailure>(
        syncItems(source, std::move(patientId), std::move(items)), where, billing_failure::kSync, online);
    const Invoice synced = co_await std::move(syncing);
    // The mark uses the id that the sync answered with, so it also reaches an invoice the sync has
    // only just created.
    if (!paymentReceived)
        co_return synced;
    QCoro::Task<Invoice> marking = guardRepository<BillingFailure>(
        setStatus(source, synced.id, true), where, billing_failure::kPaymentStatus, online);
    co_return co_await std::move(marking);
}

// A note of only spaces, such as "   ", becomes no note at all; any other note is kept trimmed.
std::optional<QString> trimmedNote(const std::optional<QString> &note)
{
    if (!note)
        return std::nullopt;
    const QString trimmed = note->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

template<typename Source>
QCoro::Task<QList<Invoice>> BillingRepositoryOver<Source>::getInvoices()
{
    // Chosen at compile time by whether the source offers fetchInvoiceEntries. A source without it
    // gives raw rows, which are converted once the whole list has arrived.
    if constexpr (requires { m_source->fetchInvoiceEntries(); }) {
        // A local list is turned into invoices row by row as it is read.
        return guardRepository<BillingFailure>(
            m_source->fetchInvoiceEntries(), {kName, "getInvoices"}, billing_failure::kLoad, kOnline);
    } else {
        return guardRepository<BillingFailure>(
            converted(m_source->fetchInvoices()), {kName, "getInvoices"}, billing_failure::kLoad, kOnline);
    }
}

namespace {

// Items keep the order of the rows. The cursor is worked out by the caller and only stored here.
InvoicePage invoicePage(const QList<Json> &rows, std::optional<InvoicePageCursor> next)
{
    InvoicePage page;
    page.next = std::move(next);
    page.items.reserve(rows.size());
    for (const Json &row : rows)
        page.items.append(invoiceFromRow(row));
    return page;
}

// The cursor is taken from the raw rows, not the invoices, because invoiceCursorAfter reads
// list_key, created_at and id from the JSON. invoiceFromRow does not carry list_key over.
QCoro::Task<InvoicePage> paged(QCoro::Task<QList<Json>> fetch, std::optional<InvoicePageCursor> after, int limit)
{
    const QList<Json> rows = co_await std::move(fetch);
    co_return invoicePage(rows, invoiceCursorAfter(rows, after, limit));
}

// A page whose source told where the next begins.
QCoro::Task<InvoicePage> pagedAsTold(QCoro::Task<PageOf<Json>> fetch)
{
    const PageOf<Json> rows = co_await std::move(fetch);
    co_return invoicePage(rows.items, rows.next);
}

} // namespace

template<typename Source>
QCoro::Task<InvoicePage> BillingRepositoryOver<Source>::getInvoicePage(
    std::optional<InvoicePageCursor> after, int limit)
{
    return guardRepository<BillingFailure>(paged(m_source->fetchInvoicePage(after, limit), after, limit),
        {kName, "getInvoicePage"}, billing_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<InvoicePage> BillingRepositoryOver<Source>::searchInvoicePage(
    InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit)
{
    return guardRepository<BillingFailure>(
        pagedAsTold(m_source->fetchInvoiceSearchPage(std::move(query), after, limit)), {kName, "searchInvoicePage"},
        billing_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<QList<Invoice>> BillingRepositoryOver<Source>::getInvoicesOfPatient(QString patientDisplayId)
{
    // A display id that is not the exact text of a patient number answers with an empty list and
    // sends no request to the source.
    const std::optional<qint64> number = patientNumberOfDisplayId(patientDisplayId);
    if (!number)
        return noInvoices();
    return guardRepository<BillingFailure>(converted(m_source->fetchInvoicesOfPatientNumber(*number)),
        {kName, "getInvoicesOfPatient"}, billing_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<InvoiceSpanFigures> BillingRepositoryOver<Source>::getSpanFigures(
    QDateTime from, QDateTime to, int paymentLimit)
{
    // Both times go to the source as ISO UTC text. The call goes through callKeepingAlive, so the
    // source stays held until the task finishes.
    return guardRepository<BillingFailure>(
        callKeepingAlive(m_source, &Source::fetchSpanFigures, toIsoUtc(from), toIsoUtc(to), paymentLimit),
        {kName, "getSpanFigures"}, billing_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<SpanPaymentPage> BillingRepositoryOver<Source>::getSpanPaymentPage(
    QDateTime from, QDateTime to, SpanPaymentCursor after, int limit)
{
    return guardRepository<BillingFailure>(callKeepingAlive(m_source, &Source::fetchSpanPaymentPage, toIsoUtc(from),
                                               toIsoUtc(to), std::move(after), limit),
        {kName, "getSpanPaymentPage"}, billing_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<Invoice> BillingRepositoryOver<Source>::syncPatientBilling(
    QString patientId, QList<InvoiceItemInput> items, bool paymentReceived)
{
    // Not wrapped in guardRepository here, because sync already guards each of its two steps
    // itself.
    return sync(m_source, std::move(patientId), std::move(items), paymentReceived,
        RepositoryOperation {kName, "syncPatientBilling"}, kOnline);
}

template<typename Source>
QCoro::Task<Invoice> BillingRepositoryOver<Source>::setInvoicePaymentStatus(QString invoiceId, bool markAsPaid)
{
    return guardRepository<BillingFailure>(setStatus(m_source, std::move(invoiceId), markAsPaid),
        {kName, "setInvoicePaymentStatus"}, billing_failure::kPaymentStatus, kOnline);
}

template<typename Source>
QCoro::Task<Invoice> BillingRepositoryOver<Source>::addPayment(
    QString invoiceId, double amount, QString method, std::optional<QString> note)
{
    // Only the note is changed on the way, by trimming it. The amount and method reach
    // insertPayment unchanged.
    return guardRepository<BillingFailure>(mapped(callKeepingAlive(m_source, &Source::insertPayment,
                                               std::move(invoiceId), std::move(method), trimmedNote(note), amount)),
        {kName, "addPayment"}, billing_failure::kPayment, kOnline);
}

template<typename Source>
QCoro::Task<> BillingRepositoryOver<Source>::deleteInvoice(QString invoiceId)
{
    return guardRepository<BillingFailure>(callKeepingAlive(m_source, &Source::deleteInvoice, std::move(invoiceId)),
        {kName, "deleteInvoice"}, billing_failure::kDelete, kOnline);
}

// Explicit instantiations that match the extern declarations in the header, so both modes are
// compiled from this one file.
template class BillingRepositoryOver<BillingRemoteDataSource>;
template class BillingRepositoryOver<BillingLocalDataSource>;

} // namespace quorvel

#pragma once

#include "core/utils/errors.h"
#include "core/utils/json.h"
#include "core/utils/list_pages.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// One billed line.
struct InvoiceItem
{
    QString testName;
    double amount = 0;

    bool operator==(const InvoiceItem &) const = default;
};

// One payment towards an invoice.
struct Payment
{
    double amount = 0;
    QString paymentMethod; // "Cash", "Card", "Bank Transfer", "Online", "Other"
    QDateTime paidAt;
    std::optional<QString> note;

    bool operator==(const Payment &) const = default;
};

// A line the patients feature asks to be billed: the test and its catalogue price (0 without).
struct InvoiceItemInput
{
    QString testName;
    double amount = 0;

    bool operator==(const InvoiceItemInput &) const = default;
};

// Derived, never stored.
enum class InvoiceStatus { unpaid, partiallyPaid, paid };

// "InvoiceStatus.unpaid", ...
QString invoiceStatusText(InvoiceStatus status);

// One patient's bill. Totals, dues and the status are derived on every call.
struct Invoice
{
    QString id;
    qint64 invoiceNumber = 0;
    QString patientId;
    QString patientName;
    QString patientDisplayId;
    double discountAmount = 0;
    std::optional<QString> notes;
    QList<InvoiceItem> invoiceItems;
    QList<Payment> payments; // newest first
    QDateTime createdAt;

    double subtotal() const;
    // Never below 0.
    double totalAmount() const;
    double paidAmount() const;
    // 0 when what is left is below 0.005 (an overpayment or a rounding remainder).
    double dueAmount() const;
    InvoiceStatus status() const;
    // "INV-" and the number, left-padded with zeros to five digits.
    QString displayId() const;

    bool operator==(const Invoice &) const = default;
};

class BillingFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace billing_failure {
inline const QString kLoad = QStringLiteral("Unable to load invoices right now. Please try again.");
inline const QString kSync = QStringLiteral("Unable to save this patient's billing right now. Please try again.");
inline const QString kPaymentStatus
    = QStringLiteral("Unable to update this invoice's payment status right now. Please try again.");
inline const QString kPayment = QStringLiteral("Unable to record this payment right now. Please try again.");
inline const QString kDelete = QStringLiteral("Unable to delete this invoice right now. Please try again.");
} // namespace billing_failure

// "INV-" and the number, left-padded with zeros to five digits; a longer number in full.
QString invoiceDisplayId(qint64 invoiceNumber);

// A payment as a summary of a span lists it: with its invoice's display id and patient's name.
struct SpanPayment
{
    QString invoiceDisplayId;
    QString patientName;
    double amount = 0;
    QString paymentMethod;
    QDateTime paidAt;

    bool operator==(const SpanPayment &) const = default;
};

// The payments made in a span a page at a time: by payment time (the stored text), newest first;
// payments of one time by invoice, in the invoice list's order, then in the invoice's own order.
using SpanPaymentCursor = KeyCursor;
using SpanPaymentPage = PageOf<SpanPayment>;

// What the invoices tell of a span [from, to): over the invoices created in it, the sum of their
// totals, their lines and the sum of what they still owe (every payment counted, also those made
// after the span), each summed in the list's order; the sum of every payment made in the span, of
// any invoice, newest first; and the first page of those payments.
struct InvoiceSpanFigures
{
    double totalSales = 0;
    int testsCount = 0;
    double totalPending = 0;
    double totalReceived = 0;
    QList<SpanPayment> payments; // the first page, newest first
    std::optional<SpanPaymentCursor> morePayments; // where the next page starts; none when that was all

    bool operator==(const InvoiceSpanFigures &) const = default;
};

// How both repositories read a payment of a span: invoice_number (shown as its display id),
// patient_name (none: "Unknown patient"), amount, payment_method and paid_at. Throws when a column it needs is missing
// or unreadable.
SpanPayment spanPaymentFromRow(const Json &row);

// The figures of [from, to) over `invoices` (a whole list, in its order), with every payment of the
// span in `payments` and no next page.
InvoiceSpanFigures invoiceSpanFigures(const QList<Invoice> &invoices, const QDateTime &from, const QDateTime &to);

// A payment's key in a page of a span's payments cut from a whole list: its time as one fixed UTC
// text, which orders as the times do.
QString spanPaymentKey(const SpanPayment &payment);

// Whether a report of the patient is held back for unpaid fees: the patient's invoices (matched
// by display id) total more than 0 and still have more than 0.005 due between them.
bool isPaymentPendingIn(const QList<Invoice> &invoices, const QString &patientDisplayId);

// What the Billing search asks of a database: a text (a searchNeedle; empty asks nothing) and a
// status.
struct InvoiceQuery
{
    InvoiceQuery(QString needle = {}, std::optional<InvoiceStatus> status = std::nullopt)
        : needle(std::move(needle))
        , status(status)
    { }

    QString needle;
    std::optional<InvoiceStatus> status;

    // Whether the invoice passes both: see invoiceMatchesSearch.
    bool matches(const Invoice &invoice) const;
};

// The invoice list a page at a time: by creation time (the stored text), newest first.
using InvoicePageCursor = KeyCursor;
using InvoicePage = PageOf<Invoice>;

// The cursor after `rows` (decorated invoice rows as a source read them, in the list's order),
// read from `after` with at most `limit` rows.
std::optional<InvoicePageCursor> invoiceCursorAfter(
    const QList<Json> &rows, const std::optional<InvoicePageCursor> &after, int limit);

// How both repositories read an invoice row decorated with its patient, lines and payments.
// Throws when a column it needs is missing or unreadable.
Invoice invoiceFromRow(const Json &row);

// The billing of the current owner in one data mode. Every operation fails only with a
// BillingFailure; another owner's invoice counts as absent.
class BillingRepository
{
public:
    virtual ~BillingRepository() = default;

    // Newest first, each with its lines and payments (newest first).
    virtual QCoro::Task<QList<Invoice>> getInvoices() = 0;
    // Finds or creates the patient's invoice, replaces its lines by `items` and, when asked,
    // marks it paid; the invoice as stored afterwards.
    virtual QCoro::Task<Invoice> syncPatientBilling(
        QString patientId, QList<InvoiceItemInput> items, bool paymentReceived)
        = 0;
    // Not paid: every payment goes. Paid: one "Cash" payment of what is due, when more than 0.005 is.
    virtual QCoro::Task<Invoice> setInvoicePaymentStatus(QString invoiceId, bool markAsPaid) = 0;
    virtual QCoro::Task<Invoice> addPayment(
        QString invoiceId, double amount, QString method, std::optional<QString> note)
        = 0;
    virtual QCoro::Task<> deleteInvoice(QString invoiceId) = 0;

    // The invoices of the patient shown as `patientDisplayId` ("PT-" form), as getInvoices() lists
    // them. By default picked from getInvoices(); a repository over a database asks for them alone.
    virtual QCoro::Task<QList<Invoice>> getInvoicesOfPatient(QString patientDisplayId);
    // The figures a financial summary of [from, to) takes from the invoices, with at most
    // `paymentLimit` (> 0) payments of the span. By default computed over getInvoices(); a
    // repository over a database has the database sum them.
    virtual QCoro::Task<InvoiceSpanFigures> getSpanFigures(QDateTime from, QDateTime to, int paymentLimit);
    // At most `limit` (> 0) payments made in [from, to), from the page that ended at `after` on.
    // By default cut from getInvoices(); a repository over a database asks for that page alone.
    virtual QCoro::Task<SpanPaymentPage> getSpanPaymentPage(
        QDateTime from, QDateTime to, SpanPaymentCursor after, int limit);
    // At most `limit` (> 0) invoices of getInvoices()'s list, from its start or from `after` (the
    // `next` of the page before). By default cut from getInvoices() (the cursor counts the rows
    // held before); a repository over a database asks for that page alone.
    virtual QCoro::Task<InvoicePage> getInvoicePage(std::optional<InvoicePageCursor> after, int limit);
    // A page of the invoices of getInvoicePage's list that `query` finds, keyed and cut as that
    // list's pages are. By default picked from getInvoices(); a repository over a database has the
    // database pick them (it may let through invoices InvoiceQuery::matches does not find, never
    // leave out one it finds).
    virtual QCoro::Task<InvoicePage> searchInvoicePage(
        InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit);
};

// Whether the Billing search finds the invoice: `needle` (a searchNeedle) occurs in the
// lower-cased patient name, patient display id, invoice display id or a line's test name.
bool invoiceMatchesSearch(const Invoice &invoice, const QString &needle);

// The patient number a "PT-" display id stands for; none for a text no number is shown as.
std::optional<qint64> patientNumberOfDisplayId(const QString &patientDisplayId);

} // namespace quorvel

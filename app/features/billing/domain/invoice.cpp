/*
 * Computes an invoice's totals, dues and status from its lines, discount and payments. It also
 * builds invoices and span payments from backend rows. It gives the repository base class
 * in-memory defaults for the patient filter, paging, search and span figures. Each of these
 * defaults loads the whole list through getInvoices, then filters or pages it. So a repository
 * that only overrides getInvoices still answers every query. Amounts are doubles, and a due under
 * half a cent counts as nothing.
 */
#include "features/billing/domain/invoice.h"

#include "core/utils/date_time.h"
#include "core/utils/row_fields.h"
#include "features/reports/domain/lab_report.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {

// Any value not named in the switch falls through to "unpaid", the same as unpaid itself.
QString invoiceStatusText(InvoiceStatus status)
{
    switch (status) {
    case InvoiceStatus::partiallyPaid:
        return QStringLiteral("InvoiceStatus.partiallyPaid");
    case InvoiceStatus::paid:
        return QStringLiteral("InvoiceStatus.paid");
    case InvoiceStatus::unpaid:
        break;
    }
    return QStringLiteral("InvoiceStatus.unpaid");
}

double Invoice::subtotal() const
{
    double sum = 0;
    for (const InvoiceItem &item : invoiceItems)
        sum += item.amount;
    return sum;
}

// A discount larger than the lines gives 0, never a negative total. For example, lines of 50 with
// a discount of 80 give 0, not -30.
double Invoice::totalAmount() const
{
    const double total = subtotal() - discountAmount;
    return total < 0 ? 0 : total;
}

double Invoice::paidAmount() const
{
    double sum = 0;
    for (const Payment &payment : payments)
        sum += payment.amount;
    return sum;
}

// Overpayment and sub-cent remainders both read as 0. A total of 100 with 120 paid gives 0, and
// 100 with 99.996 paid gives 0.004, which also becomes 0.
double Invoice::dueAmount() const
{
    const double due = totalAmount() - paidAmount();
    return due < 0.005 ? 0 : due;
}

// With no positive payment sum the invoice is unpaid, even when its total is 0. Otherwise it is
// paid only when the due rounds to 0. For example, 100 with 40 paid is partially paid.
InvoiceStatus Invoice::status() const
{
    if (!(paidAmount() > 0))
        return InvoiceStatus::unpaid;
    return dueAmount() > 0 ? InvoiceStatus::partiallyPaid : InvoiceStatus::paid;
}

QString Invoice::displayId() const
{
    return invoiceDisplayId(invoiceNumber);
}

QString invoiceDisplayId(qint64 invoiceNumber)
{
    // Pads to five digits, so 42 gives "INV-00042". A longer number shows in full.
    return QStringLiteral("INV-%1").arg(invoiceNumber, 5, 10, QLatin1Char('0'));
}

SpanPayment spanPaymentFromRow(const Json &row)
{
    using namespace row_fields;
    return SpanPayment {invoiceDisplayId(qint64(number(row, "invoice_number"))),
        textOrNone(row, "patient_name").value_or(QStringLiteral("Unknown patient")), number(row, "amount"),
        text(row, "payment_method"), time(row, "paid_at")};
}

// Both bounds form a half-open span: a time equal to `to` is left out. Sales, tests and pending
// count only invoices created inside the span.
InvoiceSpanFigures invoiceSpanFigures(const QList<Invoice> &invoices, const QDateTime &from, const QDateTime &to)
{
    const auto within = [&](const QDateTime &time) { return time >= from && time < to; };
    InvoiceSpanFigures figures;
    for (const Invoice &invoice : invoices) {
        if (within(invoice.createdAt)) {
            figures.totalSales += invoice.totalAmount();
            figures.testsCount += int(invoice.invoiceItems.size());
            figures.totalPending += invoice.dueAmount();
        }
        // Money received counts by the payment's time, whenever its invoice was made.
        for (const Payment &payment : invoice.payments) {
            if (within(payment.paidAt)) {
                figures.payments.append(SpanPayment {
                    invoice.displayId(), invoice.patientName, payment.amount, payment.paymentMethod, payment.paidAt});
            }
        }
    }
    // Newest first. The stable sort keeps payments with the same time in the order they were met.
    std::stable_sort(figures.payments.begin(), figures.payments.end(),
        [](const SpanPayment &a, const SpanPayment &b) { return a.paidAt > b.paidAt; });
    for (const SpanPayment &payment : std::as_const(figures.payments))
        figures.totalReceived += payment.amount;
    return figures;
}

QString spanPaymentKey(const SpanPayment &payment)
{
    return toIsoUtc(payment.paidAt);
}

bool isPaymentPendingIn(const QList<Invoice> &invoices, const QString &patientDisplayId)
{
    double total = 0;
    double due = 0;
    for (const Invoice &invoice : invoices) {
        if (invoice.patientDisplayId != patientDisplayId)
            continue;
        total += invoice.totalAmount();
        due += invoice.dueAmount();
    }
    // No invoice sums to 0 and is never held back.
    return total > 0 && due > 0.005;
}

Invoice invoiceFromRow(const Json &row)
{
    using namespace row_fields;
    Invoice invoice;
    invoice.id = text(row, "id");
    invoice.invoiceNumber = qint64(number(row, "invoice_number"));
    invoice.patientId = text(row, "patient_id");
    invoice.patientName = textOrNone(row, "patient_name").value_or(QStringLiteral("Unknown patient"));
    // A missing patient number reads as 0 and is still turned into a display id.
    invoice.patientDisplayId = patientDisplayId(qint64(numberOrNone(row, "patient_number").value_or(0)));
    invoice.discountAmount = number(row, "discount_amount");
    invoice.notes = textOrNone(row, "notes");
    invoice.createdAt = time(row, "created_at");
    // The row's own list, read where it stands (a copy per invoice doubled the work of a long list).
    static const Json kNone = Json::array();
    // A missing or null list reads as the shared empty array. Any other non-list throws, naming
    // its key.
    const auto list = [&](const char *key) -> const Json & {
        const auto it = row.find(key);
        if (it == row.end() || it->is_null())
            return kNone;
        if (!it->is_array())
            throw std::runtime_error(std::string(key) + " is not a list");
        return *it;
    };
    for (const Json &item : list("invoice_items"))
        invoice.invoiceItems.append(InvoiceItem {text(item, "test_name"), number(item, "amount")});
    for (const Json &payment : list("payments"))
        invoice.payments.append(Payment {number(payment, "amount"), text(payment, "payment_method"),
            time(payment, "paid_at"), textOrNone(payment, "note")});
    return invoice;
}

std::optional<qint64> patientNumberOfDisplayId(const QString &patientDisplayId)
{
    if (!patientDisplayId.startsWith(QLatin1String("PT-")))
        return std::nullopt;
    bool ok = false;
    // Everything after "PT-" must parse as a number. The round-trip check below then rejects any
    // other spelling of that number.
    const qint64 number = patientDisplayId.mid(3).toLongLong(&ok);
    // Only the exact text a number is shown as: "PT-7" or "PT-+0007" name no patient.
    if (!ok || patientDisplayId != quorvel::patientDisplayId(number))
        return std::nullopt;
    return number;
}

QCoro::Task<QList<Invoice>> BillingRepository::getInvoicesOfPatient(QString patientDisplayId)
{
    QCoro::Task<QList<Invoice>> loading = getInvoices();
    QList<Invoice> invoices = co_await std::move(loading);
    // Compares display ids exactly, so "pt-00007" matches nothing if ids are shown in upper case.
    invoices.removeIf([&](const Invoice &invoice) { return invoice.patientDisplayId != patientDisplayId; });
    co_return invoices;
}

QCoro::Task<InvoicePage> BillingRepository::getInvoicePage(std::optional<InvoicePageCursor> after, int limit)
{
    QCoro::Task<QList<Invoice>> loading = getInvoices();
    const QList<Invoice> invoices = co_await std::move(loading);
    // Keys are creation times with milliseconds. Invoices made in the same millisecond share a
    // key.
    co_return pageOfWholeList(invoices, after, limit,
        [](const Invoice &invoice) { return invoice.createdAt.toString(Qt::ISODateWithMs); });
}

QCoro::Task<InvoicePage> BillingRepository::searchInvoicePage(
    InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit)
{
    QCoro::Task<QList<Invoice>> loading = getInvoices();
    QList<Invoice> invoices = co_await std::move(loading);
    invoices.removeIf([&](const Invoice &invoice) { return !query.matches(invoice); });
    co_return pageOfWholeList(
        invoices, after, limit, [](const Invoice &invoice) { return invoice.createdAt.toString(Qt::ISODateWithMs); });
}

bool InvoiceQuery::matches(const Invoice &invoice) const
{
    // An empty needle or an absent status matches every invoice. invoiceMatchesSearch lowers only
    // the invoice's text, so the needle must already be lower case.
    return (needle.isEmpty() || invoiceMatchesSearch(invoice, needle)) && (!status || invoice.status() == *status);
}

bool invoiceMatchesSearch(const Invoice &invoice, const QString &needle)
{
    if (invoice.patientName.toLower().contains(needle) || invoice.patientDisplayId.toLower().contains(needle)
        || invoice.displayId().toLower().contains(needle))
        return true;
    return std::any_of(invoice.invoiceItems.cbegin(), invoice.invoiceItems.cend(),
        [&](const InvoiceItem &item) { return item.testName.toLower().contains(needle); });
}

std::optional<InvoicePageCursor> invoiceCursorAfter(
    const QList<Json> &rows, const std::optional<InvoicePageCursor> &after, int limit)
{
    QStringList keys;
    for (const Json &row : rows) {
        // A local row's key is its time and row number; a remote row's its time and id.
        const auto it = row.find("list_key");
        if (it != row.end()) {
            keys.append(it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString());
            continue;
        }
        const QString time = row_fields::textOrNone(row, "created_at").value_or(QString());
        const std::optional<QString> id = row_fields::textOrNone(row, "id");
        // A row without an id is keyed by its time alone. A row without a time gets an empty key.
        keys.append(id ? timeAndIdKey(time, *id) : time);
    }
    return keyCursorAfter(keys, after, limit);
}

QCoro::Task<InvoiceSpanFigures> BillingRepository::getSpanFigures(QDateTime from, QDateTime to, int paymentLimit)
{
    QCoro::Task<QList<Invoice>> loading = getInvoices();
    const QList<Invoice> invoices = co_await std::move(loading);
    InvoiceSpanFigures figures = invoiceSpanFigures(invoices, from, to);
    // The totals were summed over every payment of the span before this cut. So totalReceived
    // covers the whole span even when only paymentLimit payments are kept.
    SpanPaymentPage first = pageOfWholeList(figures.payments, std::nullopt, paymentLimit, spanPaymentKey);
    figures.payments = std::move(first.items);
    figures.morePayments = std::move(first.next);
    co_return figures;
}

QCoro::Task<SpanPaymentPage> BillingRepository::getSpanPaymentPage(
    QDateTime from, QDateTime to, SpanPaymentCursor after, int limit)
{
    QCoro::Task<QList<Invoice>> loading = getInvoices();
    const QList<Invoice> invoices = co_await std::move(loading);
    // Every page rebuilds the figures of the whole span and then takes the page after `after`.
    co_return pageOfWholeList(invoiceSpanFigures(invoices, from, to).payments, after, limit, spanPaymentKey);
}

} // namespace quorvel

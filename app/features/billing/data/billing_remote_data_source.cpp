/*
 * Reads and writes the owner's invoices, their lines and payments through a PostgREST-style
 * backend client. Reads start from decorated(), which selects kSelect's columns for the owner and
 * orders each invoice's embedded payments newest paid first; every row read passes through
 * decorate, which flattens the embedded patient into patient_name and patient_number and makes
 * sure both lists are arrays. Each write that returns an invoice (creating it, replacing its
 * lines, adding or clearing payments) ends by reading it back through fetchSingleInvoice, so
 * callers always get a decorated row. All public calls except deleteInvoice first take the user id
 * from requireUserId and filter by owner_id.
 */
#include "features/billing/data/billing_remote_data_source.h"

#include "core/async/settled.h"
#include "core/utils/row_fields.h"
#include "core/utils/search_text.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace quorvel {

namespace {

// Backend table names; kDecoratedColumns turns kSelect into a QString once, for every decorated()
// query.
const QString kInvoices = QStringLiteral("invoices");
const QString kItems = QStringLiteral("invoice_items");
const QString kPayments = QStringLiteral("payments");
const QString kDecoratedColumns = QString::fromLatin1(BillingRemoteDataSource::kSelect);

} // namespace

// The client is shared three ways: m_client for one-off queries, m_invoices as an invoices helper
// ordered by created_at, and m_items as the lines helper keyed by invoice_id. The first two copy
// the pointer; m_items takes it by move.
BillingRemoteDataSource::BillingRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_client(client)
    , m_invoices(client, {kInvoices, QStringLiteral("created_at"), false, false})
    , m_items(std::move(client), kItems, QStringLiteral("invoice_id"))
{ }

// Flattens one backend row. For example, {"patient":{"full_name":"A","patient_number":7}} becomes
// patient_name "A" and patient_number 7, and "patient" is removed. If either value is missing or
// has the wrong type, the row gets "Unknown patient" and number 0.
Json BillingRemoteDataSource::decorate(Json row)
{
    std::optional<QString> name;
    std::optional<double> number;
    const auto patient = row.find("patient");
    // A null or absent patient is not an object, so it gives neither value.
    if (patient != row.end() && patient->is_object()) {
        const auto fullName = patient->find("full_name");
        if (fullName != patient->end() && fullName->is_string())
            name = fullName->get<QString>();
        const auto patientNumber = patient->find("patient_number");
        if (patientNumber != patient->end() && patientNumber->is_number())
            number = patientNumber->get<double>();
    }
    // A patient without a name or a number reads as no patient at all.
    if (name && number) {
        row["patient_name"] = *name;
        // The number arrives as a JSON number and is truncated: 7.0 becomes 7.
        row["patient_number"] = qint64(*number);
    } else {
        row["patient_name"] = "Unknown patient";
        row["patient_number"] = 0;
    }
    row.erase("patient");
    // A list that is absent or null becomes [], so readers can iterate it without checking.
    for (const char *list : {"invoice_items", "payments"}) {
        if (!row.contains(list) || row[list].is_null())
            row[list] = Json::array();
    }
    return row;
}

// The base invoice query. It filters by owner and orders the embedded payments by paid_at
// descending inside the payments table. It puts no order on the invoices, so each caller adds its
// own.
PostgrestQuery BillingRemoteDataSource::decorated(const QString &userId) const
{
    OrderOptions newestPaymentFirst {false};
    newestPaymentFirst.referencedTable = kPayments;
    return m_client->from(kInvoices)
        .select(kDecoratedColumns)
        .eq(QStringLiteral("owner_id"), userId)
        .order(QStringLiteral("paid_at"), newestPaymentFirst);
}

QCoro::Task<QList<Json>> BillingRemoteDataSource::fetchInvoices()
{
    const QString userId = requireUserId();
    // Newest created first, matching the local list's order.
    const PostgrestQuery query = decorated(userId).order(QStringLiteral("created_at"), OrderOptions {false});
    QCoro::Task<QList<Json>> listing = query.rows(&decorate);
    co_return co_await std::move(listing);
}

// Reads the decorated invoices whose `column` is one of `ids`. With 250 ids, three requests run
// one after another: ids 0 to 99, 100 to 199, and 200 to 249. With no ids, no request is made and
// the list is empty.
QCoro::Task<QList<Json>> BillingRemoteDataSource::fetchDecoratedIn(QString column, QStringList ids, QString userId)
{
    // Ids travel in the address: a bounded number per request keeps it short.
    constexpr int kIdsPerRequest = 100;
    QList<Json> out;
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerRequest) {
        Json chunk = Json::array();
        for (const QString &id : ids.mid(start, kIdsPerRequest))
            chunk.push_back(id);
        const PostgrestQuery query = decorated(userId).in(column, chunk);
        QCoro::Task<QList<Json>> listing = query.rows(&decorate);
        QList<Json> rows = co_await std::move(listing);
        // The first list is kept whole; the rows of the next are moved into it.
        if (out.isEmpty())
            out = std::move(rows);
        else
            out.append(std::move(rows));
    }
    // Newest created first, as the whole list has them.
    std::stable_sort(out.begin(), out.end(), [](const Json &a, const Json &b) {
        // The chunks come back unordered, so the whole list is sorted here. stable_sort keeps rows
        // with equal created_at in the order they arrived.
        return row_fields::time(a, "created_at") > row_fields::time(b, "created_at");
    });
    co_return out;
}

QCoro::Task<QList<Json>> BillingRemoteDataSource::fetchInvoicePage(std::optional<InvoicePageCursor> after, int limit)
{
    const QString userId = requireUserId();
    // id breaks ties between equal created_at values, so rows have a fixed order across pages.
    // pageFrom takes the page after `after` by created_at, at most `limit` rows.
    const PostgrestQuery query = decorated(userId)
                                     .order(QStringLiteral("created_at"), OrderOptions {false})
                                     .order(QStringLiteral("id"), OrderOptions {false})
                                     .pageFrom(QStringLiteral("created_at"), after, limit);
    QCoro::Task<QList<Json>> listing = query.rows(&decorate);
    co_return co_await std::move(listing);
}

QCoro::Task<PageOf<Json>> BillingRemoteDataSource::fetchInvoiceSearchPage(
    InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit)
{
    // The backend's view of what the search looks in picks the page's invoices; they are then read
    // as the list reads them. The next page goes on from the rows picked, not from those read: an
    // invoice deleted between the two reads leaves this page short, not the search at its end.
    const QString userId = requireUserId();
    PostgrestQuery picking = m_client->from(QStringLiteral("invoice_search"))
                                 .select(QStringLiteral("id, created_at"))
                                 .eq(QStringLiteral("owner_id"), userId);
    // An empty needle adds no text condition; otherwise a row matches when any of the four columns
    // fits the pattern.
    if (!query.needle.isEmpty()) {
        const QStringList searched {QStringLiteral("display_id"), QStringLiteral("patient_name"),
            QStringLiteral("patient_display_id"), QStringLiteral("test_names")};
        picking = picking.ilikeAny(searched, restContainsPattern(query.needle));
    }
    // A status as the program reckons it (see Invoice::status), a hair wider at its edges: the
    // program's own check keeps the true ones.
    const QString paid = QStringLiteral("paid_amount");
    const QString due = QStringLiteral("due_amount");
    // The status windows are as follows. Unpaid means paid ≤ 1e-9. Partially paid means paid >
    // 1e-9 and due ≥ 0.005 − 1e-9. Paid means paid > 1e-9 and due < 0.005 + 1e-9. A due of exactly
    // 0.005 falls in both of the last two, and the program's own check decides. Any other status
    // adds no condition.
    if (query.status == InvoiceStatus::unpaid) {
        picking = picking.lte(paid, 1e-9);
    } else if (query.status == InvoiceStatus::partiallyPaid) {
        picking = picking.gt(paid, 1e-9).gte(due, 0.005 - 1e-9);
    } else if (query.status == InvoiceStatus::paid) {
        picking = picking.gt(paid, 1e-9).lt(due, 0.005 + 1e-9);
    }
    picking = picking.order(QStringLiteral("created_at"), OrderOptions {false})
                  .order(QStringLiteral("id"), OrderOptions {false})
                  .pageFrom(QStringLiteral("created_at"), after, limit);
    QCoro::Task<Json> pick = picking.execute();
    const Json picked = co_await std::move(pick);
    PageOf<Json> page;
    // The cursor comes from the picked rows, before the second read, so a deleted invoice cannot
    // change where the next page starts.
    page.next = invoiceCursorAfter(QList<Json>(picked.begin(), picked.end()), after, limit);
    // Nothing was picked, so the page has no items and there is no second request.
    if (picked.empty())
        co_return page;
    Json ids = Json::array();
    for (const Json &row : picked)
        ids.push_back(row.at("id"));
    // The ids are read back in the picking order. The `in` filter alone does not order them.
    const PostgrestQuery reading = decorated(userId)
                                       .in(QStringLiteral("id"), ids)
                                       .order(QStringLiteral("created_at"), OrderOptions {false})
                                       .order(QStringLiteral("id"), OrderOptions {false});
    QCoro::Task<QList<Json>> listing = reading.rows(&decorate);
    page.items = co_await std::move(listing);
    co_return page;
}

QCoro::Task<QList<Json>> BillingRemoteDataSource::fetchInvoicesOfPatientNumber(qint64 patientNumber)
{
    const QString userId = requireUserId();
    // decorate sets patient_number on every row, so the default 0 in the filter below only matters
    // for a row that lacks the key.
    if (patientNumber == 0) {
        // Invoices of no readable patient read as number 0: only the whole list tells them.
        QCoro::Task<QList<Json>> all = fetchInvoices();
        QList<Json> rows = co_await std::move(all);
        rows.removeIf([](const Json &row) { return row.value("patient_number", Json(0)) != Json(0); });
        co_return rows;
    }
    // Several patients of the owner may share a number; all of their invoices are read. If none is
    // found, fetchDecoratedIn gets no ids and returns an empty list.
    const PostgrestQuery patients = m_client->from(QStringLiteral("patients"))
                                        .select(QStringLiteral("id"))
                                        .eq(QStringLiteral("owner_id"), userId)
                                        .eq(QStringLiteral("patient_number"), patientNumber);
    QCoro::Task<Json> findPatients = patients.execute();
    const Json found = co_await std::move(findPatients);
    QStringList ids;
    for (const Json &row : found)
        ids.append(row_fields::text(row, "id"));
    QCoro::Task<QList<Json>> reading = fetchDecoratedIn(QStringLiteral("patient_id"), ids, userId);
    co_return co_await std::move(reading);
}

QCoro::Task<InvoiceSpanFigures> BillingRemoteDataSource::fetchSpanFigures(QString from, QString to, int paymentLimit)
{
    // The returned id is not used here; the rpc calls pass only the span.
    requireUserId();
    // The backend sums as the program did, the invoices' figures and the money received in calls
    // of their own; the first page of the span's payments comes beside them.
    const Json span {{"p_from", from}, {"p_to", to}};
    const PostgrestQuery sumCall = m_client->rpc(QStringLiteral("invoice_span_figures"), span);
    const PostgrestQuery receivedCall = m_client->rpc(QStringLiteral("invoice_span_received"), span);
    QCoro::Task<Json> summing = sumCall.execute();
    QCoro::Task<Json> receiving = receivedCall.execute();
    // All three tasks are created before any of them is awaited.
    QCoro::Task<SpanPaymentPage> listing = readSpanPayments(from, to, std::nullopt, paymentLimit);
    // Each is waited for, also after a failure: nothing is left running when this ends.
    std::exception_ptr failure;
    Json sums;
    Json received;
    SpanPaymentPage first;
    try {
        sums = co_await std::move(summing);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        received = co_await std::move(receiving);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        first = co_await std::move(listing);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    // Both sums must be JSON objects before their fields are read.
    if (!sums.is_object() || !received.is_object())
        throw std::runtime_error("the span's sums did not come as objects");
    InvoiceSpanFigures figures;
    figures.totalSales = row_fields::number(sums, "total_sales");
    // The count comes as a number and is truncated to int.
    figures.testsCount = int(row_fields::number(sums, "tests_count"));
    figures.totalPending = row_fields::number(sums, "total_pending");
    figures.totalReceived = row_fields::number(received, "total_received");
    figures.payments = std::move(first.items);
    figures.morePayments = std::move(first.next);
    co_return figures;
}

QCoro::Task<SpanPaymentPage> BillingRemoteDataSource::fetchSpanPaymentPage(
    QString from, QString to, SpanPaymentCursor after, int limit)
{
    requireUserId();
    // `after` becomes an engaged optional, so this always continues an earlier page.
    QCoro::Task<SpanPaymentPage> reading = readSpanPayments(std::move(from), std::move(to), std::move(after), limit);
    co_return co_await std::move(reading);
}

QCoro::Task<SpanPaymentPage> BillingRemoteDataSource::readSpanPayments(
    QString from, QString to, std::optional<SpanPaymentCursor> after, int limit)
{
    // Newest paid first; payments of one time in the invoice list's order, then the invoice's own.
    // A page goes on past the very payment the last one ended with, by all four: whatever another
    // PC deleted meanwhile, no payment is skipped or met twice.
    const QString userId = requireUserId();
    const QStringList order {QStringLiteral("paid_at"), QStringLiteral("invoice_created_at"),
        QStringLiteral("invoice_id"), QStringLiteral("id")};
    std::optional<QStringList> past;
    if (after) {
        // The cursor key must split into exactly four values, one per order column. A malformed
        // key throws before any request is made.
        past = splitRowValuesKey(after->key, order.size());
        if (!past)
            throw std::invalid_argument("not a key of a span's payments: " + after->key.toStdString());
    }
    PostgrestQuery query = m_client->from(QStringLiteral("span_payments"))
                               .select(QStringLiteral("invoice_number,patient_name,amount,payment_method,")
                                   + order.join(QLatin1Char(',')))
                               .eq(QStringLiteral("owner_id"), userId)
                               .gte(QStringLiteral("paid_at"), from)
                               .lt(QStringLiteral("paid_at"), to);
    for (const QString &column : order)
        query = query.order(column, OrderOptions {false});
    query = query.pagePast(order, past, limit);
    QCoro::Task<Json> run = query.execute();
    const Json rows = co_await std::move(run);
    SpanPaymentPage page;
    QStringList keys;
    for (const Json &row : rows) {
        QStringList values;
        // Each row's four order values are joined into its key. keyCursorAfter uses these keys
        // with `after` and `limit` to build the next cursor.
        for (const QString &column : order)
            values.append(row_fields::text(row, column.toUtf8().constData()));
        keys.append(rowValuesKey(values));
        page.items.append(spanPaymentFromRow(row));
    }
    page.next = keyCursorAfter(keys, after, limit);
    co_return page;
}

QCoro::Task<Json> BillingRemoteDataSource::fetchSingleInvoice(QString invoiceId, QString userId)
{
    // single() asks for exactly one row, and decorate flattens it like every list row.
    const PostgrestQuery query = decorated(userId).eq(QStringLiteral("id"), invoiceId);
    QCoro::Task<Json> run = query.single();
    co_return decorate(co_await std::move(run));
}

QCoro::Task<Json> BillingRemoteDataSource::fetchInvoiceById(QString invoiceId)
{
    const QString userId = requireUserId();
    QCoro::Task<Json> read = fetchSingleInvoice(std::move(invoiceId), userId);
    co_return co_await std::move(read);
}

QCoro::Task<std::optional<Json>> BillingRemoteDataSource::fetchInvoiceRowByPatientId(QString patientId, QString userId)
{
    // The plain row of the patient's invoice, not decorated, and only one even if there are
    // several. Callers use only its id; nullopt means the patient has no invoice.
    const PostgrestQuery query = m_client->from(kInvoices)
                                     .select()
                                     .eq(QStringLiteral("owner_id"), userId)
                                     .eq(QStringLiteral("patient_id"), patientId)
                                     .limit(1);
    QCoro::Task<std::optional<Json>> run = query.maybeSingle();
    co_return co_await std::move(run);
}

QCoro::Task<Json> BillingRemoteDataSource::createInvoice(QList<Json> items, QString patientId, QString userId)
{
    // The invoice row must exist first, because its id is what the lines are inserted under.
    const PostgrestQuery insert = m_client->from(kInvoices)
                                      .insert(Json {{"patient_id", patientId}, {"discount_amount", 0.0},
                                          {"notes", nullptr}, {"owner_id", userId}})
                                      .select();
    QCoro::Task<Json> run = insert.single();
    const QString id = row_fields::text(co_await std::move(run), "id");
    // settled holds a failed insert of the lines as an error instead of throwing, so the invoice
    // can be taken back first.
    const Settled<Json> lines = co_await settled(m_items.insert(id, userId, std::move(items)));
    if (!lines) {
        // An invoice without its lines would total 0 and let the patient's reports go unpaid.
        try {
            QCoro::Task<> takeBack = m_invoices.remove(id);
            co_await std::move(takeBack);
        } catch (...) {
            // It stays without lines until the patient's next save.
        }
        // The caller sees the failure of the lines, not the failure of the removal.
        std::rethrow_exception(lines.error());
    }
    QCoro::Task<Json> readBack = fetchSingleInvoice(id, userId);
    co_return co_await std::move(readBack);
}

QCoro::Task<Json> BillingRemoteDataSource::syncInvoiceItems(QList<Json> items, QString patientId)
{
    const QString userId = requireUserId();
    // The lookup and the write are separate requests, not one transaction.
    QCoro::Task<std::optional<Json>> lookUp = fetchInvoiceRowByPatientId(patientId, userId);
    const std::optional<Json> existing = co_await std::move(lookUp);
    if (!existing) {
        QCoro::Task<Json> create = createInvoice(std::move(items), patientId, userId);
        co_return co_await std::move(create);
    }
    const QString id = row_fields::text(*existing, "id");
    // An existing invoice keeps its id; only its lines are replaced.
    QCoro::Task<> replace = m_items.replace(id, userId, std::move(items));
    co_await std::move(replace);
    QCoro::Task<Json> readBack = fetchSingleInvoice(id, userId);
    co_return co_await std::move(readBack);
}

QCoro::Task<Json> BillingRemoteDataSource::insertInvoice(QList<Json> items, QString patientId)
{
    const QString userId = requireUserId();
    QCoro::Task<Json> create = createInvoice(std::move(items), std::move(patientId), userId);
    co_return co_await std::move(create);
}

QCoro::Task<Json> BillingRemoteDataSource::insertPayment(
    QString invoiceId, QString method, std::optional<QString> note, double amount)
{
    const QString userId = requireUserId();
    // The payment is inserted only after this read of the invoice by id and owner has completed;
    // its row is not used.
    const PostgrestQuery owned = m_client->from(kInvoices)
                                     .select(QStringLiteral("id"))
                                     .eq(QStringLiteral("id"), invoiceId)
                                     .eq(QStringLiteral("owner_id"), userId);
    QCoro::Task<Json> check = owned.single();
    co_await std::move(check);
    // A missing note is sent as JSON null.
    const PostgrestQuery insert = m_client->from(kPayments).insert(Json {{"invoice_id", invoiceId}, {"amount", amount},
        {"payment_method", method}, {"note", note ? Json(*note) : Json(nullptr)}, {"owner_id", userId}});
    QCoro::Task<Json> run = insert.execute();
    co_await std::move(run);
    QCoro::Task<Json> readBack = fetchSingleInvoice(invoiceId, userId);
    co_return co_await std::move(readBack);
}

QCoro::Task<Json> BillingRemoteDataSource::clearPayments(QString invoiceId)
{
    const QString userId = requireUserId();
    // Removes every payment of the invoice that belongs to the owner. The read back then shows
    // payments as [].
    const PostgrestQuery query = m_client->from(kPayments)
                                     .remove()
                                     .eq(QStringLiteral("owner_id"), userId)
                                     .eq(QStringLiteral("invoice_id"), invoiceId);
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run);
    QCoro::Task<Json> readBack = fetchSingleInvoice(invoiceId, userId);
    co_return co_await std::move(readBack);
}

QCoro::Task<> BillingRemoteDataSource::deleteInvoice(QString invoiceId)
{
    // Returns the helper's task as is: no user id check here and no read back.
    return m_invoices.remove(std::move(invoiceId));
}

} // namespace quorvel

#include "features/billing/data/billing_local_data_source.h"

#include "core/async/worker_pools.h"
#include "core/database/local_counters.h"
#include "core/database/local_id_generator.h"
#include "core/database/local_reads.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"
#include "core/utils/display_ids.h"
#include "core/utils/row_fields.h"
#include "core/utils/search_text.h"

#include <QHash>
#include <QThreadPool>

#include <algorithm>

#include <set>
#include <stdexcept>

namespace quorvel {

namespace {

const QString kItems = QStringLiteral("local_invoice_items");
const QString kPayments = QStringLiteral("local_payments");
const std::set<std::string> kItemColumns {"test_name", "amount"};
// A paged read's key of each row (its time and row number), for the cursor.
constexpr const char *kListKey = "list_key";

// A span's sums are read in parts of at least this long, by default at most as many as the read
// workers (so that none waits for another to finish), never more than 8.
constexpr qint64 kSecondsPerSpanPart = 60 * 24 * 3600;
constexpr int kMaxSpanParts = 8;

// The bound `index` of `parts` equal parts of [start, end): start at 0, end at `parts`.
QDateTime partBound(const QDateTime &start, const QDateTime &end, int parts, int index)
{
    return start.addMSecs(start.msecsTo(end) * index / parts);
}

Json rowsAsJson(const std::vector<SqlRow> &rows)
{
    Json out = Json::array();
    for (const SqlRow &row : rows)
        out.push_back(sqlRowToJson(row));
    return out;
}

} // namespace

const LocalOwnedTable::Options &BillingLocalDataSource::tableOptions()
{
    static const LocalOwnedTable::Options options {QStringLiteral("local_invoices"),
        {"invoice_number", "patient_id", "discount_amount", "notes"}, QStringLiteral("created_at desc, rowid desc")};
    return options;
}

const std::set<std::string> &BillingLocalDataSource::itemColumns()
{
    return kItemColumns;
}

BillingLocalDataSource::BillingLocalDataSource(
    QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_invoices(tableOptions(), std::move(ownerId), std::move(database), clock)
    , m_maxSpanParts(std::clamp(WorkerPools::reads().maxThreadCount(), 1, kMaxSpanParts))
{ }

Json BillingLocalDataSource::attachDetails(SqlExecutor &db, Json row) const
{
    const QString invoiceId = row_fields::text(row, "id");
    const auto patient = db.queryFirst(
        QStringLiteral("select full_name, patient_number from local_patients where id = ? and owner_id = ? limit 1"),
        {row_fields::text(row, "patient_id"), ownerId()});
    if (patient) {
        const Json fields = sqlRowToJson(*patient);
        row["patient_name"] = fields.at("full_name");
        row["patient_number"] = fields.at("patient_number");
    } else {
        row["patient_name"] = "Unknown patient";
        row["patient_number"] = 0;
    }
    row["invoice_items"] = rowsAsJson(db.query(
        QStringLiteral("select * from local_invoice_items where invoice_id = ? and owner_id = ? order by rowid"),
        {invoiceId, ownerId()}));
    row["payments"] = rowsAsJson(db.query(QStringLiteral("select * from local_payments where invoice_id = ? and "
                                                         "owner_id = ? order by paid_at desc, rowid desc"),
        {invoiceId, ownerId()}));
    return row;
}

Json BillingLocalDataSource::fetchSingleInvoice(SqlExecutor &db, const QString &invoiceId) const
{
    return attachDetails(db, m_invoices.requireRow(db, invoiceId));
}

std::optional<Json> BillingLocalDataSource::fetchInvoiceRowByPatientId(SqlExecutor &db, const QString &patientId) const
{
    const auto row = db.queryFirst(QStringLiteral("select * from local_invoices where owner_id = ? and patient_id = ? "
                                                  "order by created_at, rowid limit 1"),
        {ownerId(), patientId});
    if (!row)
        return std::nullopt;
    return sqlRowToJson(*row);
}

void BillingLocalDataSource::insertItems(SqlExecutor &db, const QString &invoiceId, const QList<Json> &items) const
{
    for (const Json &item : items) {
        SqlRow row = jsonObjectToSqlRow(item, kItemColumns);
        row.set(QStringLiteral("id"), LocalIdGenerator::generate());
        row.set(QStringLiteral("invoice_id"), invoiceId);
        row.set(QStringLiteral("owner_id"), ownerId());
        db.insert(kItems, row);
    }
}

void BillingLocalDataSource::replaceInvoiceItems(
    SqlExecutor &db, const QString &invoiceId, const QList<Json> &items) const
{
    db.remove(kItems, QStringLiteral("invoice_id = ? and owner_id = ?"), {invoiceId, ownerId()});
    insertItems(db, invoiceId, items);
}

Json BillingLocalDataSource::createInvoice(SqliteDatabase &db, const QList<Json> &items, const QString &patientId) const
{
    const qint64 number = LocalCounters::nextValueIn(db, QString::fromLatin1(LocalCounters::kInvoiceNumber));
    const QString time = m_invoices.now();
    return db.transaction([&](SqlTransaction &txn) {
        const Json invoice = m_invoices.insertIn(txn,
            Json {{"invoice_number", number}, {"patient_id", patientId}, {"discount_amount", 0.0}, {"notes", nullptr}},
            time);
        const QString id = row_fields::text(invoice, "id");
        insertItems(txn, id, items);
        return fetchSingleInvoice(txn, id);
    });
}

namespace {

// The invoices `v` of a status as the program reckons it from the lines, the discount and the
// payments (see Invoice::status), a hair wider at its edges, where sums of the same amounts added
// in another order may differ: the program's own check keeps the true ones.
QString statusCondition(InvoiceStatus status)
{
    const QString paid = QStringLiteral("coalesce((select sum(y.amount) from local_payments y where y.owner_id = "
                                        "v.owner_id and y.invoice_id = v.id), 0)");
    const QString due
        = QStringLiteral("max(coalesce((select sum(s.amount) from local_invoice_items s where "
                         "s.owner_id = v.owner_id and s.invoice_id = v.id), 0) - coalesce(v.discount_amount, 0), 0) - ")
        + paid;
    switch (status) {
    case InvoiceStatus::unpaid:
        return QStringLiteral(" and ") + paid + QStringLiteral(" <= 1e-9");
    case InvoiceStatus::partiallyPaid:
        return QStringLiteral(" and ") + paid + QStringLiteral(" > 1e-9 and ") + due
            + QStringLiteral(" >= 0.005 - 1e-9");
    case InvoiceStatus::paid:
        break;
    }
    return QStringLiteral(" and ") + paid + QStringLiteral(" > 1e-9 and ") + due + QStringLiteral(" < 0.005 + 1e-9");
}

// The rows held for `id`, moved out (each invoice is read once); an empty list when none are.
Json takeList(QHash<QString, Json> &byInvoice, const QString &id)
{
    const auto it = byInvoice.find(id);
    if (it == byInvoice.end())
        return Json::array();
    Json list = std::move(it.value());
    byInvoice.erase(it);
    return list;
}

} // namespace

BillingLocalDataSource::InvoiceStatements BillingLocalDataSource::invoiceStatements(
    const QString &filter, const SqlParams &filterArgs, std::optional<std::pair<int, int>> window, bool byFilter) const
{
    // Three statements for the whole list (invoices with their patients, then their lines and
    // their payments), grouped by the caller: statements per invoice made a big lab's list take
    // minutes. Lines keep their stored order, payments come newest first, as for one invoice.
    // `filter` narrows the invoices `v` (joined with their patients `p`). The owner's terms are
    // kept off the owner indexes where they would make the list's order cost a walk of the whole
    // table: lines and payments are found by their invoice, and invoices by `filter` when it
    // names an index of its own (`byFilter`).
    const QString owner = byFilter ? QStringLiteral("+v.owner_id = ?") : QStringLiteral("v.owner_id = ?");
    const QString invoices = QStringLiteral("from local_invoices v left join local_patients p on p.id = v.patient_id "
                                            "and p.owner_id = v.owner_id where ")
        + owner + filter;
    const QString order = QStringLiteral(" order by v.created_at desc, v.rowid desc");
    const QString part = window ? QStringLiteral(" limit ? offset ?") : QString();
    InvoiceStatements out;
    out.args = SqlParams {ownerId()};
    out.args.insert(out.args.end(), filterArgs.begin(), filterArgs.end());
    if (window) {
        out.args.push_back(SqlValue(qint64(window->first)));
        out.args.push_back(SqlValue(qint64(window->second)));
    }
    out.childArgs = SqlParams {ownerId()};
    out.childArgs.insert(out.childArgs.end(), out.args.begin(), out.args.end());
    const auto children = [&](const QString &table, const QString &childOrder) {
        return QStringLiteral("select c.* from %1 c where +c.owner_id = ? and c.invoice_id in (select v.id %2) "
                              "order by %3")
            .arg(table, window ? invoices + order + part : invoices, childOrder);
    };
    out.items = children(kItems, QStringLiteral("c.rowid"));
    out.payments = children(kPayments, QStringLiteral("c.paid_at desc, c.rowid desc"));
    out.invoices = QStringLiteral("select v.*, p.id as list_patient_id, p.full_name as list_patient_name, "
                                  "p.patient_number as list_patient_number, v.rowid as list_row %1%2%3")
                       .arg(invoices, order, part);
    return out;
}

void BillingLocalDataSource::visitInvoices(SqlExecutor &db, const QString &filter, const SqlParams &filterArgs,
    const std::function<void(Json &&)> &visit, std::optional<std::pair<int, int>> window, bool byFilter) const
{
    const InvoiceStatements statements = invoiceStatements(filter, filterArgs, window, byFilter);
    const auto childrenOf = [&](const QString &sql) {
        QHash<QString, Json> byInvoice;
        std::optional<SqlJsonColumns> columns;
        int invoiceId = -1;
        db.forEachRow(sql, statements.childArgs, [&](const SqlRow &row) {
            if (!columns) {
                columns.emplace(row.columns());
                invoiceId = columns->indexOf(QStringLiteral("invoice_id"));
            }
            Json &list = byInvoice[row.at(invoiceId).text().value_or(QString())];
            if (list.is_null())
                list = Json::array();
            list.push_back(columns->object(row));
        });
        return byInvoice;
    };
    QHash<QString, Json> items = childrenOf(statements.items);
    QHash<QString, Json> payments = childrenOf(statements.payments);
    std::optional<SqlJsonColumns> columns;
    int patientId = -1;
    int patientName = -1;
    int patientNumber = -1;
    int listRow = -1;
    db.forEachRow(statements.invoices, statements.args, [&](const SqlRow &sqlRow) {
        if (!columns) {
            // The invoice's own columns come first, then its patient's.
            columns.emplace(sqlRow.columns());
            patientId = columns->indexOf(QStringLiteral("list_patient_id"));
            patientName = columns->indexOf(QStringLiteral("list_patient_name"));
            patientNumber = columns->indexOf(QStringLiteral("list_patient_number"));
            listRow = columns->indexOf(QStringLiteral("list_row"));
        }
        Json row = columns->object(sqlRow, patientId);
        const bool known = !sqlRow.at(patientId).isNull();
        row["patient_name"] = known ? sqlValueToJson(sqlRow.at(patientName)) : Json("Unknown patient");
        row["patient_number"] = known ? sqlValueToJson(sqlRow.at(patientNumber)) : Json(0);
        const QString id = row_fields::text(row, "id");
        if (window) {
            row[kListKey] = timeAndRowKey(row_fields::text(row, "created_at"), sqlRow.at(listRow).integer().value_or(0))
                                .toStdString();
        }
        row["invoice_items"] = takeList(items, id);
        row["payments"] = takeList(payments, id);
        visit(std::move(row));
    });
}

QList<Json> BillingLocalDataSource::listInvoices(
    SqlExecutor &db, const QString &filter, const SqlParams &filterArgs) const
{
    QList<Json> out;
    visitInvoices(db, filter, filterArgs, [&out](Json &&row) { out.append(std::move(row)); });
    return out;
}

QList<Invoice> BillingLocalDataSource::listInvoiceEntries(SqlExecutor &db) const
{
    // Each row becomes its invoice as it is read, so a big lab's rows never stand all at once as
    // JSON.
    QList<Invoice> out;
    visitInvoices(db, {}, {}, [&out](Json &&row) { out.append(invoiceFromRow(row)); });
    return out;
}

QCoro::Task<QList<Invoice>> BillingLocalDataSource::fetchInvoiceEntries()
{
    QList<Invoice> entries;
    QCoro::Task<> reading = LocalReads::run(
        m_invoices.database(), [this, &entries](SqlExecutor &db) { entries = listInvoiceEntries(db); });
    co_await std::move(reading);
    co_return entries;
}

QCoro::Task<QList<Json>> BillingLocalDataSource::readInvoices(QString filter, SqlParams filterArgs, bool byFilter)
{
    QList<Json> rows;
    QCoro::Task<> reading = LocalReads::run(m_invoices.database(), [&](SqlExecutor &db) {
        visitInvoices(
            db, filter, filterArgs, [&rows](Json &&row) { rows.append(std::move(row)); }, std::nullopt, byFilter);
    });
    co_await std::move(reading);
    co_return rows;
}

QCoro::Task<QList<Json>> BillingLocalDataSource::fetchInvoices()
{
    return readInvoices({}, {}, false);
}

QCoro::Task<QList<Json>> BillingLocalDataSource::fetchInvoicePage(std::optional<InvoicePageCursor> after, int limit)
{
    return readPage(std::move(after), limit, {});
}

QCoro::Task<PageOf<Json>> BillingLocalDataSource::fetchInvoiceSearchPage(
    InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit)
{
    // One statement picks and reads the page: its rows are those picked.
    QCoro::Task<QList<Json>> reading = readPage(after, limit, std::move(query));
    PageOf<Json> page;
    page.items = co_await std::move(reading);
    page.next = invoiceCursorAfter(page.items, after, limit);
    co_return page;
}

QCoro::Task<QList<Json>> BillingLocalDataSource::readPage(
    std::optional<InvoicePageCursor> after, int limit, InvoiceQuery query)
{
    // Past the very row the last page ended with, by its time and then its row (the list's order),
    // where it stood or where it stood before another screen deleted it: the index of the list's
    // order finds the place, however deep in the list it lies.
    QString filter;
    SqlParams filterArgs;
    if (after) {
        const auto from = splitTimeAndRowKey(after->key);
        if (!from)
            throw std::invalid_argument("not an invoice list key: " + after->key.toStdString());
        filter = QStringLiteral(" and (v.created_at, v.rowid) < (?, ?)");
        filterArgs = {from->first, SqlValue(from->second)};
    }
    const std::pair window {limit, 0};
    QList<Json> rows;
    const auto append = [&rows](Json &&row) { rows.append(std::move(row)); };
    QCoro::Task<> reading = LocalReads::run(m_invoices.database(), [&](SqlExecutor &db) {
        if (query.needle.isEmpty() && !query.status) {
            visitInvoices(db, filter, filterArgs, append, window);
            return;
        }
        // The search picks the page's invoices in one statement, then they are read by their ids.
        // The patients and lines it finds are gathered once each (a look-up of both per invoice
        // made a search that finds nothing take a second), each invoice then tried against them.
        SqlParams args {ownerId()};
        args.insert(args.end(), filterArgs.begin(), filterArgs.end());
        QString search;
        const QString &needle = query.needle;
        if (!needle.isEmpty()) {
            const QString pattern = sqlContainsPattern(needle);
            search = QStringLiteral(" and (")
                + sqlDisplayIdExpression(QStringLiteral("inv-"), QStringLiteral("v.invoice_number"))
                + QStringLiteral(" like ? escape '\\' or v.patient_id in (select sp.id from local_patients sp where "
                                 "sp.owner_id = ? and (sp.full_name like ? escape '\\' or ")
                + sqlDisplayIdExpression(QStringLiteral("pt-"), QStringLiteral("sp.patient_number"))
                + QStringLiteral(" like ? escape '\\')) or v.id in (select s.invoice_id from local_invoice_items s "
                                 "where s.owner_id = ? and s.test_name like ? escape '\\')");
            for (const SqlValue &value : {SqlValue(pattern), SqlValue(ownerId()), SqlValue(pattern), SqlValue(pattern),
                     SqlValue(ownerId()), SqlValue(pattern)})
                args.push_back(value);
            // An invoice whose patient is gone reads as "Unknown patient", number 0.
            if (QStringLiteral("unknown patient").contains(needle) || patientDisplayId(0).toLower().contains(needle)) {
                search += QStringLiteral(" or not exists (select 1 from local_patients o where o.id = v.patient_id "
                                         "and o.owner_id = v.owner_id)");
            }
            search += QLatin1Char(')');
        }
        if (query.status)
            search += statusCondition(*query.status);
        args.push_back(SqlValue(qint64(window.first)));
        args.push_back(SqlValue(qint64(window.second)));
        SqlParams ids;
        QStringList marks;
        db.forEachRow(QStringLiteral("select v.id from local_invoices v where v.owner_id = ?") + filter + search
                + QStringLiteral(" order by v.created_at desc, v.rowid desc limit ? offset ?"),
            args, [&](const SqlRow &row) {
                ids.push_back(row.at(0));
                marks.append(QStringLiteral("?"));
            });
        if (!ids.empty()) {
            visitInvoices(db, QStringLiteral(" and v.id in (%1)").arg(marks.join(QLatin1Char(','))), ids, append,
                std::pair {limit, 0});
        }
    });
    co_await std::move(reading);
    co_return rows;
}

BillingLocalDataSource::InvoiceFilter BillingLocalDataSource::ofPatientNumber(qint64 patientNumber) const
{
    // An invoice whose patient is gone reads as patient number 0: only a walk of the list finds
    // those. Any other number is found by the patients' number index, then the invoices' patient
    // index.
    if (patientNumber == 0)
        return {QStringLiteral(" and coalesce(p.patient_number, 0) = ?"), SqlParams {SqlValue(patientNumber)}, false};
    return {QStringLiteral(" and v.patient_id in (select id from local_patients where owner_id = ? and "
                           "patient_number = ?)"),
        SqlParams {ownerId(), SqlValue(patientNumber)}, true};
}

BillingLocalDataSource::InvoiceStatements BillingLocalDataSource::statementsOfPatientNumber(qint64 patientNumber) const
{
    const InvoiceFilter filter = ofPatientNumber(patientNumber);
    return invoiceStatements(filter.sql, filter.args, std::nullopt, filter.byIndex);
}

QCoro::Task<QList<Json>> BillingLocalDataSource::fetchInvoicesOfPatientNumber(qint64 patientNumber)
{
    const InvoiceFilter filter = ofPatientNumber(patientNumber);
    return readInvoices(filter.sql, filter.args, filter.byIndex);
}

BillingLocalDataSource::SpanPartValues BillingLocalDataSource::spanPartValues(
    SqlExecutor &db, const QString &from, const QString &to) const
{
    // Each invoice's total (lines added in their stored order, less the discount, never below 0),
    // its lines and what it has been paid (its payments added newest first), in the list's order;
    // the caller adds them up in that order, as the program did over the whole list. Times are
    // stored in one canonical UTC form, so their texts order as the times do. (SQLite's total()
    // adds plainly in the version built here; a version that compensates would fail the
    // exactness tests.)
    SpanPartValues part;
    db.forEachRow(
        QStringLiteral(
            "select max((select total(amount) from (select i.amount from local_invoice_items i where i.invoice_id "
            "= v.id and +i.owner_id = v.owner_id order by i.rowid)) - v.discount_amount, 0.0), "
            "(select count(*) from local_invoice_items i where i.invoice_id = v.id and +i.owner_id = v.owner_id), "
            "(select total(amount) from (select y.amount from local_payments y where y.invoice_id = v.id and "
            "+y.owner_id = v.owner_id order by y.paid_at desc, y.rowid desc)) "
            "from local_invoices v where v.owner_id = ? and v.created_at >= ? and v.created_at < ? "
            "order by v.created_at desc, v.rowid desc"),
        {ownerId(), from, to}, [&](const SqlRow &row) {
            const double amount = row.at(0).number().value_or(0);
            const double paid = row.at(2).number().value_or(0);
            part.amounts.push_back(amount);
            part.lines += row.at(1).integer().value_or(0);
            // Nothing below half a cent is due.
            part.dues.push_back(amount - paid < 0.005 ? 0.0 : amount - paid);
        });
    // Every payment made in the part, of any invoice, in the order the payments are listed.
    db.forEachRow(
        QStringLiteral("select y.amount from local_payments y join local_invoices v on v.id = y.invoice_id "
                       "and v.owner_id = y.owner_id where y.owner_id = ? and y.paid_at >= ? and y.paid_at < ? "
                       "order by y.paid_at desc, v.created_at desc, v.rowid desc, y.rowid desc"),
        {ownerId(), from, to}, [&](const SqlRow &row) { part.received.push_back(row.at(0).number().value_or(0)); });
    return part;
}

SpanPaymentPage BillingLocalDataSource::spanPayments(SqlExecutor &db, const QString &from, const QString &to,
    const std::optional<SpanPaymentCursor> &after, int limit) const
{
    // Ties of time in the order the program's stable sort left them: by invoice, in the list's
    // order, then by the invoice's own order of payments. A page goes on past the very payment the
    // last one ended with, by all four, where it stood or where it stood before another screen
    // deleted it.
    SqlParams args {ownerId(), from, to};
    QString cursorFilter;
    if (after) {
        const std::optional<QStringList> at = splitRowValuesKey(after->key, 4);
        bool paymentRow = false;
        bool invoiceRow = false;
        const qint64 invoice = at ? at->at(2).toLongLong(&invoiceRow) : 0;
        const qint64 payment = at ? at->at(3).toLongLong(&paymentRow) : 0;
        if (!invoiceRow || !paymentRow)
            throw std::invalid_argument("not a key of a span's payments: " + after->key.toStdString());
        cursorFilter
            = QStringLiteral(" and y.paid_at <= ? and (y.paid_at, v.created_at, v.rowid, y.rowid) < (?, ?, ?, ?)");
        for (const SqlValue &value :
            {SqlValue(at->at(0)), SqlValue(at->at(0)), SqlValue(at->at(1)), SqlValue(invoice), SqlValue(payment)})
            args.push_back(value);
    }
    args.push_back(SqlValue(qint64(limit)));
    SpanPaymentPage page;
    QStringList keys;
    std::optional<SqlJsonColumns> columns;
    db.forEachRow(QStringLiteral("select v.invoice_number, case when p.id is null then 'Unknown patient' else "
                                 "p.full_name end as patient_name, y.amount, y.payment_method, y.paid_at, "
                                 "v.created_at as list_invoice_time, v.rowid as list_invoice_row, "
                                 "y.rowid as list_row "
                                 "from local_payments y join local_invoices v on v.id = y.invoice_id and v.owner_id = "
                                 "y.owner_id left join local_patients p on p.id = v.patient_id and p.owner_id = "
                                 "v.owner_id where y.owner_id = ? and y.paid_at >= ? and y.paid_at < ?")
            + cursorFilter
            + QStringLiteral(" order by y.paid_at desc, v.created_at desc, v.rowid desc, y.rowid desc limit ?"),
        args, [&](const SqlRow &row) {
            if (!columns)
                columns.emplace(row.columns());
            keys.append(rowValuesKey({row.at(4).text().value_or(QString()), row.at(5).text().value_or(QString()),
                QString::number(row.at(6).integer().value_or(0)), QString::number(row.at(7).integer().value_or(0))}));
            // The payment's own columns come first, then its place in the list.
            page.items.append(spanPaymentFromRow(columns->object(row, 5)));
        });
    page.next = keyCursorAfter(keys, after, limit);
    return page;
}

QCoro::Task<InvoiceSpanFigures> BillingLocalDataSource::fetchSpanFigures(QString from, QString to, int paymentLimit)
{
    // A long span is summed in parts of equal time, each on a worker of its own, newest first;
    // the values of the parts are then added up one after the other, so the sums are those of
    // one pass down the list whatever the number of parts. The first page of payments is read
    // beside them. Each read is a moment of its own: a write between them can leave one figure a
    // moment behind another, until the read again that the write brings about.
    const std::optional<QDateTime> start = parseIsoDateTime(from);
    const std::optional<QDateTime> end = parseIsoDateTime(to);
    int parts = 1;
    if (start && end && *start < *end)
        parts = int(std::clamp<qint64>(start->secsTo(*end) / kSecondsPerSpanPart, 1, m_maxSpanParts));
    std::vector<SpanPartValues> values;
    values.resize(std::size_t(parts));
    std::vector<QCoro::Task<>> reads;
    for (int i = 0; i < parts; ++i) {
        // Part 0 is the newest; the bounds are the span's own at its two ends.
        const QString partTo = i == 0 ? to : toIsoUtc(partBound(*start, *end, parts, parts - i));
        const QString partFrom = i == parts - 1 ? from : toIsoUtc(partBound(*start, *end, parts, parts - i - 1));
        reads.push_back(LocalReads::run(m_invoices.database(), [this, &values, i, partFrom, partTo](SqlExecutor &db) {
            values[std::size_t(i)] = spanPartValues(db, partFrom, partTo);
        }));
    }
    SpanPaymentPage first;
    QCoro::Task<> listing = LocalReads::run(m_invoices.database(),
        [&](SqlExecutor &db) { first = spanPayments(db, from, to, std::nullopt, paymentLimit); });
    reads.push_back(std::move(listing));
    // Every read is waited for before a failure goes on: each writes into this frame.
    std::exception_ptr failure;
    for (QCoro::Task<> &read : reads) {
        try {
            co_await std::move(read);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);

    InvoiceSpanFigures figures;
    qint64 lines = 0;
    for (const SpanPartValues &part : values) {
        for (const double amount : part.amounts)
            figures.totalSales += amount;
        for (const double due : part.dues)
            figures.totalPending += due;
        for (const double amount : part.received)
            figures.totalReceived += amount;
        lines += part.lines;
    }
    figures.testsCount = int(lines);
    figures.payments = std::move(first.items);
    figures.morePayments = std::move(first.next);
    co_return figures;
}

QCoro::Task<SpanPaymentPage> BillingLocalDataSource::fetchSpanPaymentPage(
    QString from, QString to, SpanPaymentCursor after, int limit)
{
    SpanPaymentPage page;
    QCoro::Task<> reading = LocalReads::run(
        m_invoices.database(), [&](SqlExecutor &db) { page = spanPayments(db, from, to, after, limit); });
    co_await std::move(reading);
    co_return page;
}

QCoro::Task<Json> BillingLocalDataSource::fetchInvoiceById(QString invoiceId)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_invoices.database()->open();
    co_return fetchSingleInvoice(*db, invoiceId);
}

QCoro::Task<Json> BillingLocalDataSource::syncInvoiceItems(QList<Json> items, QString patientId)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_invoices.database()->open();
    // Nothing is awaited from the look-up to the write, so two saves of one patient cannot both
    // find no invoice and make two.
    const std::optional<Json> existing = fetchInvoiceRowByPatientId(*db, patientId);
    if (!existing)
        co_return createInvoice(*db, items, patientId);
    const QString id = row_fields::text(*existing, "id");
    const QString time = m_invoices.now();
    co_return db->transaction([&](SqlTransaction &txn) {
        m_invoices.updateIn(txn, id, Json::object(), time);
        replaceInvoiceItems(txn, id, items);
        return fetchSingleInvoice(txn, id);
    });
}

QCoro::Task<Json> BillingLocalDataSource::insertInvoice(QList<Json> items, QString patientId)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_invoices.database()->open();
    co_return createInvoice(*db, items, patientId);
}

QCoro::Task<Json> BillingLocalDataSource::insertPayment(
    QString invoiceId, QString method, std::optional<QString> note, double amount)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_invoices.database()->open();
    const QString time = m_invoices.now();
    co_return db->transaction([&](SqlTransaction &txn) {
        // The schema's reference alone would take a payment for another owner's invoice.
        m_invoices.requireRow(txn, invoiceId);
        SqlRow row;
        row.set(QStringLiteral("id"), LocalIdGenerator::generate());
        row.set(QStringLiteral("invoice_id"), invoiceId);
        row.set(QStringLiteral("owner_id"), ownerId());
        row.set(QStringLiteral("amount"), amount);
        row.set(QStringLiteral("payment_method"), method);
        row.set(QStringLiteral("note"), note);
        row.set(QStringLiteral("paid_at"), time);
        txn.insert(kPayments, row);
        return fetchSingleInvoice(txn, invoiceId);
    });
}

QCoro::Task<Json> BillingLocalDataSource::clearPayments(QString invoiceId)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_invoices.database()->open();
    co_return db->transaction([&](SqlTransaction &txn) {
        txn.remove(kPayments, QStringLiteral("invoice_id = ? and owner_id = ?"), {invoiceId, ownerId()});
        return fetchSingleInvoice(txn, invoiceId);
    });
}

QCoro::Task<> BillingLocalDataSource::deleteInvoice(QString invoiceId)
{
    return m_invoices.remove(std::move(invoiceId));
}

} // namespace quorvel

#pragma once

#include "core/database/local_owned_table.h"
#include "features/billing/domain/invoice.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace quorvel {

class SqlExecutor;
class SqliteDatabase;

// The owner's invoices in local_invoices with their lines (local_invoice_items) and payments
// (local_payments). Invoices come back as decorated rows: the stored columns plus patient_name,
// patient_number, invoice_items (stored order) and payments (newest first). Every read and write
// is scoped by the owner, so another owner's invoice counts as absent.
class BillingLocalDataSource
{
public:
    // The invoices table and the columns a row map may hold; the columns a line may hold (the
    // schema-parity test reads them too).
    static const LocalOwnedTable::Options &tableOptions();
    static const std::set<std::string> &itemColumns();
    BillingLocalDataSource(
        QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock = Clock::system());
    virtual ~BillingLocalDataSource() = default;

    // Newest created first.
    virtual QCoro::Task<QList<Json>> fetchInvoices();
    // The same list as invoices, each made from its row as the row is read.
    virtual QCoro::Task<QList<Invoice>> fetchInvoiceEntries();
    // At most `limit` rows of fetchInvoices, from its start or from `after`.
    virtual QCoro::Task<QList<Json>> fetchInvoicePage(std::optional<InvoicePageCursor> after, int limit);
    // The same page of the invoices the Billing search `query` picks (see
    // BillingRepository::searchInvoicePage), with the cursor after it.
    virtual QCoro::Task<PageOf<Json>> fetchInvoiceSearchPage(
        InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit);
    // Those of fetchInvoices whose patient_number is `patientNumber`.
    virtual QCoro::Task<QList<Json>> fetchInvoicesOfPatientNumber(qint64 patientNumber);
    // What the invoices tell of [from, to) (canonical UTC), summed by the database, with at most
    // `paymentLimit` payments of the span.
    virtual QCoro::Task<InvoiceSpanFigures> fetchSpanFigures(QString from, QString to, int paymentLimit);
    // At most `limit` payments made in [from, to), from `after` on.
    virtual QCoro::Task<SpanPaymentPage> fetchSpanPaymentPage(
        QString from, QString to, SpanPaymentCursor after, int limit);
    virtual QCoro::Task<Json> fetchInvoiceById(QString invoiceId);
    // Finds the patient's invoice and replaces its lines, or creates it with them; either way in
    // one transaction, so a failure leaves the invoice as it was.
    virtual QCoro::Task<Json> syncInvoiceItems(QList<Json> items, QString patientId);
    // The number is taken first, in a transaction of its own: a failed invoice leaves a gap.
    virtual QCoro::Task<Json> insertInvoice(QList<Json> items, QString patientId);
    // Refused, writing nothing, when the owner has no invoice with this id.
    virtual QCoro::Task<Json> insertPayment(
        QString invoiceId, QString method, std::optional<QString> note, double amount);
    virtual QCoro::Task<Json> clearPayments(QString invoiceId);
    // Lines and payments go with it; a missing id is no error.
    virtual QCoro::Task<> deleteInvoice(QString invoiceId);

    // The rows of fetchInvoices, read through `db`; `filter` (a constant of the caller, with
    // `filterArgs`) narrows the invoices `v` joined with their patients `p`.
    QList<Json> listInvoices(SqlExecutor &db, const QString &filter = {}, const SqlParams &filterArgs = {}) const;
    QList<Invoice> listInvoiceEntries(SqlExecutor &db) const;

    const QString &ownerId() const { return m_invoices.ownerId(); }

    // How many parts a long span's sums are read in at most (each on a read worker); by default as
    // many as there are read workers. Tests walk every number.
    void setMaxSpanParts(int parts) { m_maxSpanParts = std::max(1, parts); }

    // The statements of a read of invoices: the invoices with their patients (bound to `args`),
    // then their lines and their payments (bound to `childArgs`).
    struct InvoiceStatements
    {
        QString invoices;
        QString items;
        QString payments;
        SqlParams args;
        SqlParams childArgs;
    };
    // Those fetchInvoicesOfPatientNumber runs (tests ask the database how it plans them).
    InvoiceStatements statementsOfPatientNumber(qint64 patientNumber) const;

private:
    // A narrowing of the list: its SQL (a constant), its values, and whether an index of its own
    // finds the invoices better than the owner's list order does.
    struct InvoiceFilter
    {
        QString sql;
        SqlParams args;
        bool byIndex = false;
    };
    InvoiceFilter ofPatientNumber(qint64 patientNumber) const;
    // What one part [from, to) of a span adds to its sums, each value in the list's order.
    struct SpanPartValues
    {
        std::vector<double> amounts; // of the invoices created in it
        std::vector<double> dues;
        qint64 lines = 0;
        std::vector<double> received; // of the payments made in it
    };
    SpanPartValues spanPartValues(SqlExecutor &db, const QString &from, const QString &to) const;
    SpanPaymentPage spanPayments(SqlExecutor &db, const QString &from, const QString &to,
        const std::optional<SpanPaymentCursor> &after, int limit) const;
    QCoro::Task<QList<Json>> readInvoices(QString filter, SqlParams filterArgs, bool byFilter);
    InvoiceStatements invoiceStatements(const QString &filter, const SqlParams &filterArgs,
        std::optional<std::pair<int, int>> window, bool byFilter) const;
    QCoro::Task<QList<Json>> readPage(std::optional<InvoicePageCursor> after, int limit, InvoiceQuery query);
    // Each row of listInvoices, in order, as it is read; `window` (a limit and an offset) reads
    // only that part of the list; `byFilter` as in InvoiceFilter::byIndex.
    void visitInvoices(SqlExecutor &db, const QString &filter, const SqlParams &filterArgs,
        const std::function<void(Json &&)> &visit, std::optional<std::pair<int, int>> window = std::nullopt,
        bool byFilter = false) const;
    Json attachDetails(SqlExecutor &db, Json row) const;
    Json fetchSingleInvoice(SqlExecutor &db, const QString &invoiceId) const;
    std::optional<Json> fetchInvoiceRowByPatientId(SqlExecutor &db, const QString &patientId) const;
    void replaceInvoiceItems(SqlExecutor &db, const QString &invoiceId, const QList<Json> &items) const;
    void insertItems(SqlExecutor &db, const QString &invoiceId, const QList<Json> &items) const;
    Json createInvoice(SqliteDatabase &db, const QList<Json> &items, const QString &patientId) const;

    LocalOwnedTable m_invoices;
    int m_maxSpanParts;
};

} // namespace quorvel

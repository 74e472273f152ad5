#pragma once

// Shared by the database and outbox tests: a fixture with its own application-support folder and
// a closed local database after each test, the table and index statements of schema version 5
// as the file format defines them (kept here apart from the code under test, so a drift in
// either shows), and builders of older files.

#include "core/database/local_database.h"
#include "core/database/sqlite_database.h"

#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <map>
#include <vector>

namespace quorvel::test {

struct SchemaStatement
{
    int group; // the schema version that introduced it
    const char *name;
    const char *sql;
};

// In the order the groups run them.
inline const std::vector<SchemaStatement> &schemaStatements()
{
    static const std::vector<SchemaStatement> statements {
        {1, "local_lab_profile",
            "create table local_lab_profile (owner_id text primary key, lab_name text not null, owner_name "
            "text not null, email text not null, mobile_number text, address text, phone_number text, "
            "logo_path text, report_footer_text text, report_disclaimer text, show_test_price integer not "
            "null default 1, created_at text not null)"},
        {1, "local_doctors",
            "create table local_doctors (id text primary key, owner_id text not null, name text not null, "
            "clinic_name text, phone_number text, designation text, qualifications text, signature_path text,"
            " created_at text not null)"},
        {1, "local_technicians",
            "create table local_technicians (id text primary key, owner_id text not null, name text not null,"
            " phone_number text, email text, designation text, signature_path text, created_at text not null)"},
        {1, "local_patients",
            "create table local_patients (id text primary key, owner_id text not null, patient_number integer"
            " not null, full_name text not null, guardian_name text, age integer not null, gender text not "
            "null, mobile_number text, address text, date_of_birth text, doctor_id text references "
            "local_doctors(id) on delete set null, selected_tests text, created_at text not null)"},
        {1, "idx_local_patients_owner", "create index idx_local_patients_owner on local_patients(owner_id)"},
        {1, "local_tests",
            "create table local_tests (id text primary key, owner_id text not null, name text not null, "
            "short_name text, price real, sample_type text, is_active integer not null default 1, created_at "
            "text not null, updated_at text not null)"},
        {1, "local_test_parameters",
            "create table local_test_parameters (id text primary key, test_id text not null references "
            "local_tests(id) on delete cascade, owner_id text not null, parameter_name text not null, unit "
            "text, normal_range text, male_range text, female_range text, created_at text not null)"},
        {1, "idx_local_test_parameters_test",
            "create index idx_local_test_parameters_test on local_test_parameters(test_id)"},
        {1, "local_reports",
            "create table local_reports (id text primary key, owner_id text not null, patient_id text not "
            "null references local_patients(id) on delete cascade, test_name text not null, status text not "
            "null default 'Pending', technician_id text references local_technicians(id) on delete set null, "
            "result_entered_at text, created_at text not null, updated_at text not null, verification_token "
            "text)"},
        {1, "idx_local_reports_patient", "create index idx_local_reports_patient on local_reports(patient_id)"},
        {1, "idx_local_reports_verification_token",
            "create unique index if not exists idx_local_reports_verification_token on "
            "local_reports(verification_token)"},
        {1, "local_report_results",
            "create table local_report_results (id text primary key, report_id text not null references "
            "local_reports(id) on delete cascade, owner_id text not null, parameter_name text not null, unit "
            "text, reference_range text, result_value text not null, result_flag text not null, created_at "
            "text not null)"},
        {1, "idx_local_report_results_report",
            "create index idx_local_report_results_report on local_report_results(report_id)"},
        {1, "local_counters", "create table local_counters (name text primary key, next_value integer not null)"},
        {1, "sync_log",
            "create table sync_log (id integer primary key autoincrement, table_name text not null, row_id "
            "text not null, operation text not null, payload_json text, created_at text not null)"},
        {2, "local_invoices",
            "create table local_invoices (id text primary key, owner_id text not null, invoice_number integer"
            " not null, patient_id text not null references local_patients(id) on delete cascade, "
            "discount_amount real not null default 0, notes text, created_at text not null, updated_at text "
            "not null)"},
        {2, "idx_local_invoices_patient", "create index idx_local_invoices_patient on local_invoices(patient_id)"},
        {2, "local_invoice_items",
            "create table local_invoice_items (id text primary key, invoice_id text not null references "
            "local_invoices(id) on delete cascade, owner_id text not null, test_name text not null, amount "
            "real not null)"},
        {2, "idx_local_invoice_items_invoice",
            "create index idx_local_invoice_items_invoice on local_invoice_items(invoice_id)"},
        {2, "local_payments",
            "create table local_payments (id text primary key, invoice_id text not null references "
            "local_invoices(id) on delete cascade, owner_id text not null, amount real not null, "
            "payment_method text not null, note text, paid_at text not null)"},
        {2, "idx_local_payments_invoice", "create index idx_local_payments_invoice on local_payments(invoice_id)"},
        {2, "local_stock_items",
            "create table local_stock_items (id text primary key, owner_id text not null, item_name text not "
            "null, category text, quantity real not null default 0, unit text not null, minimum_stock_level "
            "real not null default 0, expiry_date text, created_at text not null, updated_at text not null)"},
        {2, "idx_local_stock_items_owner", "create index idx_local_stock_items_owner on local_stock_items(owner_id)"},
        {2, "local_report_templates",
            "create table local_report_templates (id text primary key, owner_id text not null, name text not "
            "null, is_default integer not null default 0, footer_text text, disclaimer_text text, "
            "show_test_price integer, show_signature_area integer not null default 1, accent_color_hex text, "
            "created_at text not null, updated_at text not null)"},
        {2, "idx_local_report_templates_owner",
            "create index idx_local_report_templates_owner on local_report_templates(owner_id)"},
        {3, "local_expenses",
            "create table local_expenses (id text primary key, owner_id text not null, amount real not null, "
            "category text not null, note text, spent_at text not null, created_at text not null, updated_at "
            "text not null)"},
        {3, "idx_local_expenses_owner", "create index idx_local_expenses_owner on local_expenses(owner_id)"},
        {3, "idx_local_expenses_spent_at", "create index idx_local_expenses_spent_at on local_expenses(spent_at)"},
        {3, "local_full_body_templates",
            "create table local_full_body_templates (id text primary key, owner_id text not null, name text "
            "not null, test_names text not null default '[]', created_at text not null, updated_at text not "
            "null)"},
        {3, "idx_local_full_body_templates_owner",
            "create index idx_local_full_body_templates_owner on local_full_body_templates(owner_id)"},
        {3, "local_audit_logs",
            "create table local_audit_logs (id text primary key, owner_id text not null, action text not "
            "null, entity_type text not null, entity_id text, description text not null, performed_by_email "
            "text not null, metadata text, created_at text not null)"},
        {3, "idx_local_audit_logs_owner_created",
            "create index idx_local_audit_logs_owner_created on local_audit_logs(owner_id, created_at)"},
        {4, "sync_outbox",
            "create table sync_outbox (seq integer primary key, item_id text not null unique, owner_id text "
            "not null, channel text not null, entity_type text not null, entity_id text not null, op text not"
            " null, payload_json text not null, client_ts text not null, status text not null default "
            "'pending', attempts integer not null default 0, last_error text, created_at text not null)"},
        {4, "idx_sync_outbox_status_seq", "create index idx_sync_outbox_status_seq on sync_outbox(status, seq)"},
        {4, "idx_sync_outbox_entity",
            "create index idx_sync_outbox_entity on sync_outbox(channel, entity_type, entity_id, status)"},
        {4, "sync_state",
            "create table sync_state (key text primary key, value text not null, updated_at text not null)"},
    };
    return statements;
}

// Whitespace collapsed, lower case, no blanks around brackets and commas, "if not exists"
// dropped (SQLite keeps the statement without it).
inline QString normaliseSql(QString sql)
{
    sql = sql.toLower().simplified();
    sql.replace(QStringLiteral(" if not exists"), QString());
    static const QRegularExpression aroundPunctuation(QStringLiteral(R"(\s*([(),])\s*)"));
    sql.replace(aroundPunctuation, QStringLiteral("\\1"));
    return sql;
}

// name -> normalised statement of every table and index with a statement in sqlite_master.
inline std::map<QString, QString> schemaOf(SqlExecutor &db)
{
    std::map<QString, QString> schema;
    for (const SqlRow &row : db.query(
             QStringLiteral("select name, sql from sqlite_master where sql is not null and name not like 'sqlite_%'")))
        schema[*row.text(QStringLiteral("name"))] = normaliseSql(*row.text(QStringLiteral("sql")));
    return schema;
}

inline QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Builds a file as a build of schema `version` (1 to 4) wrote it: the groups up to that
// version, with the reports table of that time (no token column and no token index, unless
// `withTokenColumn`: some builds already had the column), and a few rows in every table.
inline void buildOldFile(const QString &path, int version, bool withTokenColumn = false)
{
    auto db = SqliteDatabase::open(path);
    db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    db->transaction([&](SqlTransaction &txn) {
        for (const SchemaStatement &s : schemaStatements()) {
            if (s.group > version)
                continue;
            QString sql = QString::fromUtf8(s.sql);
            if (!withTokenColumn) {
                if (QLatin1String(s.name) == QLatin1String("idx_local_reports_verification_token"))
                    continue;
                if (QLatin1String(s.name) == QLatin1String("local_reports"))
                    sql.replace(QStringLiteral(", verification_token text"), QString());
            }
            txn.execute(sql);
        }
        const QString t = QStringLiteral("2025-01-05T15:07:00.000Z");
        txn.execute(QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values ('d1', 'o1', "
                                   "'Dr. Ada', ?)"),
            {t});
        txn.execute(QStringLiteral("insert into local_technicians (id, owner_id, name, created_at) values ('t1', "
                                   "'o1', 'Tom', ?)"),
            {t});
        txn.execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                                   "doctor_id, selected_tests, created_at) values ('p1', 'o1', 1, ?, 41, "
                                   "'Female', 'd1', '[\"CBC\"]', ?)"),
            {QStringLiteral("Zo\u00eb \u00dcnal"), t});
        txn.execute(QStringLiteral("insert into local_tests (id, owner_id, name, price, created_at, updated_at) values "
                                   "('x1', 'o1', 'CBC', 12.5, ?, ?)"),
            {t, t});
        txn.execute(QStringLiteral("insert into local_test_parameters (id, test_id, owner_id, parameter_name, "
                                   "created_at) values ('xp1', 'x1', 'o1', 'Hb', ?)"),
            {t});
        txn.execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, technician_id, "
                                   "created_at, updated_at) values ('r1', 'o1', 'p1', 'CBC', 't1', ?, ?)"),
            {t, t});
        txn.execute(QStringLiteral("insert into local_report_results (id, report_id, owner_id, parameter_name, "
                                   "result_value, result_flag, created_at) values ('rr1', 'r1', 'o1', 'Hb', '13.1', "
                                   "'Normal', ?)"),
            {t});
        txn.execute(QStringLiteral("insert into local_counters (name, next_value) values ('patient_number', 2)"));
        txn.execute(QStringLiteral("insert into sync_log (table_name, row_id, operation, created_at) values "
                                   "('local_patients', 'p1', 'insert', ?)"),
            {t});
        if (version >= 2) {
            txn.execute(QStringLiteral("insert into local_invoices (id, owner_id, invoice_number, patient_id, "
                                       "created_at, updated_at) values ('i1', 'o1', 1, 'p1', ?, ?)"),
                {t, t});
            txn.execute(QStringLiteral("insert into local_invoice_items (id, invoice_id, owner_id, test_name, amount) "
                                       "values ('ii1', 'i1', 'o1', 'CBC', 12.5)"));
            txn.execute(QStringLiteral("insert into local_payments (id, invoice_id, owner_id, amount, payment_method, "
                                       "paid_at) values ('pay1', 'i1', 'o1', 5, 'Cash', ?)"),
                {t});
            txn.execute(QStringLiteral("insert into local_stock_items (id, owner_id, item_name, unit, created_at, "
                                       "updated_at) values ('s1', 'o1', 'Tubes', 'pcs', ?, ?)"),
                {t, t});
            txn.execute(QStringLiteral("insert into local_report_templates (id, owner_id, name, created_at, "
                                       "updated_at) values ('rt1', 'o1', 'Default', ?, ?)"),
                {t, t});
        }
        if (version >= 3) {
            txn.execute(QStringLiteral("insert into local_expenses (id, owner_id, amount, category, spent_at, "
                                       "created_at, updated_at) values ('e1', 'o1', 3.25, 'Rent', ?, ?, ?)"),
                {t, t, t});
            txn.execute(QStringLiteral("insert into local_full_body_templates (id, owner_id, name, created_at, "
                                       "updated_at) values ('f1', 'o1', 'Full', ?, ?)"),
                {t, t});
            txn.execute(QStringLiteral("insert into local_audit_logs (id, owner_id, action, entity_type, description, "
                                       "performed_by_email, created_at) values ('a1', 'o1', 'patient.created', "
                                       "'patient', 'Added', 'lab@example.test', ?)"),
                {t});
        }
        if (version >= 4) {
            txn.execute(QStringLiteral("insert into sync_outbox (seq, item_id, owner_id, channel, entity_type, "
                                       "entity_id, op, payload_json, client_ts, created_at) values (7, 'it1', 'o1', "
                                       "'audit', 'audit_event', 'a1', 'event', '{}', ?, ?)"),
                {t, t});
            txn.execute(
                QStringLiteral("insert into sync_state (key, value, updated_at) values ('last_seq', '7', ?)"), {t});
        }
        txn.setUserVersion(version);
    });
    db->close();
}

// Every row of every table, for comparing a file before and after an upgrade.
inline std::map<QString, std::vector<SqlRow>> allRows(SqlExecutor &db)
{
    std::map<QString, std::vector<SqlRow>> rows;
    for (const SqlRow &table : db.query(QStringLiteral(
             "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name"))) {
        const QString name = *table.text(QStringLiteral("name"));
        rows[name] = db.query(QStringLiteral("select * from \"%1\" order by rowid").arg(name));
    }
    return rows;
}

// Each test gets its own application-support folder; the shared database is closed after it.
class LocalDatabaseTest : public AppSupportTest
{
protected:
    void TearDown() override
    {
        LocalDatabase::setTestHooks({});
        runTask(LocalDatabase::close());
        AppSupportTest::TearDown();
    }

    QString databasePath() const { return supportFile(LocalDatabase::fileName()); }
    std::shared_ptr<SqliteDatabase> openShared() { return runTask(LocalDatabase::open()); }
};

} // namespace quorvel::test

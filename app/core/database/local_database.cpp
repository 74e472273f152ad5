#include "core/database/local_database.h"

#include "core/database/local_reads.h"

#include "core/async/on_worker.h"
#include "core/async/shared_task.h"
#include "core/config/app_paths.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace quorvel {

namespace {

// The tables and indexes, exactly as every build has written them. Older files were built from
// the same statements, group by group.

const QString kLabProfile = QStringLiteral(
    "create table local_lab_profile (owner_id text primary key, lab_name text not null, owner_name text not null, "
    "email text not null, mobile_number text, address text, phone_number text, logo_path text, report_footer_text "
    "text, report_disclaimer text, show_test_price integer not null default 1, created_at text not null)");

const QString kDoctors = QStringLiteral(
    "create table local_doctors (id text primary key, owner_id text not null, name text not null, clinic_name text, "
    "phone_number text, designation text, qualifications text, signature_path text, created_at text not null)");

const QString kTechnicians = QStringLiteral(
    "create table local_technicians (id text primary key, owner_id text not null, name text not null, phone_number "
    "text, email text, designation text, signature_path text, created_at text not null)");

const QString kPatients = QStringLiteral(
    "create table local_patients (id text primary key, owner_id text not null, patient_number integer not null, "
    "full_name text not null, guardian_name text, age integer not null, gender text not null, mobile_number text, "
    "address text, date_of_birth text, doctor_id text references local_doctors(id) on delete set null, "
    "selected_tests text, created_at text not null)");

const QString kPatientsOwnerIndex = QStringLiteral("create index idx_local_patients_owner on local_patients(owner_id)");

const QString kTests = QStringLiteral(
    "create table local_tests (id text primary key, owner_id text not null, name text not null, short_name text, "
    "price real, sample_type text, is_active integer not null default 1, created_at text not null, updated_at text "
    "not null)");

const QString kTestParameters = QStringLiteral(
    "create table local_test_parameters (id text primary key, test_id text not null references local_tests(id) on "
    "delete cascade, owner_id text not null, parameter_name text not null, unit text, normal_range text, male_range "
    "text, female_range text, created_at text not null)");

const QString kTestParametersTestIndex
    = QStringLiteral("create index idx_local_test_parameters_test on local_test_parameters(test_id)");

const QString kReports = QStringLiteral(
    "create table local_reports (id text primary key, owner_id text not null, patient_id text not null references "
    "local_patients(id) on delete cascade, test_name text not null, status text not null default 'Pending', "
    "technician_id text references local_technicians(id) on delete set null, result_entered_at text, created_at "
    "text not null, updated_at text not null, verification_token text)");

const QString kReportsPatientIndex
    = QStringLiteral("create index idx_local_reports_patient on local_reports(patient_id)");

const QString kReportsTokenIndex = QStringLiteral(
    "create unique index if not exists idx_local_reports_verification_token on local_reports(verification_token)");

const QString kReportResults = QStringLiteral(
    "create table local_report_results (id text primary key, report_id text not null references local_reports(id) "
    "on delete cascade, owner_id text not null, parameter_name text not null, unit text, reference_range text, "
    "result_value text not null, result_flag text not null, created_at text not null)");

const QString kReportResultsReportIndex
    = QStringLiteral("create index idx_local_report_results_report on local_report_results(report_id)");

const QString kCounters
    = QStringLiteral("create table local_counters (name text primary key, next_value integer not null)");

const QString kSyncLog = QStringLiteral(
    "create table sync_log (id integer primary key autoincrement, table_name text not null, row_id text not null, "
    "operation text not null, payload_json text, created_at text not null)");

const QString kInvoices = QStringLiteral(
    "create table local_invoices (id text primary key, owner_id text not null, invoice_number integer not null, "
    "patient_id text not null references local_patients(id) on delete cascade, discount_amount real not null "
    "default 0, notes text, created_at text not null, updated_at text not null)");

const QString kInvoicesPatientIndex
    = QStringLiteral("create index idx_local_invoices_patient on local_invoices(patient_id)");

const QString kInvoiceItems = QStringLiteral(
    "create table local_invoice_items (id text primary key, invoice_id text not null references local_invoices(id) "
    "on delete cascade, owner_id text not null, test_name text not null, amount real not null)");

const QString kInvoiceItemsInvoiceIndex
    = QStringLiteral("create index idx_local_invoice_items_invoice on local_invoice_items(invoice_id)");

const QString kPayments = QStringLiteral(
    "create table local_payments (id text primary key, invoice_id text not null references local_invoices(id) on "
    "delete cascade, owner_id text not null, amount real not null, payment_method text not null, note text, paid_at "
    "text not null)");

const QString kPaymentsInvoiceIndex
    = QStringLiteral("create index idx_local_payments_invoice on local_payments(invoice_id)");

const QString kStockItems = QStringLiteral(
    "create table local_stock_items (id text primary key, owner_id text not null, item_name text not null, category "
    "text, quantity real not null default 0, unit text not null, minimum_stock_level real not null default 0, "
    "expiry_date text, created_at text not null, updated_at text not null)");

const QString kStockItemsOwnerIndex
    = QStringLiteral("create index idx_local_stock_items_owner on local_stock_items(owner_id)");

const QString kReportTemplates = QStringLiteral(
    "create table local_report_templates (id text primary key, owner_id text not null, name text not null, "
    "is_default integer not null default 0, footer_text text, disclaimer_text text, show_test_price integer, "
    "show_signature_area integer not null default 1, accent_color_hex text, created_at text not null, updated_at "
    "text not null)");

const QString kReportTemplatesOwnerIndex
    = QStringLiteral("create index idx_local_report_templates_owner on local_report_templates(owner_id)");

const QString kExpenses = QStringLiteral(
    "create table local_expenses (id text primary key, owner_id text not null, amount real not null, category text "
    "not null, note text, spent_at text not null, created_at text not null, updated_at text not null)");

const QString kExpensesOwnerIndex = QStringLiteral("create index idx_local_expenses_owner on local_expenses(owner_id)");

const QString kExpensesSpentAtIndex
    = QStringLiteral("create index idx_local_expenses_spent_at on local_expenses(spent_at)");

const QString kFullBodyTemplates = QStringLiteral(
    "create table local_full_body_templates (id text primary key, owner_id text not null, name text not null, "
    "test_names text not null default '[]', created_at text not null, updated_at text not null)");

const QString kFullBodyTemplatesOwnerIndex
    = QStringLiteral("create index idx_local_full_body_templates_owner on local_full_body_templates(owner_id)");

const QString kAuditLogs = QStringLiteral(
    "create table local_audit_logs (id text primary key, owner_id text not null, action text not null, entity_type "
    "text not null, entity_id text, description text not null, performed_by_email text not null, metadata text, "
    "created_at text not null)");

const QString kAuditLogsOwnerCreatedIndex
    = QStringLiteral("create index idx_local_audit_logs_owner_created on local_audit_logs(owner_id, created_at)");

const QString kSyncOutbox = QStringLiteral(
    "create table sync_outbox (seq integer primary key, item_id text not null unique, owner_id text not null, "
    "channel text not null, entity_type text not null, entity_id text not null, op text not null, payload_json text "
    "not null, client_ts text not null, status text not null default 'pending', attempts integer not null default "
    "0, last_error text, created_at text not null)");

const QString kSyncOutboxStatusSeqIndex
    = QStringLiteral("create index idx_sync_outbox_status_seq on sync_outbox(status, seq)");

const QString kSyncOutboxEntityIndex
    = QStringLiteral("create index idx_sync_outbox_entity on sync_outbox(channel, entity_type, entity_id, status)");

const QString kSyncState
    = QStringLiteral("create table sync_state (key text primary key, value text not null, updated_at text not null)");

const QString kWithdrawnTokens
    = QStringLiteral("create table if not exists local_withdrawn_tokens (token_hash text primary key, owner_id text "
                     "not null)");

const QString kAddVerificationToken = QStringLiteral("alter table local_reports add column verification_token text");

LocalDatabase::TestHooks &testHooks()
{
    static LocalDatabase::TestHooks hooks;
    return hooks;
}

// Adds to an open file what every open adds ("if not exists"). The file works without it, so a
// failure is logged and the open goes on; the next open tries again.
void addOnOpen(SqliteDatabase &db, void (*add)(SqlBatch &), const QString &what)
{
    try {
        SqlBatch batch;
        add(batch);
        db.applyBatch(batch);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("LocalDatabase: %1 not added (non-fatal): ").arg(what)
            + errorMessage(std::current_exception()));
    }
}

std::shared_ptr<SqliteDatabase> openFile(
    const QString &path, const QString &supportDir, const LocalDatabase::TestHooks &hooks)
{
    SqliteDatabase::OpenOptions options = LocalDatabase::currentSchemaOptions();
    options.onConfigure = [&hooks](SqliteDatabase &db) {
        db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        db.execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
        if (hooks.afterConnect)
            hooks.afterConnect(db);
    };
    options.onCreate = [](SqlTransaction &txn) {
        SqlBatch batch;
        LocalDatabase::createSchema(batch);
        txn.applyBatch(batch);
    };
    options.beforeUpgrade = [supportDir](SqliteDatabase &db, int oldVersion) {
        LocalDatabase::backupBeforeMigration(db, oldVersion, supportDir);
    };
    if (hooks.adjustOptions)
        hooks.adjustOptions(options);
    std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(path, options);
    try {
        // Write-ahead logging: the lists read on workers and the UI thread's writes go on side by
        // side (a write waits for no read; a read sees what was committed before it began). Set
        // once the file has opened as ours, so that a file refused is left as it was.
        const SqlValue mode = db->queryValue(QStringLiteral("PRAGMA journal_mode = WAL"));
        if (mode.text().value_or(QString()).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            StartupDiagnostics::log(QStringLiteral("LocalDatabase: write-ahead log not in use (non-fatal): ")
                + mode.text().value_or(QStringLiteral("no answer")));
    } catch (...) {
        // Without it a write waits for the reads in progress: slower, not wrong.
        StartupDiagnostics::log(QStringLiteral("LocalDatabase: write-ahead log not in use (non-fatal): ")
            + errorMessage(std::current_exception()));
    }
    // Without the record a deleted patient's tokens are not recorded, and a restore of this data
    // cannot withdraw them again: they keep answering, as for a file of an older build.
    addOnOpen(*db, &LocalDatabase::addWithdrawnTokens, QStringLiteral("record of withdrawn tokens"));
    // Without them the lists are slower, not wrong.
    addOnOpen(*db, &LocalReads::addIndexes, QStringLiteral("list indexes"));
    return db;
}

// One clear sentence for every way an open can fail.
LocalDatabaseError describeOpenFailure(std::exception_ptr error, const QString &path)
{
    try {
        std::rethrow_exception(error);
    } catch (const LocalDatabaseError &e) {
        return e;
    } catch (const DatabaseOpenError &e) {
        return LocalDatabaseError(e.message().toStdString());
    } catch (const SqlError &e) {
        if (e.isBusy()) {
            return LocalDatabaseError(QStringLiteral("The local database %1 is in use by another program, so it could "
                                                     "not be opened. Close that program and try again.")
                                          .arg(path)
                                          .toStdString());
        }
        const QString reason = e.isFull() ? QStringLiteral("the disk is full (%1)").arg(e.message()) : e.message();
        return LocalDatabaseError(QStringLiteral("The local database %1 could not be prepared: %2. The file was left "
                                                 "as it was.")
                                      .arg(path, reason)
                                      .toStdString());
    } catch (const std::exception &e) {
        return LocalDatabaseError(QStringLiteral("The local database %1 could not be opened: %2.")
                                      .arg(path, QString::fromUtf8(e.what()))
                                      .toStdString());
    } catch (...) {
        return LocalDatabaseError(QStringLiteral("The local database %1 could not be opened.").arg(path).toStdString());
    }
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> runOpen()
{
    QString path = LocalDatabase::filePath();
    try {
        const LocalDatabase::TestHooks hooks = testHooks();
        if (hooks.beforeOpen)
            co_await hooks.beforeOpen();
        const QString supportDir = AppPaths::ensureApplicationSupportDir();
        if (supportDir.isEmpty()) {
            throw LocalDatabaseError(QStringLiteral("The application-support folder %1 cannot be created.")
                                         .arg(AppPaths::applicationSupportDir())
                                         .toStdString());
        }
        path = QDir(supportDir).filePath(LocalDatabase::fileName());
        StartupDiagnostics::log(QStringLiteral("LocalDatabase.open: opening ") + path);
        // Named, not a temporary of the co_await expression: GCC 12 may destroy such
        // temporaries twice.
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening
            = onWorker([path, supportDir, hooks] { return openFile(path, supportDir, hooks); });
        std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
        StartupDiagnostics::log(QStringLiteral("LocalDatabase.open: opened OK"));
        co_return db;
    } catch (...) {
        const LocalDatabaseError error = describeOpenFailure(std::current_exception(), path);
        const QString message = QString::fromUtf8(error.what());
        StartupDiagnostics::log(QStringLiteral("LocalDatabase.open: FAILED: ") + message);
        const QByteArray console = QByteArrayLiteral("LocalDatabase.open() failed: ") + message.toUtf8() + '\n';
        std::fwrite(console.constData(), 1, size_t(console.size()), stderr);
        throw error;
    }
}

bool &retired()
{
    static bool flag = false;
    return flag;
}

void refuseWhileRetired()
{
    if (retired()) {
        throw LocalDatabaseError(
            QStringLiteral("The local database is being backed up or replaced. Please try again in a moment.")
                .toStdString());
    }
}

SharedTask<std::shared_ptr<SqliteDatabase>> &sharedOpen()
{
    static SharedTask<std::shared_ptr<SqliteDatabase>> task([] { return runOpen(); });
    return task;
}

} // namespace

SqliteDatabase::OpenOptions LocalDatabase::currentSchemaOptions()
{
    SqliteDatabase::OpenOptions options;
    options.version = kSchemaVersion;
    options.onUpgrade = [](SqlTransaction &txn, int oldVersion, int) {
        SqlBatch batch;
        upgradeSchema(batch, txn, oldVersion);
        txn.applyBatch(batch);
    };
    return options;
}

QString LocalDatabase::filePath()
{
    return AppPaths::applicationSupportFile(fileName());
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> LocalDatabase::open()
{
    refuseWhileRetired();
    std::shared_ptr<SqliteDatabase> db = co_await sharedOpen().get();
    if (!db->isOpen()) {
        // Closed behind our back: open afresh rather than hand out a dead handle.
        refuseWhileRetired();
        sharedOpen().reset();
        db = co_await sharedOpen().get();
    }
    co_return db;
}

QCoro::Task<> LocalDatabase::retire()
{
    retired() = true;
    QCoro::Task<> closing = close();
    co_await std::move(closing);
}

void LocalDatabase::reinstate()
{
    retired() = false;
}

bool LocalDatabase::isRetired()
{
    return retired();
}

QCoro::Task<> LocalDatabase::close()
{
    // No worker may still hold the file once it is closed (to be copied, replaced or removed).
    QCoro::Task<> reading = LocalReads::finishAll();
    co_await std::move(reading);

    SharedTask<std::shared_ptr<SqliteDatabase>> &task = sharedOpen();
    if (!task.isRunning() && !task.hasSucceeded())
        co_return;
    std::shared_ptr<SqliteDatabase> db;
    try {
        db = co_await task.get();
    } catch (...) {
        // A failed open holds nothing; it is forgotten already.
    }
    if (db && task.hasSucceeded()) {
        // Reads may have started on it while its open was finishing.
        QCoro::Task<> stillReading = LocalReads::finishAll();
        co_await std::move(stillReading);
        if (!db->isOpen())
            co_return; // another close got here first
        task.reset();
        db->close();
    }
}

void LocalDatabase::addV1Tables(SqlBatch &batch)
{
    for (const QString &sql : {kLabProfile, kDoctors, kTechnicians, kPatients, kPatientsOwnerIndex, kTests,
             kTestParameters, kTestParametersTestIndex, kReports, kReportsPatientIndex, kReportsTokenIndex,
             kReportResults, kReportResultsReportIndex, kCounters, kSyncLog})
        batch.add(sql);
}

void LocalDatabase::addV2Tables(SqlBatch &batch)
{
    for (const QString &sql : {kInvoices, kInvoicesPatientIndex, kInvoiceItems, kInvoiceItemsInvoiceIndex, kPayments,
             kPaymentsInvoiceIndex, kStockItems, kStockItemsOwnerIndex, kReportTemplates, kReportTemplatesOwnerIndex})
        batch.add(sql);
}

void LocalDatabase::addV3Tables(SqlBatch &batch)
{
    for (const QString &sql : {kExpenses, kExpensesOwnerIndex, kExpensesSpentAtIndex, kFullBodyTemplates,
             kFullBodyTemplatesOwnerIndex, kAuditLogs, kAuditLogsOwnerCreatedIndex})
        batch.add(sql);
}

void LocalDatabase::addV4Tables(SqlBatch &batch)
{
    for (const QString &sql : {kSyncOutbox, kSyncOutboxStatusSeqIndex, kSyncOutboxEntityIndex, kSyncState})
        batch.add(sql);
}

void LocalDatabase::addWithdrawnTokens(SqlBatch &batch)
{
    batch.add(kWithdrawnTokens);
}

void LocalDatabase::createSchema(SqlBatch &batch)
{
    addV1Tables(batch);
    addV2Tables(batch);
    addV3Tables(batch);
    addV4Tables(batch);
}

void LocalDatabase::upgradeSchema(SqlBatch &batch, SqlExecutor &executor, int oldVersion)
{
    if (oldVersion < 2)
        addV2Tables(batch);
    if (oldVersion < 3)
        addV3Tables(batch);
    if (oldVersion < 4)
        addV4Tables(batch);
    if (oldVersion < 5) {
        // Some builds wrote version 1 to 4 files whose reports table already had the token
        // column; adding it again would fail the upgrade on every open.
        const bool hasToken
            = executor
                  .queryValue(QStringLiteral("select count(*) from pragma_table_info(?) where name = ?"),
                      {QStringLiteral("local_reports"), QStringLiteral("verification_token")})
                  .integer()
                  .value_or(0)
            > 0;
        if (!hasToken)
            batch.add(kAddVerificationToken);
        batch.add(kReportsTokenIndex);
    }
}

QString LocalDatabase::backupBeforeMigration(SqliteDatabase &db, int version, const QString &supportDir)
{
    QString folder;
    QString partial;
    bool createdFolder = false;
    try {
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        folder = QDir(supportDir).filePath(QStringLiteral("backups/pre_migration_v%1_%2").arg(version).arg(stamp));
        createdFolder = !QDir(folder).exists();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the folder " + folder.toStdString());
        const QString target = QDir(folder).filePath(fileName());
        partial = target + QStringLiteral(".partial");
        QFile::remove(partial);
        // A page-by-page copy through SQLite, never a raw file copy: it sees the database as
        // committed, whatever journal lies beside the file.
        db.backupTo(partial);
        if (QFile::exists(target) && !QFile::remove(target))
            throw std::runtime_error("cannot replace " + target.toStdString());
        if (!QFile::rename(partial, target))
            throw std::runtime_error("cannot move the copy into place at " + target.toStdString());
        StartupDiagnostics::log(QStringLiteral("LocalDatabase: pre-migration backup (v%1 -> v%2) saved to %3")
                                    .arg(version)
                                    .arg(kSchemaVersion)
                                    .arg(folder));
        return folder;
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("LocalDatabase: pre-migration backup failed (non-fatal): ")
            + errorMessage(std::current_exception()));
        if (!partial.isEmpty())
            QFile::remove(partial);
        if (createdFolder && !folder.isEmpty())
            QDir().rmdir(folder); // only when empty
        return {};
    }
}

void LocalDatabase::setTestHooks(TestHooks hooks)
{
    testHooks() = std::move(hooks);
}

const Provider<LocalDatabaseAccess> localDatabaseProvider(
    "localDatabaseProvider", [](AppContainer &) { return std::make_shared<LocalDatabaseAccess>(); });

} // namespace quorvel

#include "core/import/cloud_data_importer.h"

#include "core/backend/backend_client.h"
#include "core/database/local_counters.h"
#include "core/database/local_database.h"
#include "core/database/local_file_storage.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/date_time.h"

#include <cmath>

namespace quorvel {

namespace {

using C = CloudDataImporter::Conversion;

const QString kUnableToImport = QStringLiteral(
    "Unable to download your existing data right now. Please check your internet connection and try again. "
    "Nothing was changed on this device.");

// The tables whose rows mean the owner has worked on this PC.
const char *const kWorkTables[] = {"local_patients", "local_reports", "local_invoices", "local_expenses"};

QString textOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace

const std::vector<CloudDataImporter::Table> &CloudDataImporter::tables()
{
    static const std::vector<Table> kTables = {
        {"Downloading doctors…", "doctors", "local_doctors",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"name", "name", C::asIs},
                {"clinic_name", "clinic_name", C::text}, {"phone_number", "phone_number", C::text},
                {"designation", "designation", C::text}, {"qualifications", "qualifications", C::text},
                {"signature_path", "signature_path", C::signature}, {"created_at", "created_at", C::time}}},
        {"Downloading technicians…", "technicians", "local_technicians",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"name", "name", C::asIs},
                {"phone_number", "phone_number", C::text}, {"email", "email", C::text},
                {"designation", "designation", C::text}, {"signature_path", "signature_path", C::signature},
                {"created_at", "created_at", C::time}}},
        {"Downloading patients…", "patients", "local_patients",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"patient_number", "patient_number", C::whole},
                {"full_name", "full_name", C::asIs}, {"guardian_name", "guardian_name", C::text},
                {"age", "age", C::whole}, {"gender", "gender", C::asIs}, {"mobile_number", "mobile_number", C::text},
                {"address", "address", C::text}, {"date_of_birth", "date_of_birth", C::text},
                {"doctor_id", "doctor_id", C::text}, {"selected_tests", "selected_tests", C::jsonOrNone},
                {"created_at", "created_at", C::time}}},
        {"Downloading tests…", "tests", "local_tests",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"name", "name", C::asIs},
                {"short_name", "short_name", C::text}, {"price", "price", C::realOrNone},
                {"sample_type", "sample_type", C::text}, {"is_active", "is_active", C::flag},
                {"created_at", "created_at", C::time}, {"updated_at", "updated_at", C::time}}},
        {nullptr, "test_parameters", "local_test_parameters",
            {{"id", "id", C::asIs}, {"test_id", "test_id", C::asIs}, {"owner_id", nullptr, C::owner},
                {"parameter_name", "parameter_name", C::asIs}, {"unit", "unit", C::text},
                {"normal_range", "normal_range", C::text}, {"male_range", "male_range", C::text},
                {"female_range", "female_range", C::text}, {"created_at", "created_at", C::time}}},
        {"Downloading reports…", "reports", "local_reports",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"patient_id", "patient_id", C::asIs},
                {"test_name", "test_name", C::asIs}, {"status", "status", C::asIs},
                {"technician_id", "technician_id", C::text}, {"result_entered_at", "result_entered_at", C::timeOrNone},
                {"created_at", "created_at", C::time}, {"updated_at", "updated_at", C::time}}},
        {nullptr, "report_results", "local_report_results",
            {{"id", "id", C::asIs}, {"report_id", "report_id", C::asIs}, {"owner_id", nullptr, C::owner},
                {"parameter_name", "parameter_name", C::asIs}, {"unit", "unit", C::text},
                {"reference_range", "reference_range", C::text}, {"result_value", "result_value", C::asIs},
                {"result_flag", "result_flag", C::asIs}, {"created_at", "created_at", C::time}}},
        {"Downloading billing…", "invoices", "local_invoices",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"invoice_number", "invoice_number", C::whole},
                {"patient_id", "patient_id", C::asIs}, {"discount_amount", "discount_amount", C::real},
                {"notes", "notes", C::text}, {"created_at", "created_at", C::time},
                {"updated_at", "updated_at", C::time}}},
        {nullptr, "invoice_items", "local_invoice_items",
            {{"id", "id", C::asIs}, {"invoice_id", "invoice_id", C::asIs}, {"owner_id", nullptr, C::owner},
                {"test_name", "test_name", C::asIs}, {"amount", "amount", C::real}}},
        {nullptr, "payments", "local_payments",
            {{"id", "id", C::asIs}, {"invoice_id", "invoice_id", C::asIs}, {"owner_id", nullptr, C::owner},
                {"amount", "amount", C::real}, {"payment_method", "payment_method", C::asIs}, {"note", "note", C::text},
                {"paid_at", "paid_at", C::time}}},
        {"Downloading stock…", "lab_stock_items", "local_stock_items",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"item_name", "item_name", C::asIs},
                {"category", "category", C::text}, {"quantity", "quantity", C::real}, {"unit", "unit", C::asIs},
                {"minimum_stock_level", "minimum_stock_level", C::real}, {"expiry_date", "expiry_date", C::text},
                {"created_at", "created_at", C::time}, {"updated_at", "updated_at", C::time}}},
        {"Downloading report templates…", "report_templates", "local_report_templates",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"name", "name", C::asIs},
                {"is_default", "is_default", C::flag}, {"footer_text", "footer_text", C::text},
                {"disclaimer_text", "disclaimer_text", C::text}, {"show_test_price", "show_test_price", C::flagOrNone},
                {"show_signature_area", "show_signature_area", C::flag},
                {"accent_color_hex", "accent_color_hex", C::text}, {"created_at", "created_at", C::time},
                {"updated_at", "updated_at", C::time}}},
        {"Downloading expenses and templates…", "expenses", "local_expenses",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"amount", "amount", C::real},
                {"category", "category", C::asIs}, {"note", "note", C::text}, {"spent_at", "spent_at", C::time},
                {"created_at", "created_at", C::time}, {"updated_at", "updated_at", C::time}}},
        {nullptr, "full_body_templates", "local_full_body_templates",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"name", "name", C::asIs},
                {"test_names", "test_names", C::jsonOrEmptyList}, {"created_at", "created_at", C::time},
                {"updated_at", "updated_at", C::time}}},
        {"Downloading audit log…", "audit_logs", "local_audit_logs",
            {{"id", "id", C::asIs}, {"owner_id", nullptr, C::owner}, {"action", "action", C::asIs},
                {"entity_type", "entity_type", C::asIs}, {"entity_id", "entity_id", C::text},
                {"description", "description", C::asIs}, {"performed_by_email", "performed_by_email", C::asIs},
                {"metadata", "metadata", C::jsonOrNone}, {"created_at", "created_at", C::time}},
            true, kAuditLimit},
    };
    return kTables;
}

CloudDataImporter::CloudDataImporter(std::shared_ptr<BackendClient> client, QString ownerId)
    : CloudDataImporter(std::move(client), std::move(ownerId), Dependencies {})
{ }

CloudDataImporter::CloudDataImporter(std::shared_ptr<BackendClient> client, QString ownerId, Dependencies dependencies)
    : m_client(std::move(client))
    , m_ownerId(std::move(ownerId))
    , m_deps(std::move(dependencies))
{
    if (!m_deps.database)
        m_deps.database = std::make_shared<LocalDatabaseAccess>();
    if (!m_deps.clock)
        m_deps.clock = &Clock::system();
    if (!m_deps.files)
        m_deps.files = std::make_shared<LocalFileStorage>(*m_deps.clock);
}

SqlValue CloudDataImporter::convert(const Json &value, Conversion conversion, const QDateTime &now)
{
    switch (conversion) {
    case C::asIs:
        if (value.is_null())
            return {};
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number_integer())
            return qint64(value.get<std::int64_t>());
        if (value.is_number())
            return value.get<double>();
        return textOf(value);
    case C::text:
        return value.is_null() ? SqlValue() : SqlValue(textOf(value));
    case C::realOrNone:
        if (value.is_null())
            return {};
        [[fallthrough]];
    case C::real: {
        if (value.is_number())
            return value.get<double>();
        bool ok = false;
        const double number = value.is_string() ? textOf(value).trimmed().toDouble(&ok) : 0;
        return ok && std::isfinite(number) ? number : 0.0;
    }
    case C::whole: {
        if (value.is_number_integer())
            return qint64(value.get<std::int64_t>());
        if (value.is_number())
            return qint64(std::trunc(value.get<double>()));
        bool ok = false;
        const qint64 number = value.is_string() ? textOf(value).trimmed().toLongLong(&ok) : 0;
        return ok ? number : 0;
    }
    case C::flagOrNone:
        if (value.is_null())
            return {};
        [[fallthrough]];
    case C::flag:
        return qint64((value.is_boolean() && value.get<bool>()) || (value.is_number() && value.get<double>() == 1));
    case C::timeOrNone:
        if (value.is_null())
            return {};
        [[fallthrough]];
    case C::time: {
        const std::optional<QDateTime> time = value.is_null() ? std::nullopt : parseIsoDateTime(textOf(value));
        return toIsoUtc(time ? *time : now);
    }
    case C::jsonOrNone:
        return value.is_null() ? SqlValue() : SqlValue(QString::fromStdString(value.dump()));
    case C::jsonOrEmptyList:
        return QString::fromStdString(value.is_null() ? std::string("[]") : value.dump());
    case C::owner:
    case C::signature:
        break;
    }
    return {};
}

QString CloudDataImporter::completionKey(const QString &ownerId)
{
    return QStringLiteral("cloud_import_complete.") + ownerId;
}

bool CloudDataImporter::ownerHasLocalWork(SqlExecutor &db, const QString &ownerId)
{
    for (const char *table : kWorkTables) {
        const SqlValue count = db.queryValue(
            QStringLiteral("select count(*) as c from %1 where owner_id = ?").arg(QLatin1String(table)), {ownerId});
        if (count.integer().value_or(0) > 0)
            return true;
    }
    return false;
}

bool CloudDataImporter::importCompleted(SqlExecutor &db, const QString &ownerId)
{
    return !db.queryValue(QStringLiteral("select value from sync_state where key = ?"), {completionKey(ownerId)})
                .isNull();
}

void CloudDataImporter::report(const Progress &progress, const QString &text) const
{
    StartupDiagnostics::log(QStringLiteral("CloudDataImporter: ") + text);
    if (progress)
        progress(text);
}

QCoro::Task<CloudImportResult> CloudDataImporter::importAll(Progress progress)
{
    m_warnings.clear();
    m_madeFiles.clear();
    std::shared_ptr<SqliteDatabase> db;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = m_deps.database->open();
        db = co_await std::move(opening);
        QCoro::Task<CloudImportResult> running = run(db, progress);
        co_return co_await std::move(running);
    } catch (const CloudImportException &) {
        failure = std::current_exception();
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("CloudDataImporter: FAILED: ") + describeError(std::current_exception())
            + QLatin1Char('\n'));
        failure = std::make_exception_ptr(CloudImportException(kUnableToImport));
    }
    QCoro::Task<> cleaning = removeUnreferencedFiles(db);
    co_await std::move(cleaning);
    std::rethrow_exception(failure);
}

QCoro::Task<CloudImportResult> CloudDataImporter::run(std::shared_ptr<SqliteDatabase> db, Progress progress)
{
    // Only this owner's rows count: another lab's data on the PC neither stops nor skips the import.
    if (ownerHasLocalWork(*db, m_ownerId)) {
        if (!importCompleted(*db, m_ownerId)) {
            // Rows of this owner without a finished import cannot be told complete; they are kept.
            throw CloudImportException(QStringLiteral(
                "This PC already holds some of your lab's records from an unfinished set-up, so nothing was "
                "imported. Please log out of offline mode on this PC or contact support."));
        }
        report(progress, QStringLiteral("local data already present — import skipped"));
        co_return CloudImportResult {};
    }

    Download download;
    const std::vector<Table> &all = tables();
    for (const Table &table : all) {
        if (table.progress)
            report(progress, QString::fromUtf8(table.progress));
        QCoro::Task<Json> fetching = fetchAll(table);
        download.rows.push_back(co_await std::move(fetching));
    }

    report(progress, QStringLiteral("Downloading signatures…"));
    QCoro::Task<> doctors = downloadSignatures(
        download.rows[0], QString::fromLatin1(LocalFileStorage::kDoctorSignatureTag), download.signaturePaths);
    co_await std::move(doctors);
    QCoro::Task<> technicians = downloadSignatures(
        download.rows[1], QString::fromLatin1(LocalFileStorage::kTechnicianSignatureTag), download.signaturePaths);
    co_await std::move(technicians);

    report(progress, QStringLiteral("Saving to this device…"));
    const auto counts = writeAll(*db, m_ownerId, download, m_deps.clock->now());

    QStringList parts;
    for (const auto &[table, count] : counts)
        parts << QStringLiteral("%1: %2").arg(table).arg(count);
    report(progress, QStringLiteral("import complete: {") + parts.join(QStringLiteral(", ")) + QLatin1Char('}'));
    co_return CloudImportResult {m_warnings};
}

QCoro::Task<Json> CloudDataImporter::fetchAll(Table table)
{
    Json rows = Json::array();
    for (int offset = 0;; offset += kPageSize) {
        PostgrestQuery query = m_client->from(QString::fromLatin1(table.remote))
                                   .select()
                                   .eq(QStringLiteral("owner_id"), m_ownerId.toStdString());
        if (table.newestFirst)
            query = query.order(QStringLiteral("created_at"), OrderOptions {false, false, {}});
        query
            = query.order(QStringLiteral("id"), OrderOptions {false, false, {}}).range(offset, offset + kPageSize - 1);
        QCoro::Task<Json> fetching = query.execute();
        Json page = co_await std::move(fetching);
        if (!page.is_array())
            throw BackendProtocolError(QStringLiteral("%1 did not answer with rows").arg(QLatin1String(table.remote)));
        const bool lastPage = int(page.size()) < kPageSize;
        // The first page is the list; the rows of the next are moved into it, not copied.
        if (rows.empty()) {
            rows = std::move(page);
        } else {
            for (Json &row : page)
                rows.push_back(std::move(row));
        }
        if (table.limit && int(rows.size()) >= *table.limit) {
            rows.erase(rows.begin() + *table.limit, rows.end());
            co_return rows;
        }
        if (lastPage)
            co_return rows;
    }
}

QCoro::Task<> CloudDataImporter::downloadSignatures(const Json &rows, QString tag, std::map<QString, QString> &paths)
{
    for (const Json &row : rows) {
        const auto found = row.find("signature_path");
        if (found == row.end() || !found->is_string() || found->get<std::string>().empty())
            continue;
        const QString id = textOf(row.value("id", Json()));
        try {
            StorageBucket bucket = m_client->storage().from(QString::fromLatin1(kBrandingBucket));
            QCoro::Task<QByteArray> downloading = bucket.download(QString::fromStdString(found->get<std::string>()));
            QByteArray bytes = co_await std::move(downloading);
            QCoro::Task<QString> saving = m_deps.files->saveBrandingImage(std::move(bytes), tag);
            const QString path = co_await std::move(saving);
            m_madeFiles << path;
            paths[id] = path;
        } catch (...) {
            const Json name = row.value("name", Json());
            m_warnings << QStringLiteral("Could not download a signature image (%1). You can upload it again.")
                              .arg(name.is_null() ? QString() : textOf(name));
        }
    }
}

std::vector<std::pair<QString, qint64>> CloudDataImporter::writeAll(
    SqliteDatabase &db, const QString &ownerId, const Download &download, const QDateTime &now)
{
    const std::vector<Table> &all = tables();
    return db.transaction([&](SqlTransaction &tx) {
        tx.execute(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
        std::vector<std::pair<QString, qint64>> counts;
        for (size_t t = 0; t < all.size(); ++t) {
            const Table &table = all[t];
            const Json &rows = download.rows.at(t);
            QStringList names;
            for (const Column &column : table.columns)
                names << QString::fromLatin1(column.local);
            const QString rowMarks = QLatin1Char('(')
                + QStringList(names.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
            const QString head = QStringLiteral("insert or replace into %1 (%2) values ")
                                     .arg(QLatin1String(table.local), names.join(QLatin1Char(',')));
            SqlParams params;
            params.reserve(size_t(kWriteBatch) * names.size());
            int inBatch = 0;
            auto flush = [&] {
                if (inBatch == 0)
                    return;
                QStringList marks(inBatch, rowMarks);
                tx.execute(head + marks.join(QLatin1Char(',')), params);
                params.clear();
                inBatch = 0;
            };
            for (const Json &row : rows) {
                for (const Column &column : table.columns) {
                    if (column.conversion == C::owner) {
                        params.emplace_back(ownerId);
                    } else if (column.conversion == C::signature) {
                        const auto found = download.signaturePaths.find(textOf(row.value("id", Json())));
                        params.emplace_back(
                            found == download.signaturePaths.end() ? SqlValue() : SqlValue(found->second));
                    } else {
                        const auto value = row.find(column.remote);
                        params.push_back(convert(value == row.end() ? Json() : *value, column.conversion, now));
                    }
                }
                if (++inBatch == kWriteBatch)
                    flush();
            }
            flush();
            counts.emplace_back(QString::fromLatin1(table.local), qint64(rows.size()));
        }

        for (const auto &[counter, table, column] :
            {std::tuple {LocalCounters::kPatientNumber, "local_patients", "patient_number"},
                std::tuple {LocalCounters::kInvoiceNumber, "local_invoices", "invoice_number"}}) {
            const qint64 highest = tx.queryValue(QStringLiteral("select max(%1) as m from %2 where owner_id = ?")
                                                     .arg(QLatin1String(column), QLatin1String(table)),
                                         {ownerId})
                                       .integer()
                                       .value_or(0);
            const qint64 stored = tx.queryValue(QStringLiteral("select next_value from local_counters where name = ?"),
                                        {QString::fromLatin1(counter)})
                                      .integer()
                                      .value_or(1);
            tx.execute(QStringLiteral("insert or replace into local_counters (name, next_value) values (?, ?)"),
                {QString::fromLatin1(counter), std::max(highest + 1, stored)});
        }

        // Checked before the commit: a count that differs (rows repeated across pages, ids shared
        // between rows) rolls everything back instead of leaving a partial copy behind.
        for (const auto &[table, expected] : counts) {
            const qint64 found
                = tx.queryValue(QStringLiteral("select count(*) as c from %1 where owner_id = ?").arg(table), {ownerId})
                      .integer()
                      .value_or(0);
            if (found != expected) {
                throw CloudImportException(QStringLiteral("Import check failed for %1: expected %2 rows, found %3.")
                                               .arg(table)
                                               .arg(expected)
                                               .arg(found));
            }
        }
        tx.execute(QStringLiteral("insert or replace into sync_state (key, value, updated_at) values (?, ?, ?)"),
            {completionKey(ownerId), toIsoUtc(now), toIsoUtc(now)});
        return counts;
    });
}

QCoro::Task<> CloudDataImporter::removeUnreferencedFiles(std::shared_ptr<SqliteDatabase> db)
{
    const QStringList files = m_madeFiles;
    m_madeFiles.clear();
    for (const QString &path : files) {
        bool referenced = true;
        try {
            referenced = db
                && !db->queryValue(QStringLiteral("select 1 from local_doctors where signature_path = ? union all "
                                                  "select 1 from local_technicians where signature_path = ? limit 1"),
                          {path, path})
                        .isNull();
        } catch (...) {
            // Unknown: keep the file rather than break a row that may refer to it.
        }
        if (referenced)
            continue;
        QCoro::Task<> deleting = m_deps.files->deleteBrandingImage(path);
        co_await std::move(deleting);
    }
}

} // namespace quorvel

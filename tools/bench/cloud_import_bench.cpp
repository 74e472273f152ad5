// The writing stage of the offline set-up's import (mapping the downloaded rows, writing them in
// batches, seeding the counters and checking the counts, in one transaction) for a lab of 20,000
// patients, 60,000 results and 20,000 invoices by default, against inserting the same local rows
// through plain sqlite3 calls in one transaction, on the same disk with the same settings. Prints
// the import's rows per second and the ratio of the fastest rounds (ours / raw). The download is
// not measured: it depends on the network, not on this code.
// Usage: bench_cloud_import [patients] [results] [invoices] [rounds]
#include "core/database/local_database.h"
#include "core/database/sqlite_database.h"
#include "core/import/cloud_data_importer.h"
#include "core/utils/date_time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quorvel;

namespace {

// A fresh random id, without braces, for each generated row; the rows point at one another through
// these ids.
std::string uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Rows shaped as the backend sends them, in the order of the importer's tables.
CloudDataImporter::Download makeLab(int patients, int results, int invoices)
{
    CloudDataImporter::Download download;
    // One empty array per importer table, so that indexes 2, 5, 6 and 7 exist; the rows are filled
    // only at those positions.
    download.rows.assign(CloudDataImporter::tables().size(), Json::array());
    auto &patientRows = download.rows[2];
    auto &reportRows = download.rows[5];
    auto &resultRows = download.rows[6];
    auto &invoiceRows = download.rows[7];
    const std::string created = "2026-03-07T10:15:00.123456+00:00";
    for (int n = 1; n <= patients; ++n) {
        patientRows.push_back(Json {{"id", uuid()}, {"owner_id", "x"}, {"patient_number", n},
            {"full_name", "Patient " + std::to_string(n)}, {"guardian_name", nullptr}, {"age", 20 + n % 60},
            {"gender", "Female"}, {"mobile_number", "9876543210"}, {"address", "12 Main Road"},
            {"date_of_birth", nullptr}, {"doctor_id", nullptr}, {"selected_tests", Json::array({"CBC", "LFT"})},
            {"created_at", created}});
    }
    // One report per patient (results need their report), the results spread over them.
    for (int n = 0; n < patients; ++n) {
        // Report n belongs to patient n, so there are exactly as many reports as patients.
        reportRows.push_back(Json {{"id", uuid()}, {"owner_id", "x"}, {"patient_id", patientRows[n]["id"]},
            {"test_name", "Complete Blood Count"}, {"status", "Completed"}, {"technician_id", nullptr},
            {"result_entered_at", created}, {"created_at", created}, {"updated_at", created}});
    }
    // The patients > 0 test keeps n % patients from dividing by zero. Result n goes to report n %
    // patients, so 60,000 results over 20,000 reports gives three results for each report.
    for (int n = 0; n < results && patients > 0; ++n) {
        resultRows.push_back(Json {{"id", uuid()}, {"report_id", reportRows[n % patients]["id"]}, {"owner_id", "x"},
            {"parameter_name", "Haemoglobin"}, {"unit", "g/dL"}, {"reference_range", "12-16"}, {"result_value", "13.2"},
            {"result_flag", "Normal"}, {"created_at", created}});
    }
    // Invoice numbers count from 1, and invoice n goes to patient n % patients, under the same
    // zero guard as the results.
    for (int n = 0; n < invoices && patients > 0; ++n) {
        invoiceRows.push_back(Json {{"id", uuid()}, {"owner_id", "x"}, {"invoice_number", n + 1},
            {"patient_id", patientRows[n % patients]["id"]}, {"discount_amount", "10.50"}, {"notes", nullptr},
            {"created_at", created}, {"updated_at", created}});
    }
    return download;
}

std::shared_ptr<SqliteDatabase> freshDatabase(const QString &path)
{
    // Removing the previous round's file means onCreate builds the schema into an empty database
    // each time.
    QFile::remove(path);
    SqliteDatabase::OpenOptions options;
    options.version = LocalDatabase::kSchemaVersion;
    options.onConfigure = [](SqliteDatabase &db) {
        db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        db.execute(QStringLiteral("PRAGMA cache_size = -131072"));
    };
    options.onCreate = [](SqlTransaction &tx) {
        SqlBatch batch;
        LocalDatabase::createSchema(batch);
        tx.applyBatch(batch);
    };
    return SqliteDatabase::open(path, options);
}

// SQLITE_DONE and SQLITE_ROW count as success so that step results pass. Any other code prints
// SQLite's message and ends the whole benchmark with status 1.
void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The same local rows through prepared sqlite3 statements, one row each, one transaction.
double rawInsert(const QString &path, const CloudDataImporter::Download &download, const QDateTime &now)
{
    // Opening and closing through SqliteDatabase gives the raw side the same freshly created
    // schema, which plain sqlite3 then reopens.
    freshDatabase(path)->close();
    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db, "pragma");
    check(sqlite3_exec(db, "PRAGMA cache_size = -131072", nullptr, nullptr, nullptr), db, "pragma");
    // Values converted beforehand: the raw side only inserts.
    const auto &tables = CloudDataImporter::tables();
    // For each table, the insert statement and its rows already converted. Only binding and
    // stepping fall inside the timed part.
    std::vector<std::pair<std::string, std::vector<std::vector<SqlValue>>>> prepared;
    for (size_t t = 0; t < tables.size(); ++t) {
        std::string columns, marks;
        for (const auto &column : tables[t].columns) {
            columns += (columns.empty() ? "" : ",") + std::string(column.local);
            // For columns a, b and c this builds "a,b,c" and "?,?,?".
            marks += marks.empty() ? "?" : ",?";
        }
        std::vector<std::vector<SqlValue>> rows;
        for (const Json &row : download.rows[t]) {
            std::vector<SqlValue> values;
            for (const auto &column : tables[t].columns) {
                // Owner columns get the same "owner" text that ourImport passes, signature columns
                // stay null, and every other column goes through the importer's own conversion
                // with the same `now`. Both sides therefore store the same values.
                if (column.conversion == CloudDataImporter::Conversion::owner)
                    values.emplace_back(QStringLiteral("owner"));
                else if (column.conversion == CloudDataImporter::Conversion::signature)
                    values.emplace_back();
                else
                    values.push_back(
                        CloudDataImporter::convert(row.value(column.remote, Json()), column.conversion, now));
            }
            rows.push_back(std::move(values));
        }
        prepared.emplace_back(
            "insert or replace into " + std::string(tables[t].local) + " (" + columns + ") values (" + marks + ")",
            std::move(rows));
    }

    QElapsedTimer timer;
    timer.start();
    // All tables go into one transaction in the importer's table order, matching the single
    // transaction of the import.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (const auto &[sql, rows] : prepared) {
        sqlite3_stmt *statement = nullptr;
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db, "prepare");
        for (const auto &values : rows) {
            for (size_t i = 0; i < values.size(); ++i) {
                const SqlValue &v = values[i];
                // SQLite's bind parameters are numbered from 1.
                const int at = int(i) + 1;
                if (auto n = v.integer()) {
                    sqlite3_bind_int64(statement, at, *n);
                } else if (auto r = v.real()) {
                    sqlite3_bind_double(statement, at, *r);
                } else if (const QString *text = v.textPointer()) {
                    const QByteArray utf8 = text->toUtf8();
                    // SQLITE_TRANSIENT makes SQLite copy the bytes. This is needed because utf8 is
                    // destroyed at the end of this branch, before the step.
                    sqlite3_bind_text(statement, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_null(statement, at);
                }
            }
            check(sqlite3_step(statement), db, "step");
            // Resetting lets the statement be reused for the next row. Every column is bound again
            // on each row, so no value carries over.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // The measured time includes the commit, but not the close or the conversion done above.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_close(db);
    return seconds;
}

// Only writeAll is timed; creating the fresh database and closing it fall outside the measurement,
// as on the raw side.
double ourImport(const QString &path, const CloudDataImporter::Download &download, const QDateTime &now)
{
    auto db = freshDatabase(path);
    QElapsedTimer timer;
    timer.start();
    CloudDataImporter::writeAll(*db, QStringLiteral("owner"), download, now);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    db->close();
    return seconds;
}

// A missing argument gives the fallback. A negative or non-numeric argument gives 0, because atoi
// returns 0 or a negative value that is then clamped: "-5" becomes 0.
int argument(int argc, char **argv, int index, int fallback)
{
    return argc > index ? std::max(0, std::atoi(argv[index])) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int patients = argument(argc, argv, 1, 20000);
    const int results = argument(argc, argv, 2, 60000);
    const int invoices = argument(argc, argv, 3, 20000);
    // At least one round always runs, so ours and raw are replaced by measured times before they
    // are divided below.
    const int rounds = std::max(1, argument(argc, argv, 4, 3));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    // One `now` serves every round, so both sides convert dates against the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CloudDataImporter::Download download = makeLab(patients, results, invoices);
    qint64 rows = 0;
    for (const Json &table : download.rows)
        rows += qint64(table.size());

    // Each side keeps its fastest round. The 1e300 start value is larger than any measured time.
    double ours = 1e300, raw = 1e300;
    for (int round = 0; round < rounds; ++round) {
        ours = std::min(ours, ourImport(path, download, now));
        raw = std::min(raw, rawInsert(path, download, now));
        // The printed figures are the best times so far, not this round's own times.
        std::printf("round %d: import %.3f s, raw %.3f s\n", round + 1, ours, raw);
    }
    std::printf("rows: %lld\n", static_cast<long long>(rows));
    // With the defaults there are 20,000 patients, 20,000 reports, 60,000 results and 20,000
    // invoices, 120,000 rows in all. A best import of 0.6 s prints 200000.
    std::printf("import_rows_per_s: %.0f\n", double(rows) / ours);
    // A value above 1 means the import was slower than the raw inserts; 1.50 means it took half as
    // long again.
    std::printf("import_ratio: %.2f\n", ours / raw);
    return 0;
}

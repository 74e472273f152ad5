// Inserts 200,000 rows shaped like local_report_results in one transaction, through our SQLite
// binding and through plain sqlite3 calls, in the same run and on the same disk, and prints the
// ratio of the fastest rounds' times (ours / raw). Both sides use the same connection settings and a
// cache large enough that the transaction is not spilled to disk half-way, so the figure shows
// what the binding costs rather than disk noise. Usage: bench_db_insert [rows] [rounds]
#include "core/database/sqlite_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quorvel;

namespace {

const char *const kSchema[] = {
    "create table local_reports (id text primary key, owner_id text not null, patient_id text not null, test_name "
    "text not null, status text not null default 'Pending', technician_id text, result_entered_at text, created_at "
    "text not null, updated_at text not null, verification_token text)",
    "create table local_report_results (id text primary key, report_id text not null references local_reports(id) "
    "on delete cascade, owner_id text not null, parameter_name text not null, unit text, reference_range text, "
    "result_value text not null, result_flag text not null, created_at text not null)",
    "create index idx_local_report_results_report on local_report_results(report_id)",
};

const QString kInsert = QStringLiteral(
    "insert into local_report_results (id, report_id, owner_id, parameter_name, unit, reference_range, result_value, "
    "result_flag, created_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");

constexpr int kReports = 2000;

struct Row
{
    QString values[9];
};

QString fakeUuid(int n, int salt)
{
    // Shaped like our identifiers, spread over the key space like random ones.
    const quint64 a = (quint64(n) * 0x9E3779B97F4A7C15ULL) ^ quint64(salt);
    const quint64 b = a * 0xBF58476D1CE4E5B9ULL;
    QString hex = QString::number(a, 16).rightJustified(16, QLatin1Char('0'))
        + QString::number(b, 16).rightJustified(16, QLatin1Char('0'));
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QStringLiteral("-4") + hex.mid(13, 3) + QStringLiteral("-a")
        + hex.mid(17, 3) + QLatin1Char('-') + hex.mid(20, 12);
}

std::vector<Row> makeRows(int count)
{
    static const char *const parameters[] = {"Haemoglobin", "WBC", "Platelets", "RBC", "HCT", "MCV", "MCH"};
    static const char *const units[] = {"g/dL", "10^3/uL", "10^3/uL", "10^6/uL", "%", "fL", "pg"};
    std::vector<Row> rows(static_cast<size_t>(count));
    const QString owner = fakeUuid(1, 99);
    for (int i = 0; i < count; ++i) {
        const int p = i % 7;
        rows[size_t(i)] = Row {{fakeUuid(i, 7), fakeUuid(i % kReports, 3), owner, QString::fromLatin1(parameters[p]),
            QString::fromLatin1(units[p]), QStringLiteral("12.0 - 16.0"), QString::number(10 + (i % 70) / 10.0, 'f', 1),
            QStringLiteral("Normal"), QStringLiteral("2025-03-01T09:15:02.123Z")}};
    }
    return rows;
}

void prepareFile(const QString &path)
{
    auto db = SqliteDatabase::open(path);
    db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    db->transaction([](SqlTransaction &txn) {
        for (const char *sql : kSchema)
            txn.execute(QString::fromLatin1(sql));
        for (int r = 0; r < kReports; ++r) {
            txn.execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, created_at, "
                                       "updated_at) values (?, 'o', 'p', 'CBC', 't', 't')"),
                {fakeUuid(r, 3)});
        }
    });
    db->close();
}

double timeOurs(const QString &path, const std::vector<Row> &rows)
{
    auto db = SqliteDatabase::open(path);
    db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    db->execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
    db->execute(QStringLiteral("PRAGMA cache_size = -131072"));
    QElapsedTimer timer;
    timer.start();
    db->transaction([&rows](SqlTransaction &txn) {
        for (const Row &row : rows) {
            const QString *v = row.values;
            txn.execute(kInsert, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
        }
    });
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    db->close();
    return ms;
}

void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s failed: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

double timeRaw(const QString &path, const std::vector<Row> &rows)
{
    sqlite3 *db = nullptr;
    check(
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        db, "open");
    check(sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db, "pragma");
    check(sqlite3_exec(db, "PRAGMA busy_timeout = 5000", nullptr, nullptr, nullptr), db, "pragma");
    check(sqlite3_exec(db, "PRAGMA cache_size = -131072", nullptr, nullptr, nullptr), db, "pragma");
    QElapsedTimer timer;
    timer.start();
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt *stmt = nullptr;
    check(sqlite3_prepare16_v3(
              db, kInsert.constData(), int(kInsert.size() * 2), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr),
        db, "prepare");
    for (const Row &row : rows) {
        for (int c = 0; c < 9; ++c) {
            const QString &text = row.values[c];
            check(sqlite3_bind_text16(stmt, c + 1, text.constData(), int(text.size() * 2), SQLITE_STATIC), db, "bind");
        }
        check(sqlite3_step(stmt), db, "step");
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close_v2(db);
    return ms;
}

// The fastest round: the one least disturbed by whatever else the machine was doing.
double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    QTemporaryDir dir;
    if (!dir.isValid() || count <= 0 || rounds <= 0)
        return 1;
    const std::vector<Row> rows = makeRows(count);
    std::vector<double> ours;
    std::vector<double> raw;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so neither side always runs on a warmer machine.
        for (int side = 0; side < 2; ++side) {
            const bool oursFirst = round % 2 == 0;
            const bool runOurs = (side == 0) == oursFirst;
            const QString path = dir.filePath(QStringLiteral("%1-%2.db").arg(runOurs ? "ours" : "raw").arg(round));
            prepareFile(path);
            (runOurs ? ours : raw).push_back(runOurs ? timeOurs(path, rows) : timeRaw(path, rows));
            QFile::remove(path);
        }
    }
    const double oursMs = fastest(ours);
    const double rawMs = fastest(raw);
    std::printf("rows: %d, rounds: %d\n", count, rounds);
    std::printf("ours_ms: %.1f\n", oursMs);
    std::printf("raw_ms: %.1f\n", rawMs);
    std::printf("db_insert_ratio: %.3f\n", oursMs / rawMs);
    return 0;
}

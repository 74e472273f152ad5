// Crash safety of the offline database. The parent starts this program again as a child that
// writes through the app's own offline layers (patients, result entries, invoices with their
// lines, payments, outbox items) and reports each write on stdout once its commit has returned.
// The parent kills the child with SIGKILL at a random moment, then checks the file: SQLite's
// integrity and foreign-key checks pass, every reported write is there, and every invoice and
// result entry holds exactly one whole save's lines. Last line: "crash_rounds: N, lost: L,
// corrupt: C"; the exit code is 0 only when both are 0.
//
//   crash_safety [rounds=1000] [seed|random] [seconds]
//
// With `seconds`, the run also stops once that much time is spent (at least one round is made),
// so that a slow machine shortens the run instead of overrunning its time limit.

#include "core/async/clock.h"
#include "core/config/app_paths.h"
#include "core/database/local_database.h"
#include "core/database/local_id_generator.h"
#include "core/database/sqlite_database.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/json.h"
#include "features/billing/data/billing_local_data_source.h"
#include "features/patients/data/patient_local_data_source.h"
#include "features/reports/data/report_local_data_source.h"
#include "core/verification/report_verification.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace quorvel;

namespace {

const QString kOwner = QStringLiteral("5b8f3c2e-7d41-4c1a-9e0b-3f6a2d9c8e71");
// Reports a child makes before the parent picks its moment: enough to land kills in every kind
// of write, few enough that a round stays short.
constexpr int kMaxReportsBeforeKill = 10;
constexpr int kMaxKillDelayMicros = 20000; // about one write with its sync to disk

// A save's tag, "<seq>x<count>": the sequence orders saves across rounds, the count says how many
// lines the save wrote. Every line of the save carries it.
QString tagOf(qint64 seq, int count)
{
    return QStringLiteral("%1x%2").arg(seq).arg(count);
}

struct Tag
{
    qint64 seq = -1;
    int count = 0;
};

std::optional<Tag> parseTag(const QString &text)
{
    const qsizetype x = text.indexOf(QLatin1Char('x'));
    bool seqOk = false;
    bool countOk = false;
    Tag tag {text.left(x).toLongLong(&seqOk), text.mid(x + 1).toInt(&countOk)};
    if (x <= 0 || !seqOk || !countOk)
        return std::nullopt;
    return tag;
}

void report(const QString &line)
{
    // One write per line, after the commit returned: a line the parent reads is a committed write.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::string text(const Json &row, const char *key)
{
    return row.at(key).get<std::string>();
}

// ---------------------------------------------------------------------------------------------
// The child: writes until it is killed.

struct ChildPatient
{
    QString id;
    QStringList tests; // with a result entry
    QString invoiceId;
};

QCoro::Task<> writeUntilKilled(qint64 round, quint64 seed)
{
    try {
        auto access = std::make_shared<LocalDatabaseAccess>();
        auto verification = std::make_shared<OfflineReportVerification>(access, [] {});
        PatientLocalDataSource patients(kOwner, access, verification);
        ReportLocalDataSource reports(kOwner, access, verification);
        BillingLocalDataSource billing(kOwner, access);
        for (const char *channel : {SyncChannels::kAudit, SyncChannels::kReportVerification}) {
            QCoro::Task<> enabling = SyncOutbox::setChannelEnabled(QString::fromLatin1(channel), true);
            co_await std::move(enabling);
        }

        std::mt19937_64 random(seed);
        const auto roll = [&random](int below) { return int(random() % quint64(below)); };
        std::vector<ChildPatient> mine;
        for (qint64 seq = round * 1000000;; ++seq) {
            const int kind = mine.empty() ? 0 : roll(100);
            if (kind < 20) {
                const Json columns {{"full_name", "Crash Patient " + std::to_string(seq)}, {"age", "41"},
                    {"gender", "Female"}, {"mobile_number", "9876543210"}, {"selected_tests", Json::array({"CBC"})}};
                QCoro::Task<Json> inserting = patients.insertPatient(columns);
                const Json row = co_await std::move(inserting);
                mine.push_back({QString::fromStdString(text(row, "id")), {}, {}});
                report(QStringLiteral("P %1").arg(mine.back().id));
                continue;
            }
            ChildPatient &patient = mine[size_t(roll(int(mine.size())))];
            if (kind < 45) {
                // A new test's entry, or the same test entered again (its results replaced).
                const bool again = !patient.tests.isEmpty() && roll(2) == 0;
                const QString test
                    = again ? patient.tests[roll(int(patient.tests.size()))] : QStringLiteral("Test %1").arg(seq);
                const int count = 1 + roll(6);
                QList<Json> results;
                for (int i = 0; i < count; ++i) {
                    results.append(Json {{"parameter_name", "Parameter " + std::to_string(i)}, {"unit", "g/dL"},
                        {"reference_range", "12-16"}, {"result_value", tagOf(seq, count).toStdString()},
                        {"result_flag", "normal"}});
                }
                QCoro::Task<> saving = reports.saveResultEntry(patient.id, results, std::nullopt, test);
                co_await std::move(saving);
                if (!again)
                    patient.tests.append(test);
                report(QStringLiteral("R %1 %2 %3").arg(patient.id, QString::number(seq), test));
            } else if (kind < 70) {
                const int count = 1 + roll(5);
                QList<Json> lines;
                for (int i = 0; i < count; ++i) {
                    lines.append(Json {{"test_name", (tagOf(seq, count) + QStringLiteral("#%1").arg(i)).toStdString()},
                        {"amount", 100.0 * (i + 1)}});
                }
                QCoro::Task<Json> invoicing = billing.syncInvoiceItems(lines, patient.id);
                const Json invoice = co_await std::move(invoicing);
                patient.invoiceId = QString::fromStdString(text(invoice, "id"));
                report(QStringLiteral("I %1 %2").arg(patient.invoiceId, QString::number(seq)));
            } else if (kind < 85 && !patient.invoiceId.isEmpty()) {
                const QString note = tagOf(seq, 1);
                QCoro::Task<Json> paying = billing.insertPayment(patient.invoiceId, QStringLiteral("Cash"), note, 50.0);
                co_await std::move(paying);
                report(QStringLiteral("Y %1 %2").arg(patient.invoiceId, note));
            } else {
                const QString entity = LocalIdGenerator::generate();
                const Json payload {{"seq", seq}};
                QCoro::Task<SyncEnqueueResult> queueing = SyncOutbox::enqueue(QString::fromLatin1(SyncChannels::kAudit),
                    entity, QStringLiteral("audit_event"), SyncOp::event, kOwner, payload);
                const SyncEnqueueResult queued = co_await std::move(queueing);
                if (queued != SyncEnqueueResult::queued)
                    throw std::runtime_error("the audit channel refused an item");
                report(QStringLiteral("O %1").arg(entity));
            }
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "child: %s\n", error.what());
        std::fflush(stderr);
        std::_Exit(2);
    }
}

// ---------------------------------------------------------------------------------------------
// The parent: kills, then checks.

struct Findings
{
    qint64 lost = 0;
    qint64 corrupt = 0;

    void lose(const QString &what)
    {
        ++lost;
        std::fprintf(stderr, "lost: %s\n", qPrintable(what));
    }
    void damage(const QString &what)
    {
        ++corrupt;
        std::fprintf(stderr, "corrupt: %s\n", qPrintable(what));
    }
};

qint64 count(SqliteDatabase &db, const QString &sql, SqlArgs args = {})
{
    return db.queryValue(sql, args).integer().value_or(-1);
}

// Every row of a save's lines carries the save's tag; the lines present must be exactly one
// whole save: one tag, and as many lines as it says.
void checkWholeSaves(SqliteDatabase &db, const QString &sql, const QString &what, Findings &findings)
{
    for (const SqlRow &row : db.query(sql)) {
        const QString lowest = row.value(QStringLiteral("lowest")).text().value_or(QString());
        const QString highest = row.value(QStringLiteral("highest")).text().value_or(QString());
        const auto tag = parseTag(lowest);
        const qint64 lines = row.value(QStringLiteral("n")).integer().value_or(0);
        if (lowest != highest || !tag || tag->count != lines)
            findings.damage(QStringLiteral("%1 holds lines of more than one save (%2 .. %3, %4 lines)")
                                .arg(what, lowest, highest)
                                .arg(lines));
    }
}

// The newest save whose lines a row holds, or none when it has none.
std::optional<qint64> savedSeq(SqliteDatabase &db, const QString &sql, const QString &id)
{
    const SqlValue value = db.queryValue(sql, {id});
    const auto tag = parseTag(value.text().value_or(QString()));
    return tag ? std::optional<qint64>(tag->seq) : std::nullopt;
}

void checkReported(SqliteDatabase &db, const QByteArray &line, Findings &findings)
{
    const QStringList parts = QString::fromUtf8(line).split(QLatin1Char(' '));
    const QString &kind = parts.value(0);
    const QString what = QString::fromUtf8(line);
    if (kind == QLatin1String("P")) {
        if (count(db, QStringLiteral("select count(*) from local_patients where id = ?"), {parts.value(1)}) != 1)
            findings.lose(what);
    } else if (kind == QLatin1String("R")) {
        const QString test = parts.mid(3).join(QLatin1Char(' '));
        const auto reportId
            = db.queryValue(QStringLiteral("select id from local_reports where patient_id = ? and test_name = ?"),
                {parts.value(1), test});
        const auto seq
            = savedSeq(db, QStringLiteral("select min(result_value) from local_report_results where report_id = ?"),
                reportId.text().value_or(QString()));
        if (!seq || *seq < parts.value(2).toLongLong())
            findings.lose(what);
    } else if (kind == QLatin1String("I")) {
        const auto seq = savedSeq(db,
            QStringLiteral("select min(substr(test_name, 1, instr(test_name, '#') - 1)) from local_invoice_items where "
                           "invoice_id = ?"),
            parts.value(1));
        if (!seq || *seq < parts.value(2).toLongLong())
            findings.lose(what);
    } else if (kind == QLatin1String("Y")) {
        if (count(db, QStringLiteral("select count(*) from local_payments where invoice_id = ? and note = ?"),
                {parts.value(1), parts.value(2)})
            != 1)
            findings.lose(what);
    } else if (kind == QLatin1String("O")) {
        if (count(db, QStringLiteral("select count(*) from sync_outbox where entity_id = ?"), {parts.value(1)}) != 1)
            findings.lose(what);
    } else {
        findings.damage(QStringLiteral("unreadable report from the child: ") + what);
    }
}

void checkTables(SqliteDatabase &db, const QList<QByteArray> &reported, Findings &findings)
{
    const QStringList integrity = db.integrityCheck();
    if (integrity != QStringList {QStringLiteral("ok")})
        findings.damage(QStringLiteral("integrity_check: ") + integrity.join(QStringLiteral("; ")));
    if (const auto broken = db.foreignKeyCheck(); !broken.empty())
        findings.damage(QStringLiteral("foreign_key_check: %1 rows").arg(broken.size()));
    const qint64 bare = count(db,
        QStringLiteral("select count(*) from local_invoices i where not exists "
                       "(select 1 from local_invoice_items t where t.invoice_id = i.id)"));
    if (bare != 0)
        findings.damage(QStringLiteral("%1 invoices without lines").arg(bare));
    const qint64 empty = count(db,
        QStringLiteral("select count(*) from local_reports r where not exists "
                       "(select 1 from local_report_results t where t.report_id = r.id)"));
    if (empty != 0)
        findings.damage(QStringLiteral("%1 result entries without results").arg(empty));
    checkWholeSaves(db,
        QStringLiteral("select invoice_id as id, count(*) as n, min(substr(test_name, 1, instr(test_name, '#') - 1)) "
                       "as lowest, max(substr(test_name, 1, instr(test_name, '#') - 1)) as highest "
                       "from local_invoice_items group by invoice_id"),
        QStringLiteral("an invoice"), findings);
    checkWholeSaves(db,
        QStringLiteral("select report_id as id, count(*) as n, min(result_value) as lowest, max(result_value) as "
                       "highest from local_report_results group by report_id"),
        QStringLiteral("a result entry"), findings);
    // Numbers are taken in a transaction of their own before the save: a kill may leave a gap,
    // never a number given twice.
    const std::pair<const char *, const char *> numbered[]
        = {{"local_patients", "patient_number"}, {"local_invoices", "invoice_number"}};
    for (const auto &[table, column] : numbered) {
        const qint64 reused = count(db,
            QStringLiteral("select count(*) from (select 1 from %1 group by owner_id, %2 having count(*) > 1)")
                .arg(QString::fromLatin1(table), QString::fromLatin1(column)));
        if (reused != 0)
            findings.damage(QStringLiteral("%1: %2 numbers given twice").arg(QString::fromLatin1(table)).arg(reused));
    }
    for (const QByteArray &line : reported)
        checkReported(db, line, findings);
}

void checkFile(const QString &path, const QList<QByteArray> &reported, Findings &findings)
{
    if (!QFile::exists(path)) {
        // Killed before the first open made the file.
        for (const QByteArray &line : reported)
            findings.lose(QString::fromUtf8(line));
        return;
    }
    auto db = SqliteDatabase::open(path);
    try {
        if (db->userVersion() == 0) {
            // Killed while the schema was being made: it commits as a whole or not at all.
            if (count(*db, QStringLiteral("select count(*) from sqlite_master")) != 0)
                findings.damage(QStringLiteral("a schema without its version"));
            for (const QByteArray &line : reported)
                findings.lose(QString::fromUtf8(line));
        } else {
            checkTables(*db, reported, findings);
        }
    } catch (const SqlError &error) {
        findings.damage(QStringLiteral("the check failed: ") + error.message());
    }
    db->close();
}

// Complete lines only: a half-written report is no report.
void takeLines(QByteArray &pending, QList<QByteArray> &lines)
{
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        lines.append(pending.left(end));
        pending.remove(0, end + 1);
    }
}

int runParent(int rounds, quint64 seed, int budgetSeconds)
{
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The children inherit the sandboxed folders; the database lives in a folder of its own.
    AppPaths::sandboxUserFolders(root.path());
    const QString support = root.filePath(QStringLiteral("support"));
    AppPaths::setOverrideForTesting(support);
    const QString path = LocalDatabase::filePath();
    std::printf("crash_safety: %d rounds, seed %llu, database %s\n", rounds, static_cast<unsigned long long>(seed),
        qPrintable(path));
    std::fflush(stdout);
    std::mt19937_64 random(seed);
    Findings findings;
    qint64 writes = 0;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (budgetSeconds > 0 && done > 0 && clock.elapsed() >= qint64(budgetSeconds) * 1000) {
            std::printf("crash_safety: the %d s budget is spent after %d of %d rounds\n", budgetSeconds, done, rounds);
            break;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), support, QString::number(round), QString::number(random())});
        if (!child.waitForStarted()) {
            std::fprintf(stderr, "the child did not start\n");
            return 1;
        }
        const int killAfter = int(random() % (kMaxReportsBeforeKill + 1));
        QList<QByteArray> reported;
        QByteArray pending;
        while (reported.size() < killAfter && child.state() == QProcess::Running) {
            if (!child.waitForReadyRead(30000))
                break;
            pending += child.readAllStandardOutput();
            takeLines(pending, reported);
        }
        // The moment itself: anywhere in the writes after the last report read.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % kMaxKillDelayMicros));
        const bool wasRunning = child.state() == QProcess::Running;
        child.kill();
        child.waitForFinished(-1);
        pending += child.readAllStandardOutput();
        takeLines(pending, reported);
        if (!wasRunning || child.exitStatus() != QProcess::CrashExit) {
            std::fprintf(
                stderr, "round %d: the child stopped by itself: %s\n", round, child.readAllStandardError().constData());
            return 1;
        }
        writes += reported.size();
        checkFile(path, reported, findings);
        ++done;
    }
    std::printf("committed writes reported: %lld\n", static_cast<long long>(writes));
    std::printf("crash_rounds: %d, lost: %lld, corrupt: %lld\n", done, static_cast<long long>(findings.lost),
        static_cast<long long>(findings.corrupt));
    return findings.lost == 0 && findings.corrupt == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child")) {
        AppPaths::setOverrideForTesting(args.value(2));
        QCoro::Task<> work = writeUntilKilled(args.value(3).toLongLong(), args.value(4).toULongLong());
        return app.exec();
    }
    const int rounds = args.size() > 1 ? args.value(1).toInt() : 1000;
    const bool seeded = args.size() > 2 && args.value(2) != QLatin1String("random");
    const quint64 seed
        = seeded ? args.value(2).toULongLong() : quint64(std::chrono::steady_clock::now().time_since_epoch().count());
    const int budgetSeconds = args.size() > 3 ? args.value(3).toInt() : 0;
    if (rounds < 1 || budgetSeconds < 0) {
        std::fprintf(stderr, "usage: crash_safety [rounds] [seed|random] [seconds]\n");
        return 2;
    }
    return runParent(rounds, seed, budgetSeconds);
}

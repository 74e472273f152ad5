// The offline database shared with other programs. This process writes through the app's own
// offline layers on the shared connection and reads on the list readers' workers, as the program
// does, while two children use the same file as other programs would: one opens it, reads and
// closes it again in a loop (a database browser, a second copy of the program at its start), the
// other writes a table of its own and reports each write once its commit has returned.
//
// Afterwards every acknowledged write of both writers must be in the file when it is opened
// afresh, SQLite's integrity check must pass, and this process must never have held a log or
// shared-memory file that was deleted under it (it looks at its own open files after every
// step). Last line: "shared_file_rounds: N, lost: L, corrupt: C, unlinked: U"; the exit code is
// 0 only when all three are 0.
//
//   shared_file_safety [seconds=60] [seed|random]

#include "core/config/app_paths.h"
#include "core/database/local_database.h"
#include "core/database/local_reads.h"
#include "core/database/sqlite_database.h"
#include "core/utils/json.h"
#include "core/verification/report_verification.h"
#include "features/patients/data/patient_local_data_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace quorvel;

namespace {

const QString kOwner = QStringLiteral("5b8f3c2e-7d41-4c1a-9e0b-3f6a2d9c8e71");
constexpr int kReadsPerStep = 3;

// ---------------------------------------------------------------------------------------------
// The other programs

sqlite3 *openPlain(const QByteArray &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// Opens, reads and closes the file in a loop, as the sqlite3 shell does for one query.
[[noreturn]] void readInALoop(const QByteArray &path, quint64 seed)
{
    std::mt19937_64 random(seed);
    for (;;) {
        if (sqlite3 *db = openPlain(path)) {
            sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
            sqlite3_close_v2(db);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    }
}

// Writes rows of a table of its own, a connection per write; each row is reported once committed.
[[noreturn]] void writeInALoop(const QByteArray &path, quint64 seed)
{
    std::mt19937_64 random(seed);
    for (qint64 n = 1;; ++n) {
        if (sqlite3 *db = openPlain(path)) {
            const QByteArray sql
                = "create table if not exists outside_notes (id integer primary key, note text not null); "
                  "insert into outside_notes (id, note) values ("
                + QByteArray::number(n) + ", 'note');";
            if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK) {
                std::printf("N %lld\n", static_cast<long long>(n));
                std::fflush(stdout);
            } else {
                --n; // busy: the same row again
            }
            sqlite3_close_v2(db);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    }
}

// ---------------------------------------------------------------------------------------------
// This process: the program's own writes and reads

struct Findings
{
    qint64 lost = 0;
    qint64 corrupt = 0;
    qint64 unlinked = 0;
    qint64 steps = 0;
    QStringList patients; // acknowledged
    QString failure;
};

// The log or shared-memory files of `path` this process holds although they were deleted.
QStringList deletedSideFilesHeld(const QString &path)
{
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)) {
        char target[4096];
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        const ssize_t size = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (size <= 0)
            continue;
        const QString name = QFile::decodeName(QByteArray(target, int(size)));
        if (name.startsWith(path + QLatin1Char('-')) && name.endsWith(QLatin1String(" (deleted)")))
            held.append(name);
    }
    return held;
}

QCoro::Task<qint64> countPatients(std::shared_ptr<LocalDatabaseAccess> access)
{
    qint64 count = -1;
    QCoro::Task<> reading = LocalReads::run(access, [&count](SqlExecutor &db) {
        count = db.queryValue(QStringLiteral("select count(*) from local_patients")).integer().value_or(-1);
    });
    co_await std::move(reading);
    co_return count;
}

QCoro::Task<> workUntil(qint64 deadlineMs, QElapsedTimer *clock, Findings *findings)
{
    const QString path = LocalDatabase::filePath();
    auto access = std::make_shared<LocalDatabaseAccess>();
    auto verification = std::make_shared<OfflineReportVerification>(access, [] {});
    PatientLocalDataSource patients(kOwner, access, verification);
    try {
        do {
            const Json columns {{"full_name", "Shared Patient " + std::to_string(findings->steps)}, {"age", "41"},
                {"gender", "Female"}, {"mobile_number", "9876543210"}, {"selected_tests", Json::array({"CBC"})}};
            QCoro::Task<Json> inserting = patients.insertPatient(columns);
            const Json row = co_await std::move(inserting);
            findings->patients.append(QString::fromStdString(row.at("id").get<std::string>()));
            // Reads on workers, side by side: each makes a connection of its own while the
            // shared one is open. None may see fewer patients than were acknowledged.
            std::vector<QCoro::Task<qint64>> reads;
            for (int i = 0; i < kReadsPerStep; ++i)
                reads.push_back(countPatients(access));
            for (QCoro::Task<qint64> &read : reads) {
                const qint64 seen = co_await std::move(read);
                if (seen < findings->patients.size()) {
                    ++findings->lost;
                    std::fprintf(stderr, "a read saw %lld patients after %lld were saved\n",
                        static_cast<long long>(seen), static_cast<long long>(findings->patients.size()));
                }
            }
            const QStringList held = deletedSideFilesHeld(path);
            if (!held.isEmpty()) {
                ++findings->unlinked;
                std::fprintf(stderr, "step %lld: holding deleted files: %s\n", static_cast<long long>(findings->steps),
                    qPrintable(held.join(QStringLiteral(", "))));
            }
            ++findings->steps;
        } while (clock->elapsed() < deadlineMs);
        QCoro::Task<> closing = LocalDatabase::close();
        co_await std::move(closing);
    } catch (const std::exception &error) {
        findings->failure = QString::fromUtf8(error.what());
    }
    QCoreApplication::quit();
}

QProcess *startChild(const QString &mode, const QString &path, quint64 seed)
{
    auto *child = new QProcess;
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start(QCoreApplication::applicationFilePath(), {mode, path, QString::number(seed)});
    if (!child->waitForStarted()) {
        std::fprintf(stderr, "the %s child did not start\n", qPrintable(mode));
        std::exit(1);
    }
    return child;
}

QList<qint64> stopWriter(QProcess *child)
{
    child->kill();
    child->waitForFinished(-1);
    QList<qint64> written;
    // Complete lines only: a half-written report is no report.
    const QList<QByteArray> lines = child->readAllStandardOutput().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith("N "))
            written.append(lines[i].mid(2).toLongLong());
    }
    return written;
}

void checkFile(const QString &path, const Findings &work, const QList<qint64> &notes, Findings &findings)
{
    try {
        std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(path);
        const QStringList integrity = db->integrityCheck();
        if (integrity != QStringList {QStringLiteral("ok")}) {
            ++findings.corrupt;
            std::fprintf(stderr, "integrity_check: %s\n", qPrintable(integrity.join(QStringLiteral("; "))));
        }
        QSet<QString> present;
        for (const SqlRow &row : db->query(QStringLiteral("select id from local_patients")))
            present.insert(row.value(QStringLiteral("id")).text().value_or(QString()));
        for (const QString &id : work.patients) {
            if (!present.contains(id)) {
                ++findings.lost;
                std::fprintf(stderr, "lost: the program's patient %s\n", qPrintable(id));
            }
        }
        QSet<qint64> notesPresent;
        const bool hasNotes
            = db->queryValue(QStringLiteral("select count(*) from sqlite_master where name = 'outside_notes'"))
                  .integer()
                  .value_or(0)
            > 0;
        if (hasNotes) {
            for (const SqlRow &row : db->query(QStringLiteral("select id from outside_notes")))
                notesPresent.insert(row.value(QStringLiteral("id")).integer().value_or(-1));
        }
        for (qint64 note : notes) {
            if (!notesPresent.contains(note)) {
                ++findings.lost;
                std::fprintf(stderr, "lost: the other program's row %lld\n", static_cast<long long>(note));
            }
        }
        db->close();
    } catch (const std::exception &error) {
        ++findings.corrupt;
        std::fprintf(stderr, "the file cannot be checked: %s\n", error.what());
    }
}

int runParent(int seconds, quint64 seed)
{
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    AppPaths::sandboxUserFolders(root.path());
    AppPaths::setOverrideForTesting(root.filePath(QStringLiteral("support")));
    const QString path = LocalDatabase::filePath();
    std::printf("shared_file_safety: %d s, seed %llu, database %s\n", seconds, static_cast<unsigned long long>(seed),
        qPrintable(path));
    std::fflush(stdout);

    // The file exists, with its schema and log, before anyone else opens it: one step alone.
    Findings findings;
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<> first = workUntil(0, &clock, &findings);
    QCoreApplication::exec();
    if (!findings.failure.isEmpty()) {
        std::fprintf(stderr, "the database could not be made: %s\n", qPrintable(findings.failure));
        return 1;
    }

    std::mt19937_64 random(seed);
    QProcess *reader = startChild(QStringLiteral("--reader"), path, random());
    QProcess *writer = startChild(QStringLiteral("--writer"), path, random());
    clock.restart();
    QCoro::Task<> work = workUntil(qint64(seconds) * 1000, &clock, &findings);
    QCoreApplication::exec();
    const QList<qint64> notes = stopWriter(writer);
    reader->kill();
    reader->waitForFinished(-1);
    delete reader;
    delete writer;
    if (!findings.failure.isEmpty()) {
        // A write the program could not make was refused, not lost; but it must say so clearly.
        ++findings.corrupt;
        std::fprintf(stderr, "the program's work failed: %s\n", qPrintable(findings.failure));
    }

    Findings checked;
    checkFile(path, findings, notes, checked);
    findings.lost += checked.lost;
    findings.corrupt += checked.corrupt;
    std::printf("writes acknowledged: %lld by the program, %lld by the other writer\n",
        static_cast<long long>(findings.patients.size()), static_cast<long long>(notes.size()));
    std::printf("shared_file_rounds: %lld, lost: %lld, corrupt: %lld, unlinked: %lld\n",
        static_cast<long long>(findings.steps), static_cast<long long>(findings.lost),
        static_cast<long long>(findings.corrupt), static_cast<long long>(findings.unlinked));
    return findings.lost == 0 && findings.corrupt == 0 && findings.unlinked == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--reader"))
        readInALoop(QFile::encodeName(args.value(2)), args.value(3).toULongLong());
    if (args.value(1) == QLatin1String("--writer"))
        writeInALoop(QFile::encodeName(args.value(2)), args.value(3).toULongLong());
    const int seconds = args.size() > 1 ? args.value(1).toInt() : 60;
    const bool seeded = args.size() > 2 && args.value(2) != QLatin1String("random");
    const quint64 seed
        = seeded ? args.value(2).toULongLong() : quint64(std::chrono::steady_clock::now().time_since_epoch().count());
    if (seconds < 1) {
        std::fprintf(stderr, "usage: shared_file_safety [seconds] [seed|random]\n");
        return 2;
    }
    return runParent(seconds, seed);
}

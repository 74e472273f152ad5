#include "core/database/local_database.h"
#include "core/database/local_reads.h"

#include "database_test_support.h"

#include "core/async/completion.h"
#include "core/async/worker_pools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <thread>

#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The indexes of the lists' filters and orders, added on every open.
std::map<QString, QString> listIndexes()
{
    SqlBatch batch;
    LocalReads::addIndexes(batch);
    std::map<QString, QString> indexes;
    for (const SqlBatch::Statement &s : batch.statements()) {
        const QString sql = normaliseSql(s.sql);
        indexes[sql.section(QLatin1Char(' '), 2, 2)] = sql;
    }
    return indexes;
}

// The record of withdrawn report tokens, added to a file of version 5 on every open.
const char *const kWithdrawnTokens
    = "create table local_withdrawn_tokens (token_hash text primary key, owner_id text not null)";

// The schema of version 5, the list indexes and the record of withdrawn tokens.
std::map<QString, QString> expectedSchema()
{
    std::map<QString, QString> schema = listIndexes();
    schema[QStringLiteral("local_withdrawn_tokens")] = normaliseSql(QString::fromLatin1(kWithdrawnTokens));
    for (const SchemaStatement &s : schemaStatements())
        schema[QString::fromLatin1(s.name)] = normaliseSql(QString::fromUtf8(s.sql));
    return schema;
}

// The rows of `before`, read again from `after` with only the columns they had then.
void expectRowsKept(const std::map<QString, std::vector<SqlRow>> &before, SqlExecutor &after)
{
    for (const auto &[table, rows] : before) {
        SCOPED_TRACE(table.toStdString());
        if (rows.empty())
            continue;
        const QStringList columns = rows.front().columns();
        const auto now = after.query(
            QStringLiteral("select %1 from \"%2\" order by rowid").arg(columns.join(QStringLiteral(", ")), table));
        EXPECT_EQ(now, rows);
    }
}

QStringList backupFolders(const QString &supportDir)
{
    return QDir(QDir(supportDir).filePath(QStringLiteral("backups"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QString errorText(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

using LocalDatabaseOpenTest = LocalDatabaseTest;

TEST_F(LocalDatabaseOpenTest, NewFileHasExactlyTheSchemaOfVersion5)
{
    auto db = openShared();
    EXPECT_EQ(db->userVersion(), 5);
    const auto schema = schemaOf(*db);
    EXPECT_EQ(schema, expectedSchema());
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name not like "
                                            "'sqlite_%'")),
        SqlValue(21));
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from sqlite_master where type = 'index' and sql is not "
                                            "null")),
        SqlValue(qint64(16 + listIndexes().size())));
    EXPECT_EQ(db->pragma(QStringLiteral("foreign_keys")), SqlValue(1));
    EXPECT_EQ(db->pragma(QStringLiteral("busy_timeout")), SqlValue(5000));
    EXPECT_EQ(db->path(), databasePath());
    EXPECT_TRUE(backupFolders(supportDir()).isEmpty()) << "a new file needs no safety copy";
    EXPECT_EQ(logMessages(),
        (QStringList {QStringLiteral("LocalDatabase.open: opening ") + databasePath(),
            QStringLiteral("LocalDatabase.open: opened OK")}));
}

TEST_F(LocalDatabaseOpenTest, OlderFilesAreCopiedAsideThenUpgradedWithTheirRowsIntact)
{
    struct Case
    {
        int version;
        bool withTokenColumn;
    };
    const std::vector<Case> cases {{1, false}, {2, false}, {3, false}, {4, false},
        // Files whose reports table already has the token column.
        {1, true}, {3, true}, {4, true}};
    const auto expected = expectedSchema();
    for (const Case &c : cases) {
        SCOPED_TRACE(
            QStringLiteral("version %1%2").arg(c.version).arg(c.withTokenColumn ? " with token" : "").toStdString());
        QDir(QDir(supportDir()).filePath(QStringLiteral("backups"))).removeRecursively();
        QFile::remove(databasePath());
        buildOldFile(databasePath(), c.version, c.withTokenColumn);
        std::map<QString, std::vector<SqlRow>> before;
        {
            auto old = SqliteDatabase::openReadOnly(databasePath());
            before = allRows(*old);
        }
        StartupDiagnostics::resetForTesting();
        const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);

        auto db = openShared();
        const QDateTime ended = QDateTime::currentDateTimeUtc().addSecs(1);
        EXPECT_EQ(db->userVersion(), 5);
        EXPECT_EQ(schemaOf(*db), expected);
        expectRowsKept(before, *db);
        EXPECT_TRUE(
            db->queryValue(QStringLiteral("select verification_token from local_reports where id = 'r1'")).isNull());

        // The safety copy: one folder named by the old version and the UTC time, holding the
        // old file alone.
        const QStringList folders = backupFolders(supportDir());
        ASSERT_EQ(folders.size(), 1);
        const QRegularExpression name(QStringLiteral("^pre_migration_v%1_(\\d{8}_\\d{6})$").arg(c.version));
        const auto match = name.match(folders.front());
        ASSERT_TRUE(match.hasMatch()) << folders.front().toStdString();
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
        const QDateTime stampUtc(stamp.date(), stamp.time(), Qt::UTC);
        EXPECT_GE(stampUtc, started.addMSecs(-started.time().msec()));
        EXPECT_LE(stampUtc, ended);
        const QString folder = QDir(supportDir()).filePath(QStringLiteral("backups/") + folders.front());
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("quorvel_offline.db")});
        const QString copyPath = QDir(folder).filePath(QStringLiteral("quorvel_offline.db"));
        {
            auto copy = SqliteDatabase::openReadOnly(copyPath);
            EXPECT_EQ(copy->userVersion(), c.version);
            EXPECT_EQ(copy->integrityCheck(), QStringList {QStringLiteral("ok")});
            EXPECT_EQ(allRows(*copy), before) << "the copy holds the old file's rows";
        }
        EXPECT_TRUE(logMessages().contains(
            QStringLiteral("LocalDatabase: pre-migration backup (v%1 -> v5) saved to %2").arg(c.version).arg(folder)));
        runTask(LocalDatabase::close());
    }
}

TEST_F(LocalDatabaseOpenTest, Version5FileIsLeftUntouched)
{
    {
        auto db = openShared();
        db->execute(QStringLiteral("insert into local_counters values ('patient_number', 9)"));
        runTask(LocalDatabase::close());
    }
    const QByteArray digest = fileDigest(databasePath());
    const QDateTime modified = QFileInfo(databasePath()).lastModified();
    auto db = openShared();
    EXPECT_EQ(db->queryValue(QStringLiteral("select next_value from local_counters")), SqlValue(9));
    runTask(LocalDatabase::close());
    EXPECT_EQ(fileDigest(databasePath()), digest);
    EXPECT_EQ(QFileInfo(databasePath()).lastModified(), modified);
    EXPECT_TRUE(backupFolders(supportDir()).isEmpty());
}

TEST_F(LocalDatabaseOpenTest, FilesItMustNotOpenAreRefusedUntouchedEveryTime)
{
    struct Case
    {
        const char *label;
        std::function<void(const QString &)> make;
        const char *messagePart;
    };
    const std::vector<Case> cases {
        {"newer schema",
            [](const QString &path) {
                buildOldFile(path, 4);
                SqliteDatabase::open(path)->setUserVersion(6);
            },
            "newer version"},
        {"text file",
            [](const QString &path) {
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write("name,age\nZoe,41\n");
            },
            "not a database"},
        {"short file",
            [](const QString &path) {
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray("SQLite format 3\0", 16));
            },
            "not a database"},
        {"foreign database",
            [](const QString &path) {
                SqliteDatabase::open(path)->execute(QStringLiteral("create table songs (title text)"));
            },
            "no schema version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(databasePath());
        c.make(databasePath());
        const QByteArray digest = fileDigest(databasePath());
        const qsizetype failuresBefore = logMessages().filter(QStringLiteral("LocalDatabase.open: FAILED: ")).size();
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QString message = errorText([this] { openShared(); });
            EXPECT_TRUE(message.contains(QLatin1String(c.messagePart))) << message.toStdString();
            EXPECT_TRUE(message.contains(databasePath())) << message.toStdString();
        }
        EXPECT_EQ(fileDigest(databasePath()), digest);
        EXPECT_TRUE(backupFolders(supportDir()).isEmpty());
        EXPECT_EQ(logMessages().filter(QStringLiteral("LocalDatabase.open: FAILED: ")).size(), failuresBefore + 2);
    }
}

TEST_F(LocalDatabaseOpenTest, ConcurrentFirstOpensShareOneOpen)
{
    int opens = 0;
    Completion<void> gate;
    LocalDatabase::setTestHooks({[&]() -> QCoro::Task<> {
                                     ++opens;
                                     co_await gate;
                                 },
        {}, {}});
    auto a = LocalDatabase::open();
    auto b = LocalDatabase::open();
    auto c = LocalDatabase::open();
    EXPECT_EQ(opens, 1);
    gate.setValue();
    auto first = runTask(std::move(a));
    EXPECT_EQ(runTask(std::move(b)), first);
    EXPECT_EQ(runTask(std::move(c)), first);
    EXPECT_EQ(openShared(), first);
    EXPECT_EQ(opens, 1);
}

TEST_F(LocalDatabaseOpenTest, AFailedOpenReachesEveryWaiterAndTheNextCallRetries)
{
    int opens = 0;
    Completion<void> gate;
    LocalDatabase::setTestHooks({[&]() -> QCoro::Task<> {
                                     if (++opens == 1) {
                                         co_await gate;
                                         throw std::runtime_error("the folder is on a drive that went away");
                                     }
                                 },
        {}, {}});
    auto a = LocalDatabase::open();
    auto b = LocalDatabase::open();
    gate.setValue();
    const QString first = errorText([&] { runTask(std::move(a)); });
    const QString second = errorText([&] { runTask(std::move(b)); });
    EXPECT_TRUE(first.contains(QStringLiteral("went away"))) << first.toStdString();
    EXPECT_EQ(second, first);
    EXPECT_EQ(opens, 1);

    auto db = openShared();
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(db->userVersion(), 5);
}

TEST_F(LocalDatabaseOpenTest, UpgradeFailingAtAnyStepLeavesTheOldFileAndTheNextOpenFinishesIt)
{
    buildOldFile(databasePath(), 1);
    const QByteArray pristine = [this] {
        QFile f(databasePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    std::map<QString, std::vector<SqlRow>> before = allRows(*SqliteDatabase::openReadOnly(databasePath()));

    // Every statement of the upgrade (the groups of versions 2 to 4, the token column and its
    // index) in turn fails; SQLite's own steps (BEGIN, COMMIT) are left alone.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        {
            QFile f(databasePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(pristine);
        }
        auto seen = std::make_shared<int>(0);
        LocalDatabase::setTestHooks(
            {{}, {}, [seen, failAt](SqliteDatabase &db) {
                 db.setStatementHookForTesting([seen, failAt](const QString &sql) {
                     if ((sql.startsWith(QLatin1String("create ")) || sql.startsWith(QLatin1String("alter ")))
                         && ++*seen == failAt)
                         throw SqlError(10, QStringLiteral("disk I/O error"), sql);
                 });
             }});
        const QString message = errorText([this] { openShared(); });
        if (message.isEmpty()) {
            EXPECT_EQ(failAt, 24) << "the upgrade from version 1 has 23 statements";
            break;
        }
        EXPECT_TRUE(message.contains(QStringLiteral("disk I/O error"))) << message.toStdString();
        {
            auto check = SqliteDatabase::openReadOnly(databasePath());
            EXPECT_EQ(check->userVersion(), 1);
            EXPECT_EQ(allRows(*check), before);
        }
        LocalDatabase::setTestHooks({});
        auto db = openShared();
        EXPECT_EQ(db->userVersion(), 5);
        expectRowsKept(before, *db);
        runTask(LocalDatabase::close());
        ASSERT_LT(failAt, 40);
    }
}

TEST_F(LocalDatabaseOpenTest, SafetyCopyOfAFileWithAHotJournalIsTheCommittedDatabase)
{
    // A version-3 file caught in the middle of a large write (the PC lost power): the file
    // holds uncommitted pages and the journal beside it holds what they replaced.
    const QString source = supportFile(QStringLiteral("source.db"));
    buildOldFile(source, 3);
    {
        auto db = SqliteDatabase::open(source);
        db->transaction([](SqlTransaction &txn) {
            for (int i = 0; i < 2000; ++i) {
                txn.execute(QStringLiteral("insert into local_audit_logs (id, owner_id, action, entity_type, "
                                           "description, performed_by_email, created_at) values (?, 'o1', 'x.y', 'z', "
                                           "?, 'e', 't')"),
                    {QStringLiteral("bulk-%1").arg(i), QString(200, QLatin1Char('d'))});
            }
        });
    }
    std::map<QString, std::vector<SqlRow>> committed = allRows(*SqliteDatabase::openReadOnly(source));
    const QByteArray committedDigest = fileDigest(source);
    {
        auto writer = SqliteDatabase::open(source);
        writer->setPragma(QStringLiteral("cache_size"), 8);
        EXPECT_THROW(writer->transaction([&](SqlTransaction &txn) {
            txn.execute(
                QStringLiteral("update local_audit_logs set description = ?"), {QString(180, QLatin1Char('u'))});
            EXPECT_NE(fileDigest(source), committedDigest) << "the test needs uncommitted pages in the file";
            EXPECT_TRUE(QFile::copy(source, databasePath()));
            EXPECT_TRUE(QFile::copy(source + QStringLiteral("-journal"), databasePath() + QStringLiteral("-journal")));
            throw std::runtime_error("power lost"); // the writer's own file is rolled back
        }),
            std::runtime_error);
    }
    ASSERT_NE(fileDigest(databasePath()), committedDigest);

    auto db = openShared();
    EXPECT_EQ(db->userVersion(), 5);
    expectRowsKept(committed, *db);
    const QStringList folders = backupFolders(supportDir());
    ASSERT_EQ(folders.size(), 1);
    auto copy = SqliteDatabase::openReadOnly(
        QDir(supportDir()).filePath(QStringLiteral("backups/%1/quorvel_offline.db").arg(folders.front())));
    EXPECT_EQ(copy->integrityCheck(), QStringList {QStringLiteral("ok")});
    EXPECT_EQ(copy->userVersion(), 3);
    EXPECT_EQ(allRows(*copy), committed);
}

TEST_F(LocalDatabaseOpenTest, AFailedSafetyCopyIsLoggedAndTheUpgradeGoesOn)
{
    buildOldFile(databasePath(), 2);
    {
        QFile blocker(supportFile(QStringLiteral("backups"))); // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto db = openShared();
    EXPECT_EQ(db->userVersion(), 5);
    const QStringList failures = logMessages().filter(QStringLiteral("LocalDatabase: pre-migration backup failed "
                                                                     "(non-fatal): "));
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(LocalDatabaseOpenTest, ReadOnlyFolderIsRefusedWithAClearMessage)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may write to any folder";
    openShared();
    runTask(LocalDatabase::close());
    const QFile::Permissions before = QFile::permissions(supportDir());
    QFile::setPermissions(supportDir(), QFile::ReadOwner | QFile::ExeOwner);
    const QString message = errorText([this] { openShared(); });
    QFile::setPermissions(supportDir(), before);
    EXPECT_TRUE(message.contains(QStringLiteral("is read-only"))) << message.toStdString();
}

TEST_F(LocalDatabaseOpenTest, AFileWithoutWhatEveryOpenAddsGetsItAndFailingToAddItDoesNotStopTheOpen)
{
    struct Case
    {
        const char *what;
        const char *failingStatement; // a part of the statement that fails
        const char *missing; // what the file lacks after the failure
        const char *logged;
    };
    const std::vector<Case> cases {
        {"the list indexes", "idx_local_invoices_owner_created", "idx_local_reports_owner_created",
            "list indexes not added (non-fatal)"},
        {"the record of withdrawn tokens", "local_withdrawn_tokens", "local_withdrawn_tokens",
            "record of withdrawn tokens not added (non-fatal)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(databasePath());
        // A file of version 5 as earlier builds wrote it.
        {
            SqliteDatabase::OpenOptions options;
            options.version = LocalDatabase::kSchemaVersion;
            options.onCreate = [](SqlTransaction &txn) {
                SqlBatch batch;
                LocalDatabase::createSchema(batch);
                txn.applyBatch(batch);
            };
            SqliteDatabase::open(databasePath(), options)->close();
        }
        // Adding it fails (a full disk): the open goes on, says so in the log, and the lists work.
        const QString failing = QString::fromLatin1(c.failingStatement);
        LocalDatabase::setTestHooks({{}, {}, [failing](SqliteDatabase &db) {
                                         db.setStatementHookForTesting([failing](const QString &sql) {
                                             if (sql.contains(failing))
                                                 throw SqlError(13, QStringLiteral("database or disk is full"), sql);
                                         });
                                     }});
        StartupDiagnostics::resetForTesting();
        auto db = openShared();
        db->setStatementHookForTesting({});
        EXPECT_EQ(db->userVersion(), 5);
        EXPECT_EQ(schemaOf(*db).count(QString::fromLatin1(c.missing)), 0u) << "all or none";
        EXPECT_TRUE(logMessages().join(QLatin1Char('\n')).contains(QString::fromLatin1(c.logged)));
        runTask(LocalDatabase::close());
        LocalDatabase::setTestHooks({});
        // The next open adds it.
        db = openShared();
        EXPECT_EQ(schemaOf(*db), expectedSchema());
        runTask(LocalDatabase::close());
    }
}

TEST_F(LocalDatabaseOpenTest, ReadsRunOnAWorkerWithTheirOwnConnectionAndACloseWaitsForThem)
{
    auto db = openShared();
    db->execute(QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values ('d1', 'o', 'Dr. "
                               "Rao', '2025-01-01T00:00:00.000Z')"));
    auto access = std::make_shared<LocalDatabaseAccess>();
    std::thread::id readOn;
    qint64 doctors = 0;
    runTask(LocalReads::run(access, [&](SqlExecutor &reader) {
        readOn = std::this_thread::get_id();
        doctors = reader.queryValue(QStringLiteral("select count(*) from local_doctors")).integer().value_or(-1);
    }));
    EXPECT_NE(readOn, std::this_thread::get_id()) << "not on the UI thread";
    EXPECT_EQ(doctors, 1) << "it sees what the shared connection committed";

    // Its failure reaches the caller.
    EXPECT_THROW(runTask(LocalReads::run(
                     access, [](SqlExecutor &reader) { reader.query(QStringLiteral("select * from nowhere")); })),
        SqlError);

    // A close waits for a read still running: no worker holds the file once it is closed.
    std::atomic<bool> release = false;
    std::atomic<bool> reading = false;
    bool readDone = false;
    bool closed = false;
    auto read = [&]() -> QCoro::Task<> {
        QCoro::Task<> running = LocalReads::run(access, [&](SqlExecutor &reader) {
            reading = true;
            reader.query(QStringLiteral("select * from local_doctors"));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        co_await std::move(running);
        readDone = true;
    };
    auto close = [&]() -> QCoro::Task<> {
        QCoro::Task<> closing = LocalDatabase::close();
        co_await std::move(closing);
        closed = true;
    };
    QCoro::Task<> readTask = read();
    ASSERT_TRUE(processEventsUntil([&] { return reading.load(); }));
    QCoro::Task<> closeTask = close();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(closed) << "the read still runs";
    EXPECT_TRUE(db->isOpen());
    release = true;
    ASSERT_TRUE(processEventsUntil([&] { return readDone && closed; }));
    EXPECT_FALSE(db->isOpen());
}

namespace {

// A read on a worker that runs until `release` (or `bound`) once it holds the file; `expired`
// tells that the bound ended it.
struct HeldRead
{
    std::atomic<bool> reading = false;
    std::atomic<bool> release = false;
    std::atomic<bool> expired = false;
    bool done = false;
    std::exception_ptr failure;
    std::chrono::milliseconds bound = std::chrono::seconds(10);

    QCoro::Task<> run(std::shared_ptr<LocalDatabaseAccess> access)
    {
        try {
            QCoro::Task<> running = LocalReads::run(std::move(access), [this](SqlExecutor &reader) {
                reader.query(QStringLiteral("select * from local_doctors"));
                reading = true;
                const auto limit = std::chrono::steady_clock::now() + bound;
                while (!release && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                expired = !release;
            });
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    }
};

// Closes the shared database and notes how many reads still ran on workers when it was done.
struct Closing
{
    bool closed = false;
    int readsLeft = -1;

    QCoro::Task<> run()
    {
        QCoro::Task<> closing = LocalDatabase::close();
        co_await std::move(closing);
        readsLeft = LocalReads::running();
        closed = true;
    }
};

// Hands out the shared database it opened only once `gate` opens: a read that got its handle
// before a retire and goes on after it. Later opens go straight through.
class LateAccess : public LocalDatabaseAccess
{
public:
    QCoro::Task<std::shared_ptr<SqliteDatabase>> open() override
    {
        if (handedOut)
            co_return co_await LocalDatabase::open();
        handedOut = true;
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
        std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
        co_await gate;
        co_return db;
    }

    Completion<void> gate;
    bool handedOut = false;
};

} // namespace

TEST_F(LocalDatabaseOpenTest, APaintedFillNeverWaitsForReadsHoldingEveryReadWorker)
{
    // Qt's raster engine hands a large gradient or blended fill to Qt's global pool in strips and
    // waits for them: reads holding that pool would hold the window's painting until they end.
    auto db = openShared();
    auto access = std::make_shared<LocalDatabaseAccess>();
    const int workers = WorkerPools::reads().maxThreadCount();
    ASSERT_GE(workers, 1);
    std::vector<std::unique_ptr<HeldRead>> reads;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < workers; ++i) {
        reads.push_back(std::make_unique<HeldRead>());
        // Long enough for any fill, short enough that a fill waiting for them fails fast.
        reads.back()->bound = std::chrono::seconds(5);
        tasks.push_back(reads.back()->run(access));
    }
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(reads.begin(), reads.end(), [](const auto &read) { return read->reading.load(); });
    })) << "every read worker holds a read";

    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::white);
    {
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, frame.width(), frame.height());
        gradient.setColorAt(0, QColor(20, 90, 200));
        gradient.setColorAt(1, QColor(240, 240, 250));
        painter.fillRect(frame.rect(), gradient);
        painter.setBrush(QColor(30, 136, 229, 31));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(frame.rect()).adjusted(8.5, 8.5, -8.5, -8.5), 12, 12);
    }
    // The fill was painted while the reads were still held: none was ended by its bound.
    for (const auto &read : reads)
        EXPECT_FALSE(read->expired.load()) << "painting waited for the reads";
    EXPECT_NE(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(Qt::white));

    for (const auto &read : reads)
        read->release = true;
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::all_of(reads.begin(), reads.end(), [](const auto &read) { return read->done; }); }));
    for (const auto &read : reads)
        EXPECT_FALSE(read->failure);
}

TEST_F(LocalDatabaseOpenTest, WorkerReadsSeeEveryCommitMadeBeforeThemWhileTheUiThreadWrites)
{
    auto db = openShared();
    auto access = std::make_shared<LocalDatabaseAccess>();
    constexpr int kWrites = 40;
    std::vector<qint64> seen(kWrites, -1);
    int finished = 0;
    auto read = [&](int index) -> QCoro::Task<> {
        qint64 count = -1;
        QCoro::Task<> running = LocalReads::run(access, [&count](SqlExecutor &reader) {
            // Long enough for the next writes to come while it reads.
            reader.queryValue(
                QStringLiteral("with recursive seq(n) as (select 1 union all select n + 1 from seq where n < 20000) "
                               "select count(*) from seq"));
            count = reader.queryValue(QStringLiteral("select count(*) from local_doctors")).integer().value_or(-1);
        });
        co_await std::move(running);
        seen[size_t(index)] = count;
        ++finished;
    };
    std::vector<QCoro::Task<>> reads;
    for (int i = 0; i < kWrites; ++i) {
        // Committed on the UI thread while the reads started before it go on on their workers.
        db->execute(QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values (?, 'o', ?, "
                                   "'2025-01-01T00:00:00.000Z')"),
            {QStringLiteral("d%1").arg(i), QStringLiteral("Dr. %1").arg(i)});
        reads.push_back(read(i));
    }
    ASSERT_TRUE(processEventsUntil([&] { return finished == kWrites; }));
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_GE(seen[size_t(i)], i + 1) << "read " << i << " misses a commit made before it";
        EXPECT_LE(seen[size_t(i)], kWrites) << "read " << i;
    }
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from local_doctors")), SqlValue(qint64(kWrites)));
}

TEST_F(LocalDatabaseOpenTest, AWriteOnTheUiThreadGoesThroughWhileAWorkerReads)
{
    auto db = openShared();
    HeldRead reading;
    QCoro::Task<> readTask = reading.run(std::make_shared<LocalDatabaseAccess>());
    ASSERT_TRUE(processEventsUntil([&] { return reading.reading.load(); }));
    // No waiting allowed: a write the read held up would fail here instead of freezing the UI.
    db->execute(QStringLiteral("PRAGMA busy_timeout = 0"));
    EXPECT_NO_THROW(db->execute(QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values "
                                               "('d1', 'o', 'Dr. Rao', '2025-01-01T00:00:00.000Z')")));
    db->execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
    reading.release = true;
    ASSERT_TRUE(processEventsUntil([&] { return reading.done; }));
    EXPECT_FALSE(reading.failure);
}

TEST_F(LocalDatabaseOpenTest, ACloseWaitsForTheReadsThatStartWhileItWaits)
{
    openShared();
    auto access = std::make_shared<LocalDatabaseAccess>();
    HeldRead first;
    QCoro::Task<> firstTask = first.run(access);
    ASSERT_TRUE(processEventsUntil([&] { return first.reading.load(); }));
    Closing closing;
    QCoro::Task<> closeTask = closing.run();
    // A read that starts while the close waits for the first.
    HeldRead second;
    QCoro::Task<> secondTask = second.run(access);
    ASSERT_TRUE(processEventsUntil([&] { return second.reading.load() || second.done; }));
    first.release = true;
    ASSERT_TRUE(processEventsUntil([&] { return first.done; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(closing.closed) << "the second read still runs";
    second.release = true;
    ASSERT_TRUE(processEventsUntil([&] { return closing.closed && second.done; }));
    EXPECT_EQ(closing.readsLeft, 0) << "no worker holds the file once it is closed";
    EXPECT_FALSE(first.failure);
    EXPECT_FALSE(second.failure);
}

TEST_F(LocalDatabaseOpenTest, ACloseDuringTheOpenWaitsForTheReadsStartedOnIt)
{
    // The next open waits at its start: a read and a close both meet it pending.
    Completion<void> gate;
    LocalDatabase::setTestHooks({[gate]() -> QCoro::Task<> { co_await gate; }, {}, {}});
    auto access = std::make_shared<LocalDatabaseAccess>();
    HeldRead read;
    QCoro::Task<> readTask = read.run(access);
    Closing closing;
    QCoro::Task<> closeTask = closing.run();
    gate.setValue();
    ASSERT_TRUE(processEventsUntil([&] { return read.reading || read.done || closing.closed; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    read.release = true;
    ASSERT_TRUE(processEventsUntil([&] { return closing.closed && read.done; }));
    EXPECT_EQ(closing.readsLeft, 0) << "no worker holds the file once it is closed";
    EXPECT_FALSE(read.failure);
}

TEST_F(LocalDatabaseOpenTest, ARetiredDatabaseIsNeitherReadNorMadeAgainByAReadThatOutlivesIt)
{
    openShared();
    // A read running when the retire starts: the retire waits for it, and refuses new ones.
    auto access = std::make_shared<LocalDatabaseAccess>();
    HeldRead running;
    QCoro::Task<> runningTask = running.run(access);
    ASSERT_TRUE(processEventsUntil([&] { return running.reading.load(); }));
    bool retired = false;
    auto retire = [&]() -> QCoro::Task<> {
        QCoro::Task<> retiring = LocalDatabase::retire();
        co_await std::move(retiring);
        retired = true;
    };
    QCoro::Task<> retireTask = retire();
    HeldRead refused;
    QCoro::Task<> refusedTask = refused.run(access);
    ASSERT_TRUE(processEventsUntil([&] { return refused.done; }));
    EXPECT_THROW(std::rethrow_exception(refused.failure), LocalDatabaseError);
    EXPECT_FALSE(retired);
    running.release = true;
    ASSERT_TRUE(processEventsUntil([&] { return retired; }));
    EXPECT_EQ(LocalReads::running(), 0);
    LocalDatabase::reinstate();

    // A read that took the handle before a retire and goes on after it, once the file is gone
    // (a restore replaces it): refused, and no new file is made in its place.
    openShared();
    auto late = std::make_shared<LateAccess>();
    HeldRead afterwards;
    afterwards.release = true;
    QCoro::Task<> afterTask = afterwards.run(late);
    ASSERT_TRUE(processEventsUntil([&] { return late->handedOut; }));
    runTask(LocalDatabase::retire());
    ASSERT_TRUE(QFile::remove(databasePath()));
    late->gate.setValue();
    ASSERT_TRUE(processEventsUntil([&] { return afterwards.done; }));
    ASSERT_TRUE(afterwards.failure);
    EXPECT_THROW(std::rethrow_exception(afterwards.failure), LocalDatabaseError);
    EXPECT_FALSE(QFileInfo::exists(databasePath())) << "a read made a new file where the database was";
    LocalDatabase::reinstate();
}

TEST_F(LocalDatabaseOpenTest, FullDiskWhileCreatingFailsCleanlyAndTheNextOpenSucceeds)
{
    LocalDatabase::setTestHooks(
        {{}, {}, [](SqliteDatabase &db) { db.setPragma(QStringLiteral("max_page_count"), 4); }});
    const QString message = errorText([this] { openShared(); });
    EXPECT_TRUE(message.contains(QStringLiteral("disk is full"))) << message.toStdString();
    LocalDatabase::setTestHooks({});
    auto db = openShared();
    EXPECT_EQ(schemaOf(*db), expectedSchema());
}

TEST_F(LocalDatabaseOpenTest, ReadOnlyFileIsRefusedWithAClearMessage)
{
    openShared();
    runTask(LocalDatabase::close());
    const QByteArray digest = fileDigest(databasePath());
    LocalDatabase::setTestHooks({{}, [](SqliteDatabase::OpenOptions &options) { options.readOnly = true; }, {}});
    const QString message = errorText([this] { openShared(); });
    EXPECT_TRUE(message.contains(QStringLiteral("is read-only"))) << message.toStdString();
    EXPECT_EQ(fileDigest(databasePath()), digest);
}

TEST_F(LocalDatabaseOpenTest, CloseWaitsForAPendingOpenAndTheNextOpenStartsAfresh)
{
    Completion<void> gate;
    LocalDatabase::setTestHooks({[&]() -> QCoro::Task<> { co_await gate; }, {}, {}});
    auto opening = LocalDatabase::open();
    auto closing = LocalDatabase::close();
    gate.setValue();
    auto first = runTask(std::move(opening));
    runTask(std::move(closing));
    EXPECT_FALSE(first->isOpen()) << "close waited for the open, then closed it";

    LocalDatabase::setTestHooks({});
    auto second = openShared();
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->isOpen());
    runTask(LocalDatabase::close()); // never fails, also when nothing is open
    runTask(LocalDatabase::close());
}

TEST_F(LocalDatabaseOpenTest, ForeignKeysApplyTheirDeleteActions)
{
    auto db = openShared();
    const QString t = QStringLiteral("2025-01-05T15:07:00.000Z");
    db->transaction([&](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values ('d1', 'o', 'D', "
                                   "?)"),
            {t});
        txn.execute(QStringLiteral("insert into local_technicians (id, owner_id, name, created_at) values ('t1', 'o', "
                                   "'T', ?)"),
            {t});
        for (const char *p : {"p1", "p2"}) {
            txn.execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, "
                                       "gender, doctor_id, created_at) values (?, 'o', 1, 'P', 30, 'Male', 'd1', ?)"),
                {p, t});
            txn.execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, technician_id, "
                                       "created_at, updated_at) values (?, 'o', ?, 'CBC', 't1', ?, ?)"),
                {QStringLiteral("r-") + QLatin1String(p), p, t, t});
            txn.execute(QStringLiteral("insert into local_report_results (id, report_id, owner_id, parameter_name, "
                                       "result_value, result_flag, created_at) values (?, ?, 'o', 'Hb', '1', 'Normal', "
                                       "?)"),
                {QStringLiteral("rr-") + QLatin1String(p), QStringLiteral("r-") + QLatin1String(p), t});
            txn.execute(QStringLiteral("insert into local_invoices (id, owner_id, invoice_number, patient_id, "
                                       "created_at, updated_at) values (?, 'o', 1, ?, ?, ?)"),
                {QStringLiteral("i-") + QLatin1String(p), p, t, t});
            txn.execute(QStringLiteral("insert into local_invoice_items (id, invoice_id, owner_id, test_name, amount) "
                                       "values (?, ?, 'o', 'CBC', 1)"),
                {QStringLiteral("ii-") + QLatin1String(p), QStringLiteral("i-") + QLatin1String(p)});
            txn.execute(QStringLiteral("insert into local_payments (id, invoice_id, owner_id, amount, payment_method, "
                                       "paid_at) values (?, ?, 'o', 1, 'Cash', ?)"),
                {QStringLiteral("pay-") + QLatin1String(p), QStringLiteral("i-") + QLatin1String(p), t});
        }
        txn.execute(QStringLiteral("insert into local_tests (id, owner_id, name, created_at, updated_at) values ('x1', "
                                   "'o', 'CBC', ?, ?)"),
            {t, t});
        txn.execute(QStringLiteral("insert into local_test_parameters (id, test_id, owner_id, parameter_name, "
                                   "created_at) values ('xp1', 'x1', 'o', 'Hb', ?)"),
            {t});
    });

    auto count = [&db](const char *table) {
        return db->queryValue(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))).integer().value();
    };
    db->execute(QStringLiteral("delete from local_patients where id = 'p1'"));
    for (const char *table : {"local_patients", "local_reports", "local_report_results", "local_invoices",
             "local_invoice_items", "local_payments"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count(table), 1) << "only the other patient's row is left";
    }
    db->execute(QStringLiteral("delete from local_doctors"));
    EXPECT_TRUE(db->queryValue(QStringLiteral("select doctor_id from local_patients")).isNull());
    EXPECT_EQ(count("local_patients"), 1);
    db->execute(QStringLiteral("delete from local_technicians"));
    EXPECT_TRUE(db->queryValue(QStringLiteral("select technician_id from local_reports")).isNull());
    db->execute(QStringLiteral("delete from local_tests"));
    EXPECT_EQ(count("local_test_parameters"), 0);

    // A row that names a missing parent is refused.
    EXPECT_THROW(db->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, "
                                            "created_at, updated_at) values ('orphan', 'o', 'nobody', 'CBC', ?, ?)"),
                     {t, t}),
        SqlError);
}

TEST_F(LocalDatabaseOpenTest, VerificationTokensAreUniqueButMayBeMissing)
{
    auto db = openShared();
    const QString t = QStringLiteral("2025-01-05T15:07:00.000Z");
    db->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                               "created_at) values ('p', 'o', 1, 'P', 30, 'Male', ?)"),
        {t});
    const QString insert = QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, "
                                          "verification_token, created_at, updated_at) values (?, 'o', 'p', 'CBC', ?, "
                                          "?, ?)");
    for (int i = 0; i < 3; ++i)
        db->execute(insert, {QStringLiteral("none-%1").arg(i), SqlValue(), t, t});
    db->execute(insert, {QStringLiteral("a"), QStringLiteral("tok-1"), t, t});
    try {
        db->execute(insert, {QStringLiteral("b"), QStringLiteral("tok-1"), t, t});
        FAIL() << "a shared token was accepted";
    } catch (const SqlError &e) {
        EXPECT_TRUE(e.isConstraintViolation());
    }
}

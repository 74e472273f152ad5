/*
 * Tests SqliteDatabase, the wrapper that opens SQLite files, runs parameterised statements, and
 * returns rows as maps from column name to SqlValue. Each test gets a fresh temporary folder and a
 * connection to test.db in it, opened in SetUp. The tests cover several areas: exact
 * round-tripping of storage types; parameter binding and refusal of misuse; nested transactions
 * and batches; recovery after a full disk or an injected failure; and opening with a versioned
 * schema through onCreate and onUpgrade. Files that must not be opened are refused with a
 * DatabaseOpenError and left byte for byte as they were, which is checked with fileDigest.
 * DatabaseFiles keeps a count of the open connections behind every name of a database file.
 */
#include "core/database/sqlite_database.h"

#include "core/database/database_files.h"

#include "database_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <limits>

using namespace quorvel;
using quorvel::test::fileDigest;

namespace {

// The QTemporaryDir removes every file a test writes when the fixture is destroyed. Tests that
// need the file closed must close db themselves.
class SqliteDatabaseTest : public ::testing::Test
{
protected:
    // The folder is checked before opening so that an unusable temp folder fails here rather than
    // inside open.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        db = SqliteDatabase::open(path());
    }

    // Defaults to the file SetUp opened; other names give sibling files in the same temporary
    // folder.
    QString path(const QString &name = QStringLiteral("test.db")) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    std::shared_ptr<SqliteDatabase> db;
};

// Writes raw bytes, truncating any existing file, to build files SQLite must refuse.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Each value is stored and read back, and both its type tag and its value must match. A bool comes
// back as an Integer, and 3.0 stays Real.
TEST_F(SqliteDatabaseTest, ValuesComeBackWithTheirExactStorageType)
{
    struct Case
    {
        const char *label;
        SqlValue in;
        SqlValue::Type type;
    };
    const QString multiByte = QStringLiteral("Zo\u00eb \u4e2d\u6587 \U0001F9EA");
    const std::vector<Case> cases {
        {"null", SqlValue(), SqlValue::Type::Null},
        {"zero", SqlValue(0), SqlValue::Type::Integer},
        {"bool", SqlValue(true), SqlValue::Type::Integer},
        {"largest integer", SqlValue(std::numeric_limits<qint64>::max()), SqlValue::Type::Integer},
        {"smallest integer", SqlValue(std::numeric_limits<qint64>::min()), SqlValue::Type::Integer},
        {"real", SqlValue(2.5), SqlValue::Type::Real},
        {"whole real", SqlValue(3.0), SqlValue::Type::Real},
        {"text", SqlValue(QStringLiteral("CBC")), SqlValue::Type::Text},
        {"empty text", SqlValue(QString()), SqlValue::Type::Text},
        {"digits as text", SqlValue(QStringLiteral("00123")), SqlValue::Type::Text},
        {"multi-byte text", SqlValue(multiByte), SqlValue::Type::Text},
        {"text with a NUL", SqlValue(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), SqlValue::Type::Text},
        {"blob", SqlValue(QByteArray("\x89PNG\0\x01", 6)), SqlValue::Type::Blob},
        {"empty blob", SqlValue(QByteArray()), SqlValue::Type::Blob},
    };
    // A column without a declared type keeps every value as it was stored.
    db->execute(QStringLiteral("create table v (label text, value)"));
    // The label is bound as the first parameter so each row can be named in a failure trace.
    for (const Case &c : cases)
        db->execute(QStringLiteral("insert into v (label, value) values (?, ?)"), {c.label, c.in});
    const auto rows = db->query(QStringLiteral("select label, value from v order by rowid"));
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(rows[i].value(QStringLiteral("value")).type(), cases[i].type);
        EXPECT_EQ(rows[i].value(QStringLiteral("value")), cases[i].in);
    }
    // rows[1] is the zero case and rows[6] the whole real. Typed getters return none on a type
    // mismatch instead of converting.
    EXPECT_EQ(rows[1].integer(QStringLiteral("value")), 0);
    EXPECT_EQ(rows[1].text(QStringLiteral("value")), std::nullopt) << "an integer is not read as text";
    EXPECT_EQ(rows[6].number(QStringLiteral("value")), 3.0);
    EXPECT_EQ(rows[6].integer(QStringLiteral("value")), std::nullopt) << "a real is not read as an integer";
}

TEST_F(SqliteDatabaseTest, RowsAreColumnNameMapsAndAMisspeltColumnFailsLoudly)
{
    db->execute(QStringLiteral("create table t (id text primary key, n integer)"));
    db->execute(QStringLiteral("insert into t values ('a', 1), ('b', null)"));
    // The alias renames n to amount, so the row's names follow the select list rather than the
    // table.
    const auto rows = db->query(QStringLiteral("select id, n as amount from t order by id"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].columns(), (QList<QString> {QStringLiteral("id"), QStringLiteral("amount")}));
    EXPECT_TRUE(rows[1].isNull(QStringLiteral("amount")));
    // Asking for a name the row lacks throws, instead of returning null the way a NULL column
    // does.
    EXPECT_THROW(rows[0].value(QStringLiteral("n")), std::invalid_argument);

    // A row read back can be extended and written again.
    SqlRow copy = rows[0];
    copy.set(QStringLiteral("extra"), 5);
    EXPECT_EQ(copy.size(), 3);
    // The copy gained a third column while the original still has two.
    EXPECT_EQ(rows[0].size(), 2) << "rows of one query share names; changing one must not change the others";
}

TEST_F(SqliteDatabaseTest, ParametersAreBoundNeverPastedIntoTheStatement)
{
    db->execute(QStringLiteral("create table t (name text)"));
    // Would end the insert and drop the table if it were pasted into the statement text.
    const QString hostile = QStringLiteral("x'); drop table t; --");
    db->execute(QStringLiteral("insert into t (name) values (?)"), {hostile});
    EXPECT_EQ(db->queryValue(QStringLiteral("select name from t")), SqlValue(hostile));

    // Helpers quote names and bind values.
    db->insert(QStringLiteral("t"), SqlRow {{QStringLiteral("name"), QStringLiteral("O'Brien")}});
    // update returns the number of rows changed, here 1. The where clause binds O'Brien, whose
    // quote would break pasted text.
    EXPECT_EQ(db->update(QStringLiteral("t"), SqlRow {{QStringLiteral("name"), QStringLiteral("Ann")}},
                  QStringLiteral("name = ?"), {QStringLiteral("O'Brien")}),
        1);
    // The hostile row is matched by value, proving it was stored verbatim.
    EXPECT_EQ(db->remove(QStringLiteral("t"), QStringLiteral("name = ?"), {hostile}), 1);
    EXPECT_EQ(db->queryValue(QStringLiteral("select group_concat(name) from t")), SqlValue(QStringLiteral("Ann")));
}

TEST_F(SqliteDatabaseTest, MisuseIsRefusedWithAClearError)
{
    db->execute(QStringLiteral("create table t (a, b)"));
    struct Case
    {
        const char *label;
        QString sql;
        SqlParams params;
    };
    // Each case fails at prepare or bind time, so none of them may insert a row. Two statements in
    // one text are refused rather than running only the first.
    const std::vector<Case> cases {
        {"too few parameters", QStringLiteral("insert into t values (?, ?)"), {1}},
        {"too many parameters", QStringLiteral("insert into t values (?, ?)"), {1, 2, 3}},
        {"two statements in one text", QStringLiteral("insert into t values (1, 2); delete from t"), {}},
        {"syntax error", QStringLiteral("insert into t valuez (1, 2)"), {}},
        {"unknown table", QStringLiteral("select * from nope"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(db->execute(c.sql, c.params), SqlError);
    }
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from t")), SqlValue(0)) << "nothing ran";
    EXPECT_THROW(db->setPragma(QStringLiteral("user_version; drop table t"), 1), std::invalid_argument);
    EXPECT_THROW(
        db->setPragma(QStringLiteral("journal_mode"), QStringLiteral("wal; drop table t")), std::invalid_argument);
}

TEST_F(SqliteDatabaseTest, ConstraintErrorsCarryTheirCode)
{
    db->execute(QStringLiteral("create table t (id text primary key)"));
    db->execute(QStringLiteral("insert into t values ('a')"));
    try {
        db->execute(QStringLiteral("insert into t values ('a')"));
        FAIL() << "a duplicate key was accepted";
    } catch (const SqlError &e) {
        // A duplicate primary key classes as a constraint violation. The message keeps SQLite's
        // wording and the error keeps the failing statement text.
        EXPECT_TRUE(e.isConstraintViolation());
        EXPECT_TRUE(e.message().contains(QStringLiteral("UNIQUE")));
        EXPECT_EQ(e.sql(), QStringLiteral("insert into t values ('a')"));
    }
}

TEST_F(SqliteDatabaseTest, TransactionCommitsOrRollsBackEverything)
{
    db->execute(QStringLiteral("create table t (n integer)"));
    // The lambda's return value is handed back by transaction after a commit.
    const int value = db->transaction([](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into t values (1)"));
        txn.execute(QStringLiteral("insert into t values (2)"));
        return 42;
    });
    EXPECT_EQ(value, 42);
    // An exception from the lambda rolls back the insert of 3 and is rethrown unchanged.
    EXPECT_THROW(db->transaction([](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into t values (3)"));
        throw std::runtime_error("the caller changed its mind");
    }),
        std::runtime_error);
    EXPECT_EQ(db->queryValue(QStringLiteral("select group_concat(n) from t")), SqlValue(QStringLiteral("1,2")));
    EXPECT_FALSE(db->inTransaction());
}

TEST_F(SqliteDatabaseTest, NestedTransactionIsASavepointAndTheOuterOneDecides)
{
    db->execute(QStringLiteral("create table t (n integer)"));
    // Inside a transaction, transaction opens a savepoint rather than a second BEGIN.
    db->transaction([](SqlTransaction &outer) {
        outer.execute(QStringLiteral("insert into t values (1)"));
        // A failed inner part is undone alone; the outer work goes on.
        EXPECT_THROW(outer.transaction([](SqlTransaction &inner) {
            EXPECT_TRUE(inner.isNested());
            inner.execute(QStringLiteral("insert into t values (2)"));
            throw std::runtime_error("inner failed");
        }),
            std::runtime_error);
        outer.transaction([](SqlTransaction &inner) { inner.execute(QStringLiteral("insert into t values (3)")); });
    });
    // Value 2 was undone by its savepoint alone, while 1 and 3 were committed.
    EXPECT_EQ(db->queryValue(QStringLiteral("select group_concat(n) from t")), SqlValue(QStringLiteral("1,3")));

    // An inner part that succeeded goes when the outer one fails.
    EXPECT_THROW(db->transaction([](SqlTransaction &outer) {
        outer.transaction([](SqlTransaction &inner) { inner.execute(QStringLiteral("insert into t values (4)")); });
        throw std::runtime_error("outer failed");
    }),
        std::runtime_error);
    // Value 4 was released into the outer transaction and then discarded by its rollback, so the
    // table still holds 1,3.
    EXPECT_EQ(db->queryValue(QStringLiteral("select group_concat(n) from t")), SqlValue(QStringLiteral("1,3")));
}

TEST_F(SqliteDatabaseTest, BatchRunsAllOrNothing)
{
    db->execute(QStringLiteral("create table t (id integer primary key)"));
    // A batch collects statements and parameters first; applyBatch then runs them all in one
    // transaction.
    SqlBatch good;
    good.add(QStringLiteral("insert into t values (?)"), {1});
    good.add(QStringLiteral("insert into t values (?)"), {2});
    db->applyBatch(good);

    SqlBatch bad;
    bad.add(QStringLiteral("insert into t values (?)"), {3});
    bad.add(QStringLiteral("insert into t values (?)"), {1}); // duplicate key
    // The insert of 3 succeeds before the duplicate 1 fails, and the whole batch is rolled back,
    // leaving the count at 2.
    EXPECT_THROW(db->applyBatch(bad), SqlError);
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from t")), SqlValue(2));
}

TEST_F(SqliteDatabaseTest, FullDiskDuringATransactionLosesNothingAndTheConnectionGoesOn)
{
    db->execute(QStringLiteral("create table t (id integer primary key, body text)"));
    db->execute(QStringLiteral("insert into t (body) values ('kept')"));
    // The current page count plus two leaves room for only two more pages. 200 rows of 2000
    // characters are far more than that.
    const qint64 pages = db->pragma(QStringLiteral("page_count")).integer().value();
    db->setPragma(QStringLiteral("max_page_count"), pages + 2);
    try {
        db->transaction([](SqlTransaction &txn) {
            for (int i = 0; i < 200; ++i)
                txn.execute(QStringLiteral("insert into t (body) values (?)"), {QString(2000, QLatin1Char('x'))});
        });
        FAIL() << "the size limit was not reached";
    } catch (const SqlError &e) {
        // The error classes as a full database rather than a generic failure.
        EXPECT_TRUE(e.isFull()) << e.what();
    }
    // After the failure the connection is out of any transaction, the earlier row remains, and new
    // writes and the integrity check still work.
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(db->queryValue(QStringLiteral("select group_concat(body) from t")), SqlValue(QStringLiteral("kept")));
    db->execute(QStringLiteral("insert into t (body) values ('after')"));
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from t")), SqlValue(2));
    EXPECT_EQ(db->integrityCheck(), QStringList {QStringLiteral("ok")});
}

TEST_F(SqliteDatabaseTest, StatementHookInjectsAFailureAtAChosenStep)
{
    db->execute(QStringLiteral("create table t (n integer)"));
    int step = 0;
    // The hook runs before each statement. It throws on the second insert, the way a disk fault
    // mid-transaction would.
    db->setStatementHookForTesting([&step](const QString &sql) {
        if (sql.startsWith(QLatin1String("insert")) && ++step == 2)
            throw SqlError(10 /* I/O error */, QStringLiteral("disk I/O error"), sql);
    });
    EXPECT_THROW(db->transaction([](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into t values (1)"));
        txn.execute(QStringLiteral("insert into t values (2)"));
    }),
        SqlError);
    // An empty hook turns injection off before the check query runs.
    db->setStatementHookForTesting({});
    // The first insert, which did succeed, was rolled back with the rest.
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from t")), SqlValue(0));
}

TEST_F(SqliteDatabaseTest, ClosedConnectionRefusesWork)
{
    db->close();
    // A second close is allowed and does nothing more.
    db->close();
    EXPECT_FALSE(db->isOpen());
    EXPECT_THROW(db->execute(QStringLiteral("select 1")), SqlError);
}

TEST_F(SqliteDatabaseTest, OpenRunsCreateOnceThenUpgradeAndWritesTheVersion)
{
    db->close();
    // Counters record how often each callback runs across reopens of v.db.
    int creates = 0;
    std::vector<std::pair<int, int>> upgrades;
    SqliteDatabase::OpenOptions v1;
    v1.version = 1;
    v1.onCreate = [&creates](SqlTransaction &txn) {
        ++creates;
        txn.execute(QStringLiteral("create table a (n)"));
    };
    // The first open creates the schema at version 1. The second finds version 1 and runs neither
    // callback.
    SqliteDatabase::open(path(QStringLiteral("v.db")), v1)->close();
    SqliteDatabase::open(path(QStringLiteral("v.db")), v1)->close();
    EXPECT_EQ(creates, 1);

    SqliteDatabase::OpenOptions v3 = v1;
    v3.version = 3;
    v3.onUpgrade = [&upgrades](SqlTransaction &txn, int from, int to) {
        upgrades.emplace_back(from, to);
        txn.execute(QStringLiteral("create table b (n)"));
    };
    auto upgraded = SqliteDatabase::open(path(QStringLiteral("v.db")), v3);
    // Going from 1 to 3 calls onUpgrade once with the whole span, not once per step, and then
    // records version 3.
    EXPECT_EQ(upgrades, (std::vector<std::pair<int, int>> {{1, 3}}));
    EXPECT_EQ(upgraded->userVersion(), 3);
}

TEST_F(SqliteDatabaseTest, FilesThatMustNotBeTouchedAreRefusedAndLeftAsTheyWere)
{
    db->execute(QStringLiteral("create table a (n)"));
    db->execute(QStringLiteral("insert into a values (1)"));
    // Version 9 is above the 5 the options below ask for, so the copy counts as a newer schema.
    db->setUserVersion(9);
    db->close();
    // A folder or file name may hold a place marker of its own; the message names it as it is.
    QFile::copy(path(), path(QStringLiteral("newer %1.db")));

    // Tables exist but user_version stays 0, which reads as a schema this code never versioned.
    auto unversioned = SqliteDatabase::open(path(QStringLiteral("unversioned.db")));
    unversioned->execute(QStringLiteral("create table someone_elses (n)"));
    unversioned->close();

    QFile full(path());
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray realBytes = full.readAll();
    // 2148 bytes of a real database: a valid header but missing pages.
    writeFile(path(QStringLiteral("truncated.db")), realBytes.left(2048 + 100));
    // 60 bytes is too short to hold a full header.
    writeFile(path(QStringLiteral("header-only.db")), realBytes.left(60));
    writeFile(path(QStringLiteral("text.db")), QByteArray("patient list\nZoe,41\n"));
    // 8192 identical bytes, enough to fill whole pages without any header.
    writeFile(path(QStringLiteral("garbage.db")), QByteArray(8192, '\x5a'));
    writeFile(path(QStringLiteral("tiny.db")), QByteArray("SQLi"));

    struct Case
    {
        const char *file;
        DatabaseOpenError::Reason reason;
    };
    // The options would create or upgrade a table if the open went ahead, so any refusal must come
    // before the file is written.
    const std::vector<Case> cases {
        {"newer %1.db", DatabaseOpenError::Reason::NewerVersion},
        {"unversioned.db", DatabaseOpenError::Reason::UnversionedSchema},
        {"header-only.db", DatabaseOpenError::Reason::NotADatabase},
        {"text.db", DatabaseOpenError::Reason::NotADatabase},
        {"garbage.db", DatabaseOpenError::Reason::NotADatabase},
        {"tiny.db", DatabaseOpenError::Reason::NotADatabase},
    };
    SqliteDatabase::OpenOptions options;
    options.version = 5;
    options.onCreate = [](SqlTransaction &txn) { txn.execute(QStringLiteral("create table mine (n)")); };
    options.onUpgrade = [](SqlTransaction &txn, int, int) { txn.execute(QStringLiteral("create table mine (n)")); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(QString::fromLatin1(c.file));
        const QByteArray before = fileDigest(file);
        try {
            SqliteDatabase::open(file, options);
            ADD_FAILURE() << "opened";
        } catch (const DatabaseOpenError &e) {
            EXPECT_EQ(e.reason(), c.reason) << e.what();
            EXPECT_TRUE(e.message().contains(file)) << "the message names the file";
        }
        // The digest must be unchanged and no rollback journal left, meaning the refused open
        // wrote nothing.
        EXPECT_EQ(fileDigest(file), before);
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-journal")));
    }

    // A truncated file is refused, here or at the latest by the check before an upgrade, and
    // stays as it was.
    const QString truncated = path(QStringLiteral("truncated.db"));
    const QByteArray before = fileDigest(truncated);
    SqliteDatabase::OpenOptions upgradeTo10 = options;
    upgradeTo10.version = 10;
    // Asking for version 10 forces the pre-upgrade check, so a truncated file that passes the
    // header checks is still refused.
    EXPECT_THROW(SqliteDatabase::open(truncated, upgradeTo10), DatabaseOpenError);
    EXPECT_EQ(fileDigest(truncated), before);
}

TEST_F(SqliteDatabaseTest, AFailingUpgradeLeavesTheFileAtItsOldVersion)
{
    db->execute(QStringLiteral("create table a (n)"));
    db->execute(QStringLiteral("insert into a values (1)"));
    db->setUserVersion(1);
    db->close();
    const QByteArray before = fileDigest(path());

    SqliteDatabase::OpenOptions options;
    options.version = 2;
    // The second create of b fails after two statements that succeeded. The whole upgrade and the
    // version change must roll back.
    options.onUpgrade = [](SqlTransaction &txn, int, int) {
        txn.execute(QStringLiteral("create table b (n)"));
        txn.execute(QStringLiteral("insert into a values (2)"));
        txn.execute(QStringLiteral("create table b (n)")); // fails
    };
    // The SqlError from the callback reaches the caller as is, not wrapped as an open error.
    EXPECT_THROW(SqliteDatabase::open(path(), options), SqlError);
    EXPECT_EQ(fileDigest(path()), before);
    // Checked through a read-only connection so the check itself cannot change the file.
    auto check = SqliteDatabase::openReadOnly(path());
    EXPECT_EQ(check->userVersion(), 1);
    EXPECT_EQ(check->queryValue(QStringLiteral("select count(*) from a")), SqlValue(1));
}

TEST_F(SqliteDatabaseTest, ReadOnlyConnectionsInspectWithoutWriting)
{
    db->execute(QStringLiteral("create table a (n)"));
    db->setUserVersion(4);
    db->close();
    const QByteArray before = fileDigest(path());
    auto inspect = SqliteDatabase::openReadOnly(path());
    EXPECT_TRUE(inspect->isReadOnly());
    EXPECT_EQ(inspect->userVersion(), 4);
    EXPECT_EQ(inspect->integrityCheck(), QStringList {QStringLiteral("ok")});
    // A write on a read-only connection fails at run time.
    EXPECT_THROW(inspect->execute(QStringLiteral("insert into a values (1)")), SqlError);
    inspect->close();
    EXPECT_EQ(fileDigest(path()), before);
    // Opening a missing file read-only fails and does not create it.
    EXPECT_THROW(SqliteDatabase::openReadOnly(path(QStringLiteral("missing.db"))), DatabaseOpenError);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing.db"))));
}

TEST_F(SqliteDatabaseTest, ReadOnlyFileIsRefusedWhenWritesAreNeeded)
{
    db->execute(QStringLiteral("create table a (n)"));
    db->close();
    SqliteDatabase::OpenOptions options;
    // Simulates the fallback by asking for read-only directly. The default options require a
    // writable connection and refuse it.
    options.readOnly = true; // what SQLite falls back to for a write-protected file
    try {
        SqliteDatabase::open(path(), options);
        FAIL() << "opened";
    } catch (const DatabaseOpenError &e) {
        EXPECT_EQ(e.reason(), DatabaseOpenError::Reason::ReadOnly);
        EXPECT_TRUE(e.message().contains(QStringLiteral("read-only")));
    }
}

TEST_F(SqliteDatabaseTest, CopiesAreConsistentAndComplete)
{
    db->execute(QStringLiteral("create table a (n integer, body text)"));
    db->transaction([](SqlTransaction &txn) {
        // Values 0 through 499, so the sum is 499 × 500 / 2 = 124750.
        for (int i = 0; i < 500; ++i)
            txn.execute(QStringLiteral("insert into a values (?, ?)"), {i, QString(100, QLatin1Char('y'))});
    });
    db->setUserVersion(3);
    // backupTo and vacuumInto make two copies by different routes. Each must carry the data, the
    // user version and pass the integrity check.
    db->backupTo(path(QStringLiteral("backup.db")));
    db->vacuumInto(path(QStringLiteral("vacuum.db")));
    // vacuumInto refuses a target that already exists.
    EXPECT_THROW(db->vacuumInto(path(QStringLiteral("vacuum.db"))), SqlError) << "never overwrites";
    for (const char *name : {"backup.db", "vacuum.db"}) {
        SCOPED_TRACE(name);
        auto copy = SqliteDatabase::openReadOnly(path(QString::fromLatin1(name)));
        EXPECT_EQ(copy->integrityCheck(), QStringList {QStringLiteral("ok")});
        EXPECT_EQ(copy->userVersion(), 3);
        EXPECT_EQ(copy->queryValue(QStringLiteral("select sum(n) from a")), SqlValue(124750));
    }
}

TEST_F(SqliteDatabaseTest, InsertHelpersHandleConflictsAsAsked)
{
    db->execute(QStringLiteral("create table profile (owner_id text primary key, lab_name text)"));
    const SqlRow first {
        {QStringLiteral("owner_id"), QStringLiteral("o")}, {QStringLiteral("lab_name"), QStringLiteral("A")}};
    const SqlRow second {
        {QStringLiteral("owner_id"), QStringLiteral("o")}, {QStringLiteral("lab_name"), QStringLiteral("B")}};
    db->insert(QStringLiteral("profile"), first);
    // The default conflict mode throws on the duplicate owner_id.
    EXPECT_THROW(db->insert(QStringLiteral("profile"), second), SqlError);
    // Ignore keeps the existing row, so lab_name stays A.
    db->insert(QStringLiteral("profile"), second, SqlConflict::Ignore);
    EXPECT_EQ(db->queryValue(QStringLiteral("select lab_name from profile")), SqlValue(QStringLiteral("A")));
    // Replace overwrites it, and there is still one row.
    db->insert(QStringLiteral("profile"), second, SqlConflict::Replace);
    EXPECT_EQ(db->queryValue(QStringLiteral("select lab_name from profile")), SqlValue(QStringLiteral("B")));
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from profile")), SqlValue(1));
}

TEST_F(SqliteDatabaseTest, CachedStatementsFollowSchemaChangesAndEviction)
{
    db->execute(QStringLiteral("create table t (a)"));
    db->execute(QStringLiteral("insert into t values (1)"));
    const QString selectAll = QStringLiteral("select * from t");
    EXPECT_EQ(db->query(selectAll).front().columns(), QList<QString> {QStringLiteral("a")});
    // The cached select * must be prepared again after the new column, or it would still return
    // only a.
    db->execute(QStringLiteral("alter table t add column b"));
    EXPECT_EQ(db->query(selectAll).front().columns(), (QList<QString> {QStringLiteral("a"), QStringLiteral("b")}));

    // More distinct statements than the cache holds; every one still runs right.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(db->queryValue(QStringLiteral("select %1 + ?").arg(i), {1}), SqlValue(i + 1));
    // The earlier statement, likely evicted by now, still runs correctly.
    EXPECT_EQ(db->query(selectAll).size(), 1u);
}

TEST_F(SqliteDatabaseTest, WorkAfterTheTransactionVanishedIsRefusedNotCommittedPieceByPiece)
{
    db->execute(QStringLiteral("create table t (n integer)"));
    // As after SQLite rolled the transaction back by itself (a full disk, an I/O error) while
    // the caller caught the error and went on.
    EXPECT_THROW(db->transaction([](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into t values (1)"));
        // Ends the transaction behind the wrapper's back. The next insert must throw rather than
        // run outside a transaction.
        txn.execute(QStringLiteral("ROLLBACK"));
        txn.execute(QStringLiteral("insert into t values (2)"));
    }),
        SqlError);
    // Value 1 went with the rollback and value 2 never ran, so nothing was committed piecewise.
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from t")), SqlValue(0));
    // The wrapper's state recovered, so a new transaction works normally.
    db->transaction([](SqlTransaction &txn) { txn.execute(QStringLiteral("insert into t values (3)")); });
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from t")), SqlValue(1));
}

// SQLite keeps no tally of its memory: the tally takes one lock of the process on every
// allocation, so reads on workers over connections of their own would wait on each other.
TEST_F(SqliteDatabaseTest, SqliteKeepsNoMemoryTallyForReadsOnWorkersToWaitOn)
{
    db->execute(QStringLiteral("create table t (x)"));
    // A 100000-byte blob forces real allocations, so a running tally could not still read zero.
    db->execute(QStringLiteral("insert into t values (zeroblob(100000))"));
    sqlite3_int64 current = -1;
    sqlite3_int64 highest = -1;
    // Reset flag 0 reads the counters without clearing them. Both must be zero.
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0), SQLITE_OK);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(highest, 0);
}

// A file this process holds through SQLite is never opened, copied or deleted beside it: closing a
// descriptor of ours would drop the locks of every connection we hold on it.
TEST_F(SqliteDatabaseTest, AnOpenConnectionKeepsItsFilesFromBeingTouchedOutsideSqlite)
{
    // The link, the relative path and the -wal and -shm side files all name the same database.
    const QString link = path(QStringLiteral("link.db"));
    ASSERT_TRUE(QFile::link(path(), link));
    const QString relative = QDir::current().relativeFilePath(path());
    // Every name of the database and of its side files counts the connections that hold it.
    for (const QString &name :
        {path(), link, relative, path() + QStringLiteral("-wal"), link + QStringLiteral("-shm")}) {
        SCOPED_TRACE(name.toStdString());
        // Each name resolves to the single connection from SetUp, and requireClosed throws
        // StillOpen for it.
        EXPECT_EQ(DatabaseFiles::connectionsOpen(name), 1);
        EXPECT_THROW(DatabaseFiles::requireClosed(name, QStringLiteral("copied")), DatabaseFiles::StillOpen);
    }

    {
        // Opened through the link but counted against the real path, which now has two
        // connections.
        std::shared_ptr<SqliteDatabase> reader = SqliteDatabase::openReadOnly(link);
        EXPECT_EQ(DatabaseFiles::connectionsOpen(path()), 2);
        reader->close();
        // A repeated close must not lower the count a second time.
        reader->close(); // twice: counted once
        EXPECT_EQ(DatabaseFiles::connectionsOpen(path()), 1);
    }
    db->close();
    EXPECT_EQ(DatabaseFiles::connectionsOpen(path()), 0);
    // With every connection closed, requireClosed lets the copy go ahead.
    EXPECT_NO_THROW(DatabaseFiles::requireClosed(path(), QStringLiteral("copied")));

    // A file refused at its open leaves no connection counted.
    const QString text = path(QStringLiteral("text.db"));
    writeFile(text, QByteArray("patient list\nZoe,41\n"));
    // Both kinds of open are refused for the text file, and neither may leave a count behind.
    EXPECT_THROW(SqliteDatabase::open(text), DatabaseOpenError);
    EXPECT_THROW(SqliteDatabase::openReadOnly(text), DatabaseOpenError);
    EXPECT_EQ(DatabaseFiles::connectionsOpen(text), 0);

    // Connections to memory count for no file.
    SqliteDatabase::OpenOptions inMemory;
    // An in-memory database cannot meet the writable-file requirement, so it is turned off here.
    inMemory.requireWritable = false;
    std::shared_ptr<SqliteDatabase> memory = SqliteDatabase::open(QStringLiteral(":memory:"), inMemory);
    // The special name maps to no file, so nothing is counted for it.
    EXPECT_EQ(DatabaseFiles::connectionsOpen(QStringLiteral(":memory:")), 0);
}

#pragma once

// Our binding over the SQLite C API. A SqliteDatabase owns one connection; statements take
// positional `?` parameters only (values never become SQL text); rows come back as column-name
// maps with exact storage types. Transactions are synchronous callbacks: the work inside one
// cannot await anything, so no other task ever sees or joins a half-done transaction.

#include "core/database/sql_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <qcoro/qcorotask.h>

struct sqlite3;

namespace quorvel {

// An error reported by SQLite, with its extended result code.
class SqlError : public std::runtime_error
{
public:
    SqlError(int code, const QString &message, const QString &sql = {});

    int code() const { return m_code; }
    int primaryCode() const { return m_code & 0xff; }
    const QString &message() const { return m_message; }
    const QString &sql() const { return m_sql; }

    bool isConstraintViolation() const;
    bool isFull() const;
    bool isBusy() const;
    bool isReadOnly() const;
    bool isCorrupt() const; // damaged or not a database at all

private:
    int m_code;
    QString m_message;
    QString m_sql;
};

// Why a database file was not opened. The file is left exactly as it was in every case.
class DatabaseOpenError : public std::runtime_error
{
public:
    enum class Reason {
        CannotOpen, // SQLite could not open or read the file
        NotADatabase, // not an SQLite file, or too damaged to read
        NewerVersion, // written by a newer schema than this build knows
        UnversionedSchema, // has tables but no schema version: not one of our files
        ReadOnly, // the file or its folder cannot be written
        Damaged, // an integrity check found damage
    };

    DatabaseOpenError(Reason reason, const QString &message, int foundVersion = 0);

    Reason reason() const { return m_reason; }
    const QString &message() const { return m_message; }
    int foundVersion() const { return m_foundVersion; }

private:
    Reason m_reason;
    QString m_message;
    int m_foundVersion;
};

enum class SqlConflict { Abort, Replace, Ignore };

// Statements to run together, in order, all or nothing.
class SqlBatch
{
public:
    struct Statement
    {
        QString sql;
        SqlParams params;
    };

    void add(QString sql, SqlParams params = {}) { m_statements.push_back({std::move(sql), std::move(params)}); }
    int size() const { return int(m_statements.size()); }
    const std::vector<Statement> &statements() const { return m_statements; }

private:
    std::vector<Statement> m_statements;
};

class SqliteDatabase;
class SqlTransaction;

namespace detail {
class SqliteConnection;

template<typename T>
struct IsCoroTask : std::false_type
{
};
template<typename T>
struct IsCoroTask<QCoro::Task<T>> : std::true_type
{
};
} // namespace detail

// What can run statements: the database itself or an open transaction of it.
class SqlExecutor
{
public:
    virtual ~SqlExecutor() = default;

    // Runs one statement; yields the number of rows an INSERT, UPDATE or DELETE changed, else 0.
    qint64 execute(const QString &sql, SqlArgs params = {});
    std::vector<SqlRow> query(const QString &sql, SqlArgs params = {});
    // Hands each row of the answer to `visit` as it is read, none of them kept: a long list
    // turned into something else row by row never holds all its raw rows at once.
    void forEachRow(const QString &sql, SqlArgs params, const std::function<void(const SqlRow &)> &visit);
    std::optional<SqlRow> queryFirst(const QString &sql, SqlArgs params = {});
    // The first column of the first row; null when there is no row.
    SqlValue queryValue(const QString &sql, SqlArgs params = {});

    // Table and column names come from code (they are quoted, never bound); values are bound.
    // insert yields the new row's rowid; update and remove the number of rows changed.
    qint64 insert(const QString &table, const SqlRow &values, SqlConflict onConflict = SqlConflict::Abort);
    qint64 update(const QString &table, const SqlRow &values, const QString &where, SqlArgs whereArgs = {});
    qint64 remove(const QString &table, const QString &where, SqlArgs whereArgs = {});

    // Runs the statements in order inside one transaction (a savepoint when one is open).
    void applyBatch(const SqlBatch &batch);

    // Runs `work` in a transaction and commits when it returns; any exception rolls everything
    // back and is rethrown. Inside an open transaction it becomes a savepoint of it, so the
    // outer transaction still decides. `work` must be synchronous.
    template<typename F>
    auto transaction(F &&work) -> std::invoke_result_t<F, SqlTransaction &>;

    // PRAGMA helpers. Names must be plain words; values integers or plain words (ON, OFF, WAL).
    SqlValue pragma(const QString &name);
    void setPragma(const QString &name, const SqlValue &value);
    int userVersion();
    void setUserVersion(int version);
    bool inTransaction() const;

    SqliteDatabase &database() const;

protected:
    virtual detail::SqliteConnection &connection() const = 0;
};

// A transaction in progress, handed to the work of SqlExecutor::transaction. It can be used
// only while that work runs.
class SqlTransaction final : public SqlExecutor
{
public:
    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;
    ~SqlTransaction() override;

    bool isNested() const { return m_depth > 1; }

protected:
    detail::SqliteConnection &connection() const override;

private:
    friend class SqlExecutor;
    SqlTransaction(detail::SqliteConnection &connection);
    void commit();
    void rollback() noexcept;

    detail::SqliteConnection *m_connection;
    int m_depth;
    bool m_finished = false;
};

class SqliteDatabase final : public SqlExecutor
{
public:
    struct OpenOptions
    {
        // The schema version the caller expects; 0 leaves the schema alone.
        int version = 0;
        // Connection settings, applied right after connecting and before any schema step.
        std::function<void(SqliteDatabase &)> onConfigure;
        // A new file (version 0 and no tables): build the schema.
        std::function<void(SqlTransaction &)> onCreate;
        // An older file: bring it from `oldVersion` to `newVersion`.
        std::function<void(SqlTransaction &, int oldVersion, int newVersion)> onUpgrade;
        // Runs before an upgrade, outside its transaction (a safety copy of the old file).
        std::function<void(SqliteDatabase &, int oldVersion)> beforeUpgrade;
        // Refuse a file or folder that cannot be written.
        bool requireWritable = true;
        // Check an older file for damage before changing it.
        bool checkBeforeUpgrade = true;
        // Open without write access (inspection connections, and tests simulating a
        // write-protected file).
        bool readOnly = false;
    };

    // Opens (or creates) the file and brings its schema to `options.version` in one
    // transaction: the version check, create or upgrade and the new version commit together,
    // so a failing step leaves the file as it was. A file that is not an SQLite database, was
    // written by a newer schema, or has tables without a version is refused untouched.
    static std::shared_ptr<SqliteDatabase> open(const QString &path, const OpenOptions &options);
    // A plain connection: no schema steps.
    static std::shared_ptr<SqliteDatabase> open(const QString &path);

    // A read-only connection for checks (integrity, version) of a file that must not change.
    static std::shared_ptr<SqliteDatabase> openReadOnly(const QString &path);

    ~SqliteDatabase() override;
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // Closes the connection; later use throws. Safe to call twice.
    void close();
    bool isOpen() const;
    const QString &path() const { return m_path; }
    bool isReadOnly() const;

    // "ok" alone when the file is sound, otherwise SQLite's findings.
    QStringList integrityCheck();
    QStringList quickCheck();
    // Rows that break a foreign key (table, rowid, parent, fkid).
    std::vector<SqlRow> foreignKeyCheck();

    // A consistent, compact copy of the database into a new file (fails if it exists).
    void vacuumInto(const QString &targetPath);
    // A consistent page-by-page copy through SQLite's online backup API; replaces `targetPath`.
    void backupTo(const QString &targetPath);

    // Makes `name(text)` an SQL function of this connection that answers `compute` of the text's
    // UTF-8 bytes (null for null), for work SQLite can then select on in its own loop instead of
    // handing every row out. `compute` must answer the same for the same text, and not throw.
    void defineTextFunction(const QString &name, std::function<QByteArray(QByteArrayView)> compute);

    // Tests: called with each statement's SQL before it runs; throwing from it fails that
    // statement as if SQLite had.
    void setStatementHookForTesting(std::function<void(const QString &sql)> hook);

    sqlite3 *handleForTesting() const;

protected:
    detail::SqliteConnection &connection() const override;

private:
    SqliteDatabase(QString path, sqlite3 *handle);

    QString m_path;
    std::unique_ptr<detail::SqliteConnection> m_connection;
};

template<typename F>
auto SqlExecutor::transaction(F &&work) -> std::invoke_result_t<F, SqlTransaction &>
{
    using Result = std::invoke_result_t<F, SqlTransaction &>;
    static_assert(!detail::IsCoroTask<Result>::value,
        "a transaction must not await: do the asynchronous work before or after it");
    SqlTransaction txn(connection());
    try {
        if constexpr (std::is_void_v<Result>) {
            work(txn);
            txn.commit();
        } else {
            Result result = work(txn);
            txn.commit();
            return result;
        }
    } catch (...) {
        txn.rollback();
        throw;
    }
}

} // namespace quorvel

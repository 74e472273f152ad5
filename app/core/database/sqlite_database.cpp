#include "core/database/sqlite_database.h"

#include "core/database/database_files.h"
#include "core/diagnostics/startup_diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cstring>
#include <unordered_map>
#include <utility>

namespace quorvel {

// ---------------------------------------------------------------------------------------------
// Errors

SqlError::SqlError(int code, const QString &message, const QString &sql)
    : std::runtime_error(message.toStdString())
    , m_code(code)
    , m_message(message)
    , m_sql(sql)
{ }

bool SqlError::isConstraintViolation() const
{
    return primaryCode() == SQLITE_CONSTRAINT;
}

bool SqlError::isFull() const
{
    return primaryCode() == SQLITE_FULL;
}

bool SqlError::isBusy() const
{
    return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED;
}

bool SqlError::isReadOnly() const
{
    return primaryCode() == SQLITE_READONLY;
}

bool SqlError::isCorrupt() const
{
    return primaryCode() == SQLITE_CORRUPT || primaryCode() == SQLITE_NOTADB;
}

DatabaseOpenError::DatabaseOpenError(Reason reason, const QString &message, int foundVersion)
    : std::runtime_error(message.toStdString())
    , m_reason(reason)
    , m_message(message)
    , m_foundVersion(foundVersion)
{ }

namespace detail {

// ---------------------------------------------------------------------------------------------
// The connection with its statement cache

class SqliteConnection
{
public:
    static constexpr int kCacheCapacity = 64;

    SqliteConnection(SqliteDatabase &owner, sqlite3 *handle)
        : m_owner(owner)
        , m_handle(handle)
    { }
    ~SqliteConnection() { close(); }

    SqliteDatabase &owner() const { return m_owner; }
    bool isOpen() const { return m_handle != nullptr; }

    sqlite3 *handle() const
    {
        if (!m_handle)
            throw SqlError(SQLITE_MISUSE, QStringLiteral("the database connection is closed"));
        return m_handle;
    }

    void close()
    {
        if (!m_handle)
            return;
        for (auto &[sql, entry] : m_cache)
            sqlite3_finalize(entry->statement);
        m_cache.clear();
        m_last = nullptr;
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        m_depth = 0;
        if (!m_fileKey.isEmpty())
            DatabaseFiles::noteClosed(std::exchange(m_fileKey, QString()));
    }

    // A connection to a file (not to memory) counts among that file's open connections until
    // it closes.
    void noteFile()
    {
        const char *file = m_handle ? sqlite3_db_filename(m_handle, "main") : nullptr;
        if (file && *file && m_fileKey.isEmpty())
            m_fileKey = DatabaseFiles::noteOpened(QString::fromUtf8(file));
    }

    int &depth() { return m_depth; }
    void setHook(std::function<void(const QString &)> hook) { m_hook = std::move(hook); }

    SqlError lastError(const QString &sql, int code = 0) const
    {
        const int extended = m_handle ? sqlite3_extended_errcode(m_handle) : code;
        const QString message
            = m_handle ? QString::fromUtf8(sqlite3_errmsg(m_handle)) : QString::fromUtf8(sqlite3_errstr(code));
        return SqlError(code != 0 && (extended & 0xff) != (code & 0xff) ? code : extended, message, sql);
    }

    struct Entry
    {
        QString sql; // shares the caller's text, which keeps its address stable
        sqlite3_stmt *statement = nullptr;
        quint64 lastUse = 0;
        bool inUse = false;
        bool uncached = false;
    };

    // A prepared statement, taken from the cache for the duration of one call.
    class Use
    {
    public:
        Use(SqliteConnection &c, const QString &sql)
            : m_connection(c)
            , m_sql(sql)
        {
            if (c.m_hook)
                c.m_hook(sql);
            m_entry = c.acquire(sql);
        }
        ~Use()
        {
            // The bindings may point into the caller's parameters, which are gone after this
            // call; every use binds all parameters again before stepping, so they are never read.
            sqlite3_reset(m_entry->statement);
            m_entry->inUse = false;
            if (m_entry->uncached) {
                sqlite3_finalize(m_entry->statement);
                delete m_entry;
            }
        }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

        sqlite3_stmt *statement() const { return m_entry->statement; }

        void bind(SqlArgs params)
        {
            sqlite3_stmt *s = m_entry->statement;
            const int expected = sqlite3_bind_parameter_count(s);
            if (expected != int(params.size())) {
                throw SqlError(SQLITE_RANGE,
                    QStringLiteral("the statement takes %1 parameters but %2 were given")
                        .arg(expected)
                        .arg(params.size()),
                    m_sql);
            }
            for (int i = 0; i < expected; ++i) {
                const SqlValue &v = params[size_t(i)];
                int rc = SQLITE_OK;
                switch (v.type()) {
                case SqlValue::Type::Null:
                    rc = sqlite3_bind_null(s, i + 1);
                    break;
                case SqlValue::Type::Integer:
                    rc = sqlite3_bind_int64(s, i + 1, *v.integerPointer());
                    break;
                case SqlValue::Type::Real:
                    rc = sqlite3_bind_double(s, i + 1, *v.realPointer());
                    break;
                case SqlValue::Type::Text: {
                    // The parameters outlive the statement's use, so SQLite may read the text
                    // in place; the bindings are cleared before the statement goes back.
                    // constData, not utf16: utf16 may reallocate a shared literal in place.
                    static const char16_t kEmpty[] = u"";
                    const QString &text = *v.textPointer();
                    const void *data = text.isEmpty() ? static_cast<const void *>(kEmpty)
                                                      : static_cast<const void *>(text.constData());
                    rc = sqlite3_bind_text16(s, i + 1, data, int(text.size() * 2), SQLITE_STATIC);
                    break;
                }
                case SqlValue::Type::Blob: {
                    const QByteArray &bytes = *v.blobPointer();
                    rc = bytes.isEmpty()
                        ? sqlite3_bind_zeroblob(s, i + 1, 0)
                        : sqlite3_bind_blob64(s, i + 1, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
                    break;
                }
                }
                if (rc != SQLITE_OK)
                    throw m_connection.lastError(m_sql, rc);
            }
        }

        // Steps once; true when a row is ready.
        bool step()
        {
            const int rc = sqlite3_step(m_entry->statement);
            if (rc == SQLITE_ROW)
                return true;
            if (rc == SQLITE_DONE)
                return false;
            throw m_connection.lastError(m_sql, rc);
        }

        // Read for each use: SQLite prepares a cached statement again when the schema
        // changes, and `select *` may then have other columns.
        std::shared_ptr<const QList<QString>> columnNames()
        {
            sqlite3_stmt *s = m_entry->statement;
            auto names = std::make_shared<QList<QString>>();
            const int count = sqlite3_column_count(s);
            names->reserve(count);
            for (int i = 0; i < count; ++i)
                names->append(QString::fromUtf8(sqlite3_column_name(s, i)));
            return names;
        }

        SqlRow currentRow(const std::shared_ptr<const QList<QString>> &names)
        {
            sqlite3_stmt *s = m_entry->statement;
            QList<SqlValue> values;
            const int count = int(names->size());
            values.reserve(count);
            for (int i = 0; i < count; ++i) {
                switch (sqlite3_column_type(s, i)) {
                case SQLITE_INTEGER:
                    values.append(SqlValue(qint64(sqlite3_column_int64(s, i))));
                    break;
                case SQLITE_FLOAT:
                    values.append(SqlValue(sqlite3_column_double(s, i)));
                    break;
                case SQLITE_TEXT: {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
                    values.append(SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(s, i))));
                    break;
                }
                case SQLITE_BLOB: {
                    const auto *data = static_cast<const char *>(sqlite3_column_blob(s, i));
                    values.append(SqlValue(QByteArray(data, sqlite3_column_bytes(s, i))));
                    break;
                }
                default:
                    values.append(SqlValue());
                    break;
                }
            }
            return SqlRow(names, std::move(values));
        }

    private:
        SqliteConnection &m_connection;
        const QString &m_sql;
        Entry *m_entry = nullptr;
    };

private:
    friend class Use;

    Entry *acquire(const QString &sql)
    {
        sqlite3 *db = handle();
        // The same text object as last time (a statement run in a loop): no lookup needed.
        if (m_last && !m_last->inUse && m_last->sql.constData() == sql.constData()
            && m_last->sql.size() == sql.size()) {
            m_last->inUse = true;
            m_last->lastUse = ++m_clock;
            return m_last;
        }
        auto it = m_cache.find(sql);
        if (it != m_cache.end() && !it->second->inUse) {
            Entry *entry = it->second.get();
            entry->inUse = true;
            entry->lastUse = ++m_clock;
            m_last = entry;
            return entry;
        }
        sqlite3_stmt *statement = nullptr;
        const char16_t *tail = nullptr;
        const auto *text = reinterpret_cast<const char16_t *>(sql.constData());
        const int rc = sqlite3_prepare16_v3(db, text, int(sql.size() * 2), SQLITE_PREPARE_PERSISTENT, &statement,
            reinterpret_cast<const void **>(&tail));
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            throw lastError(sql, rc);
        }
        if (!statement)
            throw SqlError(SQLITE_MISUSE, QStringLiteral("the SQL text holds no statement"), sql);
        if (tail && !QStringView(tail, text + sql.size()).trimmed().isEmpty()) {
            sqlite3_finalize(statement);
            throw SqlError(SQLITE_MISUSE, QStringLiteral("one statement at a time: the SQL text holds more"), sql);
        }
        if (it != m_cache.end()) {
            // The cached copy is busy (a statement run from inside another's use): use a
            // one-off statement.
            auto *entry = new Entry {sql, statement, 0, true, true};
            return entry;
        }
        if (m_cache.size() >= kCacheCapacity)
            evictOne();
        auto entry = std::make_unique<Entry>();
        entry->sql = sql;
        entry->statement = statement;
        entry->inUse = true;
        entry->lastUse = ++m_clock;
        Entry *raw = entry.get();
        m_cache.emplace(sql, std::move(entry));
        m_last = raw;
        return raw;
    }

    void evictOne()
    {
        auto oldest = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (!it->second->inUse && (oldest == m_cache.end() || it->second->lastUse < oldest->second->lastUse))
                oldest = it;
        }
        if (oldest != m_cache.end()) {
            if (m_last == oldest->second.get())
                m_last = nullptr;
            sqlite3_finalize(oldest->second->statement);
            m_cache.erase(oldest);
        }
    }

    SqliteDatabase &m_owner;
    sqlite3 *m_handle;
    struct Hash
    {
        size_t operator()(const QString &s) const noexcept { return qHash(s); }
    };
    // Entries stay at one address while in use, whatever the cache does meanwhile.
    std::unordered_map<QString, std::unique_ptr<Entry>, Hash> m_cache;
    Entry *m_last = nullptr;
    quint64 m_clock = 0;
    int m_depth = 0;
    std::function<void(const QString &)> m_hook;
    QString m_fileKey;
};

} // namespace detail

using detail::SqliteConnection;

namespace {

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void checkPragmaWord(const QString &word, const char *what)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plain.match(word).hasMatch())
        throw std::invalid_argument(std::string("not a plain PRAGMA ") + what + ": " + word.toStdString());
}

QStringList firstColumnTexts(const std::vector<SqlRow> &rows)
{
    QStringList texts;
    for (const SqlRow &row : rows)
        texts.append(row.isEmpty() ? QString() : row.at(0).text().value_or(QString()));
    return texts;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SqlExecutor

qint64 SqlExecutor::execute(const QString &sql, SqlArgs params)
{
    SqliteConnection &c = connection();
    sqlite3 *db = c.handle();
    SqliteConnection::Use use(c, sql);
    use.bind(params);
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    while (use.step()) { }
    return sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
}

std::vector<SqlRow> SqlExecutor::query(const QString &sql, SqlArgs params)
{
    SqliteConnection &c = connection();
    SqliteConnection::Use use(c, sql);
    use.bind(params);
    std::vector<SqlRow> rows;
    std::shared_ptr<const QList<QString>> names;
    while (use.step()) {
        if (!names)
            names = use.columnNames();
        rows.push_back(use.currentRow(names));
    }
    return rows;
}

void SqlExecutor::forEachRow(const QString &sql, SqlArgs params, const std::function<void(const SqlRow &)> &visit)
{
    SqliteConnection &c = connection();
    SqliteConnection::Use use(c, sql);
    use.bind(params);
    std::shared_ptr<const QList<QString>> names;
    while (use.step()) {
        if (!names)
            names = use.columnNames();
        visit(use.currentRow(names));
    }
}

std::optional<SqlRow> SqlExecutor::queryFirst(const QString &sql, SqlArgs params)
{
    SqliteConnection &c = connection();
    SqliteConnection::Use use(c, sql);
    use.bind(params);
    if (!use.step())
        return std::nullopt;
    return use.currentRow(use.columnNames());
}

SqlValue SqlExecutor::queryValue(const QString &sql, SqlArgs params)
{
    const std::optional<SqlRow> row = queryFirst(sql, params);
    if (!row || row->isEmpty())
        return {};
    return row->at(0);
}

qint64 SqlExecutor::insert(const QString &table, const SqlRow &values, SqlConflict onConflict)
{
    if (values.isEmpty())
        throw std::invalid_argument("an insert needs at least one column");
    QString sql = QStringLiteral("insert ");
    if (onConflict == SqlConflict::Replace)
        sql += QStringLiteral("or replace ");
    else if (onConflict == SqlConflict::Ignore)
        sql += QStringLiteral("or ignore ");
    sql += QStringLiteral("into ") + quoteIdentifier(table) + QStringLiteral(" (");
    QString placeholders;
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0) {
            sql += QStringLiteral(", ");
            placeholders += QStringLiteral(", ");
        }
        sql += quoteIdentifier(values.columns().at(i));
        placeholders += QLatin1Char('?');
    }
    sql += QStringLiteral(") values (") + placeholders + QLatin1Char(')');
    execute(sql, SqlParams(values.values().begin(), values.values().end()));
    return sqlite3_last_insert_rowid(connection().handle());
}

qint64 SqlExecutor::update(const QString &table, const SqlRow &values, const QString &where, SqlArgs whereArgs)
{
    if (values.isEmpty())
        throw std::invalid_argument("an update needs at least one column");
    QString sql = QStringLiteral("update ") + quoteIdentifier(table) + QStringLiteral(" set ");
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += quoteIdentifier(values.columns().at(i)) + QStringLiteral(" = ?");
    }
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where;
    SqlParams params(values.values().begin(), values.values().end());
    params.insert(params.end(), whereArgs.begin(), whereArgs.end());
    return execute(sql, params);
}

qint64 SqlExecutor::remove(const QString &table, const QString &where, SqlArgs whereArgs)
{
    QString sql = QStringLiteral("delete from ") + quoteIdentifier(table);
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where;
    return execute(sql, whereArgs);
}

void SqlExecutor::applyBatch(const SqlBatch &batch)
{
    transaction([&batch](SqlTransaction &txn) {
        for (const SqlBatch::Statement &statement : batch.statements())
            txn.execute(statement.sql, statement.params);
    });
}

SqlValue SqlExecutor::pragma(const QString &name)
{
    checkPragmaWord(name, "name");
    return queryValue(QStringLiteral("PRAGMA ") + name);
}

void SqlExecutor::setPragma(const QString &name, const SqlValue &value)
{
    checkPragmaWord(name, "name");
    QString text;
    if (const qint64 *number = value.integerPointer()) {
        text = QString::number(*number);
    } else if (const QString *word = value.textPointer()) {
        checkPragmaWord(*word, "value");
        text = *word;
    } else {
        throw std::invalid_argument("a PRAGMA value must be an integer or a plain word");
    }
    execute(QStringLiteral("PRAGMA ") + name + QStringLiteral(" = ") + text);
}

int SqlExecutor::userVersion()
{
    return int(pragma(QStringLiteral("user_version")).integer().value_or(0));
}

void SqlExecutor::setUserVersion(int version)
{
    setPragma(QStringLiteral("user_version"), version);
}

bool SqlExecutor::inTransaction() const
{
    return sqlite3_get_autocommit(connection().handle()) == 0;
}

SqliteDatabase &SqlExecutor::database() const
{
    return connection().owner();
}

// ---------------------------------------------------------------------------------------------
// SqlTransaction

SqlTransaction::SqlTransaction(SqliteConnection &connection)
    : m_connection(&connection)
{
    sqlite3 *db = connection.handle();
    int &depth = connection.depth();
    // A transaction begun by hand outside this binding counts as an outer one.
    if (depth == 0 && sqlite3_get_autocommit(db) == 0)
        throw SqlError(SQLITE_MISUSE, QStringLiteral("a transaction is already open on this connection"));
    const QString sql
        = depth == 0 ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("SAVEPOINT quorvel_sp%1").arg(depth);
    SqliteConnection::Use use(connection, sql);
    use.step();
    m_depth = ++depth;
}

SqlTransaction::~SqlTransaction()
{
    rollback();
}

SqliteConnection &SqlTransaction::connection() const
{
    if (m_finished)
        throw SqlError(SQLITE_MISUSE, QStringLiteral("the transaction has already ended"));
    // SQLite rolls a whole transaction back by itself after some errors (a full disk, an I/O
    // error). Statements run after that would each commit on their own, outside the
    // all-or-nothing the caller asked for, so the transaction refuses further work.
    if (m_connection->isOpen() && sqlite3_get_autocommit(m_connection->handle()) != 0)
        throw SqlError(SQLITE_ABORT, QStringLiteral("the transaction was already rolled back after an error"));
    return *m_connection;
}

void SqlTransaction::commit()
{
    SqliteConnection &c = connection();
    const QString sql
        = m_depth == 1 ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE quorvel_sp%1").arg(m_depth - 1);
    {
        SqliteConnection::Use use(c, sql);
        use.step();
    }
    m_finished = true;
    --c.depth();
}

void SqlTransaction::rollback() noexcept
{
    if (m_finished)
        return;
    m_finished = true;
    --m_connection->depth();
    if (!m_connection->isOpen())
        return;
    sqlite3 *db = m_connection->handle();
    // SQLite may already have rolled the whole transaction back itself (a full disk, an I/O
    // error); then there is nothing left to undo.
    if (sqlite3_get_autocommit(db) != 0)
        return;
    if (m_depth == 1) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        const QByteArray name = QByteArrayLiteral("quorvel_sp") + QByteArray::number(m_depth - 1);
        sqlite3_exec(
            db, QByteArray("ROLLBACK TO " + name + "; RELEASE " + name).constData(), nullptr, nullptr, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// SqliteDatabase

SqliteDatabase::SqliteDatabase(QString path, sqlite3 *handle)
    : m_path(std::move(path))
    , m_connection(std::make_unique<SqliteConnection>(*this, handle))
{
    m_connection->noteFile();
}

SqliteDatabase::~SqliteDatabase() = default;

SqliteConnection &SqliteDatabase::connection() const
{
    return *m_connection;
}

void SqliteDatabase::close()
{
    m_connection->close();
}

bool SqliteDatabase::isOpen() const
{
    return m_connection->isOpen();
}

bool SqliteDatabase::isReadOnly() const
{
    return sqlite3_db_readonly(m_connection->handle(), "main") == 1;
}

sqlite3 *SqliteDatabase::handleForTesting() const
{
    return m_connection->handle();
}

void SqliteDatabase::defineTextFunction(const QString &name, std::function<QByteArray(QByteArrayView)> compute)
{
    using Compute = std::function<QByteArray(QByteArrayView)>;
    const auto call = [](sqlite3_context *context, int, sqlite3_value **args) {
        if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(args[0]));
        const QByteArray answer
            = (*static_cast<Compute *>(sqlite3_user_data(context)))(QByteArrayView(text, sqlite3_value_bytes(args[0])));
        sqlite3_result_text(context, answer.constData(), int(answer.size()), SQLITE_TRANSIENT);
    };
    const auto release = [](void *data) { delete static_cast<Compute *>(data); };
    const QByteArray utf8 = name.toUtf8();
    const int code = sqlite3_create_function_v2(m_connection->handle(), utf8.constData(), 1,
        SQLITE_UTF8 | SQLITE_DETERMINISTIC, new Compute(std::move(compute)), call, nullptr, nullptr, release);
    if (code != SQLITE_OK)
        throw m_connection->lastError(QStringLiteral("function %1").arg(name), code);
}

void SqliteDatabase::setStatementHookForTesting(std::function<void(const QString &)> hook)
{
    m_connection->setHook(std::move(hook));
}

namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";

// Once per process, before SQLite's first use. Its tally of the memory it holds takes one lock
// for the whole process on every allocation, so reads on workers, each over a connection of its
// own, wait on each other for it; nothing here reads the tally.
void configureSqliteOnce()
{
    static const bool configured = [] {
        // Refused once SQLite has started: it then keeps its tally, and reads on workers are slow.
        const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        if (rc != SQLITE_OK)
            StartupDiagnostics::log(
                QStringLiteral("SQLite kept its memory tally (%1)").arg(QString::fromUtf8(sqlite3_errstr(rc))));
        return rc == SQLITE_OK;
    }();
    Q_UNUSED(configured);
}

sqlite3 *connect(const QString &path, bool readOnly)
{
    configureSqliteOnce();
    sqlite3 *handle = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
        | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message
            = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(handle);
        throw DatabaseOpenError(DatabaseOpenError::Reason::CannotOpen,
            QStringLiteral("The database file %1 cannot be opened: %2.").arg(path, message));
    }
    sqlite3_extended_result_codes(handle, 1);
    return handle;
}

// Refuses a file that is not empty and does not start like an SQLite database: SQLite would
// otherwise treat some short files as new, empty databases. Only its kind is asked of the file
// system; its first bytes are read through the connection's own descriptor, since opening and
// closing one of ours would drop this process's locks on a database other connections hold.
void refuseNonFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        throw DatabaseOpenError(DatabaseOpenError::Reason::CannotOpen,
            QStringLiteral("%1 is not a file, so it cannot be opened as a database.").arg(path));
    }
}

void checkLooksLikeDatabase(sqlite3 *handle, const QString &path)
{
    const char *name = sqlite3_db_filename(handle, "main");
    if (!name || !*name)
        return; // a database in memory has no file
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods) {
        throw DatabaseOpenError(
            DatabaseOpenError::Reason::CannotOpen, QStringLiteral("The database file %1 cannot be read.").arg(path));
    }
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
        throw DatabaseOpenError(
            DatabaseOpenError::Reason::CannotOpen, QStringLiteral("The database file %1 cannot be read.").arg(path));
    }
    if (size == 0)
        return;
    char head[16] = {};
    const int rc = file->pMethods->xRead(file, head, int(sizeof(head)), 0);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
        throw DatabaseOpenError(
            DatabaseOpenError::Reason::CannotOpen, QStringLiteral("The database file %1 cannot be read.").arg(path));
    }
    if (rc == SQLITE_IOERR_SHORT_READ || std::memcmp(head, kSqliteMagic, sizeof(kSqliteMagic)) != 0) {
        throw DatabaseOpenError(DatabaseOpenError::Reason::NotADatabase,
            QStringLiteral("The file %1 is not a database (or is damaged); it was left unchanged.").arg(path));
    }
}

DatabaseOpenError asOpenError(const SqlError &error, const QString &path)
{
    if (error.isCorrupt()) {
        return DatabaseOpenError(DatabaseOpenError::Reason::NotADatabase,
            QStringLiteral("The file %1 is not a database or is damaged (%2); it was left unchanged.")
                .arg(path, error.message()));
    }
    return DatabaseOpenError(DatabaseOpenError::Reason::CannotOpen,
        QStringLiteral("The database file %1 cannot be opened: %2.").arg(path, error.message()));
}

} // namespace

std::shared_ptr<SqliteDatabase> SqliteDatabase::openReadOnly(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        throw DatabaseOpenError(
            DatabaseOpenError::Reason::CannotOpen, QStringLiteral("The database file %1 does not exist.").arg(path));
    }
    refuseNonFile(path);
    std::shared_ptr<SqliteDatabase> db(new SqliteDatabase(path, connect(path, true)));
    try {
        checkLooksLikeDatabase(db->connection().handle(), path);
        db->userVersion(); // reads the header: a damaged file fails here
    } catch (const SqlError &e) {
        db->close();
        throw asOpenError(e, path);
    } catch (...) {
        db->close();
        throw;
    }
    return db;
}

std::shared_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path, const OpenOptions &options)
{
    refuseNonFile(path);
    std::shared_ptr<SqliteDatabase> db(new SqliteDatabase(path, connect(path, options.readOnly)));
    try {
        checkLooksLikeDatabase(db->connection().handle(), path);
        if (options.onConfigure)
            options.onConfigure(*db);

        int version = 0;
        try {
            version = db->userVersion();
        } catch (const SqlError &e) {
            throw asOpenError(e, path);
        }

        if (options.requireWritable) {
            const QString folder = QFileInfo(path).absolutePath();
            if (db->isReadOnly()) {
                throw DatabaseOpenError(DatabaseOpenError::Reason::ReadOnly,
                    QStringLiteral("The database file %1 is read-only, so changes cannot be saved.").arg(path));
            }
            if (!QFileInfo(folder).isWritable()) {
                throw DatabaseOpenError(DatabaseOpenError::Reason::ReadOnly,
                    QStringLiteral("The folder %1 is read-only, so the database in it cannot be changed.").arg(folder));
            }
        }

        if (options.version <= 0 || version == options.version)
            return db;

        if (version > options.version) {
            throw DatabaseOpenError(DatabaseOpenError::Reason::NewerVersion,
                QStringLiteral("The database file %1 was written by a newer version of the program "
                               "(schema version %2; this version knows up to %3). It was left "
                               "unchanged.")
                    .arg(path, QString::number(version), QString::number(options.version)),
                version);
        }

        auto hasTables = [&db, &path] {
            try {
                return db->queryValue(QStringLiteral("select count(*) from sqlite_master")).integer().value_or(0) > 0;
            } catch (const SqlError &e) {
                throw asOpenError(e, path);
            }
        };
        if (version == 0 && hasTables()) {
            throw DatabaseOpenError(DatabaseOpenError::Reason::UnversionedSchema,
                QStringLiteral("The file %1 holds tables but no schema version, so it is not one of "
                               "this program's databases. It was left unchanged.")
                    .arg(path));
        }

        if (version > 0) {
            if (options.checkBeforeUpgrade) {
                QStringList findings;
                try {
                    findings = db->quickCheck();
                } catch (const SqlError &e) {
                    findings = QStringList {e.message()};
                }
                if (findings != QStringList {QStringLiteral("ok")}) {
                    throw DatabaseOpenError(DatabaseOpenError::Reason::Damaged,
                        QStringLiteral("The database file %1 is damaged (%2), so it was not "
                                       "upgraded. It was left unchanged.")
                            .arg(path, findings.mid(0, 3).join(QStringLiteral("; "))),
                        version);
                }
            }
            if (options.beforeUpgrade)
                options.beforeUpgrade(*db, version);
        }

        db->transaction([&](SqlTransaction &txn) {
            // Read again inside the transaction: another process may have moved it meanwhile.
            const int current = txn.userVersion();
            if (current == options.version)
                return;
            if (current > options.version) {
                throw DatabaseOpenError(DatabaseOpenError::Reason::NewerVersion,
                    QStringLiteral("The database file %1 was upgraded by a newer version of the "
                                   "program meanwhile.")
                        .arg(path),
                    current);
            }
            if (current == 0) {
                if (options.onCreate)
                    options.onCreate(txn);
            } else if (options.onUpgrade) {
                options.onUpgrade(txn, current, options.version);
            }
            txn.setUserVersion(options.version);
        });
        return db;
    } catch (...) {
        db->close();
        throw;
    }
}

std::shared_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path)
{
    return open(path, OpenOptions());
}

QStringList SqliteDatabase::integrityCheck()
{
    return firstColumnTexts(query(QStringLiteral("PRAGMA integrity_check")));
}

QStringList SqliteDatabase::quickCheck()
{
    return firstColumnTexts(query(QStringLiteral("PRAGMA quick_check")));
}

std::vector<SqlRow> SqliteDatabase::foreignKeyCheck()
{
    return query(QStringLiteral("PRAGMA foreign_key_check"));
}

void SqliteDatabase::vacuumInto(const QString &targetPath)
{
    execute(QStringLiteral("VACUUM INTO ?"), {targetPath});
}

void SqliteDatabase::backupTo(const QString &targetPath)
{
    sqlite3 *source = m_connection->handle();
    sqlite3 *target = nullptr;
    const QByteArray encoded = QFile::encodeName(targetPath);
    int rc = sqlite3_open_v2(
        encoded.constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        const QString message
            = target ? QString::fromUtf8(sqlite3_errmsg(target)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(target);
        throw SqlError(rc, QStringLiteral("cannot create the copy %1: %2").arg(targetPath, message));
    }
    sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup) {
        const SqlError error(sqlite3_extended_errcode(target), QString::fromUtf8(sqlite3_errmsg(target)));
        sqlite3_close_v2(target);
        throw error;
    }
    rc = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        rc = finish;
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        const SqlError error(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(target);
        throw error;
    }
    rc = sqlite3_close_v2(target);
    if (rc != SQLITE_OK)
        throw SqlError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

} // namespace quorvel

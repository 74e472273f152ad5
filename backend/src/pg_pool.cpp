/*
 * Wraps libpq for the backend: server and connection failures become PgError, PgResult owns a
 * result, and PgConnection opens a connection by polling so that a timeout or a tripped PgStop can
 * end the attempt. Statements run under a Statement guard, so cancel() only sends a cancel request
 * while one is running. PgPool limits how many connections are out at once: blocked threads queue
 * in m_waiting, queued requests go into m_line, and handOn gives each freed place to threads first
 * and then to the line. handOn returns the requests' ready callbacks for the caller to run once
 * the pool lock is dropped. When the pool is full and a waiting network holds no place,
 * preemptForWaiting cancels one read of the network holding the most places. The lock order is the
 * pool's mutex before a request's.
 */
#include "pg_pool.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

namespace quorvel::backend {

// what() carries the diagnostic when one is given, else the message; the sqlstate, message, detail
// and hint are also kept apart.
PgError::PgError(
    std::string sqlstate, std::string message, std::string detail, std::string hint, std::string diagnostic)
    : std::runtime_error(diagnostic.empty() ? message : diagnostic)
    , m_sqlstate(std::move(sqlstate))
    , m_message(std::move(message))
    , m_detail(std::move(detail))
    , m_hint(std::move(hint))
{ }

PgError PgError::unreachable(const std::string &why, const std::string &diagnostic)
{
    // SQLSTATE 08006 is connection failure. For example, why "no connection could be made" with
    // diagnostic "timeout expired after 5 s" gives what() "no connection could be made: timeout
    // expired after 5 s".
    return PgError("08006", "the database is unavailable (" + why + ")", {}, {}, why + ": " + diagnostic);
}

void PgStop::trip()
{
    // The flag is set and the sockets are shut down under one lock, so a socket entered later is
    // refused by enter() rather than missed by this loop; a shutdown socket wakes a libpq call
    // blocked on it.
    std::lock_guard lock(m_mutex);
    m_tripped = true;
    for (const int socket : m_sockets)
        ::shutdown(socket, SHUT_RDWR);
}

bool PgStop::tripped() const
{
    std::lock_guard lock(m_mutex);
    return m_tripped;
}

// The check and the insert share the lock with trip(), so no socket is registered after the stop
// without being refused; false tells the caller that the stop already happened.
bool PgStop::enter(int socket)
{
    std::lock_guard lock(m_mutex);
    if (m_tripped)
        return false;
    m_sockets.insert(socket);
    return true;
}

void PgStop::leave(int socket)
{
    std::lock_guard lock(m_mutex);
    m_sockets.erase(socket);
}

PgResult::PgResult(pg_result *result)
    : m_result(result)
{ }

PgResult::PgResult(PgResult &&other) noexcept
    : m_result(other.m_result)
{
    other.m_result = nullptr;
}

// The result already held is cleared before the other's is taken; a self-move changes nothing.
PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        if (m_result)
            PQclear(m_result);
        m_result = other.m_result;
        other.m_result = nullptr;
    }
    return *this;
}

PgResult::~PgResult()
{
    if (m_result)
        PQclear(m_result);
}

int PgResult::rows() const
{
    return PQntuples(m_result);
}

int PgResult::columns() const
{
    return PQnfields(m_result);
}

std::string PgResult::columnName(int column) const
{
    const char *name = PQfname(m_result, column);
    return name ? std::string(name) : std::string();
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

// The view points into libpq's buffer and is valid only while this PgResult lives; its length
// comes from PQgetlength, so a binary value holding NUL bytes stays whole.
std::string_view PgResult::value(int row, int column) const
{
    return std::string_view(
        PQgetvalue(m_result, row, column), static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::optional<std::string> PgResult::optionalText(int row, int column) const
{
    if (isNull(row, column))
        return std::nullopt;
    return text(row, column);
}

long long PgResult::integer(int row, int column) const
{
    // std::stoll throws std::invalid_argument or std::out_of_range on text that is not an integer
    // in range.
    return std::stoll(text(row, column));
}

// Decodes PostgreSQL's binary int2, int4 or int8. For example, the bytes FF FE start as -1, then
// -1*256 + 254 = -2.
long long PgResult::binaryInteger(int row, int column) const
{
    const std::string_view bytes = value(row, column);
    if (bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 8)
        throw PgError("XX000", "an integer of " + std::to_string(bytes.size()) + " bytes");
    // Network order, two's complement: the high byte carries the sign.
    long long number = static_cast<signed char>(bytes.front());
    for (std::size_t i = 1; i < bytes.size(); ++i)
        number = number * 256 + static_cast<unsigned char>(bytes[i]);
    return number;
}

namespace {

// libpq's arguments for `params`, which they point into.
struct ParamArrays
{
    // These point into the strings of the params vector, which must outlive the call that uses
    // them.
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;

    explicit ParamArrays(const std::vector<PgParam> &params)
        : values(params.size())
        , lengths(params.size())
        , formats(params.size())
    {
        for (std::size_t i = 0; i < params.size(); ++i) {
            // libpq sends text parameters as C strings, so a NUL byte would silently cut the value
            // short; PostgreSQL refuses such text anyway, so it is refused here with the same error.
            if (params[i].value && !params[i].binary && params[i].value->find('\0') != std::string::npos)
                throw PgError("22021", "invalid byte sequence for encoding \"UTF8\": 0x00");
            // An absent value is sent as SQL NULL through a null pointer; its length is then
            // ignored.
            values[i] = params[i].value ? params[i].value->data() : nullptr;
            lengths[i] = params[i].value ? static_cast<int>(params[i].value->size()) : 0;
            // 1 is libpq's binary format, 0 its text format.
            formats[i] = params[i].binary ? 1 : 0;
        }
    }
};

std::string fieldOf(const PGresult *result, int field)
{
    // PQresultErrorField gives null for a null result or a field the server did not send, so both
    // become an empty string.
    const char *value = PQresultErrorField(result, field);
    return value ? std::string(value) : std::string();
}

std::string withoutTrailingSpace(std::string text)
{
    // libpq's error messages end in a newline, which would otherwise reach the log and the joined
    // messages.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// How long a slice of waiting for a connection lasts: a tripped stop is seen within one.
constexpr int kConnectSliceMs = 100;

} // namespace

PgConnection::PgConnection(const std::string &connInfo, const PgConnectOptions &options)
    : m_stop(options.stop)
    , m_connectTimeout(options.connectTimeout)
{
    // The connection string comes after the defaults and before what is imposed: its own
    // connect_timeout and application_name win over the defaults.
    const std::string timeout = std::to_string(std::max<long long>(2, options.connectTimeout.count()));
    // With expand_dbname set (the last argument of PQconnectStartParams), the "dbname" entry is
    // read as a whole connection string. The settings it holds override the entries before it, and
    // entries after it override it. A requested timeout of 0 or 1 second is sent as 2.
    std::vector<const char *> keywords {"connect_timeout", "dbname", "fallback_application_name"};
    std::vector<const char *> values {timeout.c_str(), connInfo.c_str(), "quorvel-backend"};
    if (!options.applicationName.empty()) {
        keywords.push_back("application_name");
        values.push_back(options.applicationName.c_str());
    }
    // libpq reads both arrays up to a null keyword.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectStartParams(keywords.data(), values.data(), 1);
    // The problem is read before PQfinish, since libpq's message belongs to the connection being
    // freed.
    if (!m_conn || !finishConnecting(false)) {
        const std::string problem = m_conn ? lastProblem() : std::string("out of memory");
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        throw PgError::unreachable("no connection could be made", problem);
    }
    // The cancel handle lets cancel() interrupt a statement from another thread.
    m_cancel = PQgetCancel(m_conn);
    // Notices (such as "already exists, skipping" from re-runnable schema files) are not errors.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
    // A throwing constructor runs no destructor, so this catch undoes finishConnecting's watch and
    // closes the connection itself.
    try {
        exec("set timezone to 'UTC'");
    } catch (...) {
        unwatch();
        PQfinish(m_conn);
        m_conn = nullptr;
        throw;
    }
}

// m_conn stays null: healthy() answers true, but every Statement on it throws, so the pool can run
// without a database.
std::unique_ptr<PgConnection> PgConnection::detached()
{
    std::unique_ptr<PgConnection> connection(new PgConnection());
    connection->m_detached = true;
    return connection;
}

// The watched duplicate is removed from the stop and closed before PQfinish.
PgConnection::~PgConnection()
{
    if (m_cancel)
        PQfreeCancel(m_cancel);
    unwatch();
    if (m_conn)
        PQfinish(m_conn);
}

// Drives PQconnectPoll, or PQresetPoll when resetting, to the end. On a false return, m_problem
// says why when libpq's own message does not; it is cleared first so lastProblem describes only
// this attempt.
bool PgConnection::finishConnecting(bool resetting)
{
    m_problem.clear();
    if (PQstatus(m_conn) == CONNECTION_BAD)
        return false;
    // libpq applies connect_timeout only to the connections it waits for itself: this loop applies
    // the connection's (the string's, else ours) to the whole attempt.
    std::chrono::seconds timeout = m_connectTimeout;
    // This is the timeout the connection actually uses, ours included, so it is normally at least
    // 2 seconds. A negative value counts as 0, which sets no limit here.
    if (PQconninfoOption *used = PQconninfo(m_conn)) {
        for (PQconninfoOption *option = used; option->keyword; ++option)
            if (std::string_view(option->keyword) == "connect_timeout" && option->val && *option->val)
                timeout = std::chrono::seconds(std::max(0, std::atoi(option->val)));
        PQconninfoFree(used);
    }
    const auto start = std::chrono::steady_clock::now();
    // libpq's polling protocol begins by waiting for the socket to become writable.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            return false;
        if (m_stop && m_stop->tripped()) {
            m_problem = "the service is stopping";
            return false;
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (timeout.count() > 0 && waited >= timeout) {
            m_problem = "timeout expired after " + std::to_string(timeout.count()) + " s";
            return false;
        }
        // For example, with a 5 s timeout and 4.9997 s waited, the 0.3 ms left truncates to 0 and
        // the +1 makes a 1 ms slice rather than a zero-length poll.
        int slice = kConnectSliceMs;
        if (timeout.count() > 0)
            slice = static_cast<int>(std::min<long long>(
                slice, std::chrono::duration_cast<std::chrono::milliseconds>(timeout - waited).count() + 1));
        pollfd ready {PQsocket(m_conn), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int outcome = ::poll(&ready, 1, slice);
        // An interrupted poll just goes round again; a poll that times out only rechecks the stop
        // and the timeout.
        if (outcome < 0 && errno != EINTR) {
            m_problem = "cannot wait for the connection";
            return false;
        }
        // libpq is polled only once the socket is ready for what it asked.
        if (outcome > 0)
            status = resetting ? PQresetPoll(m_conn) : PQconnectPoll(m_conn);
    }
    if (!m_stop)
        return true;
    // The stop shuts down a duplicate of the socket: libpq closes its own when a connection breaks,
    // and the number could by then be another file's.
    m_watched = ::fcntl(PQsocket(m_conn), F_DUPFD_CLOEXEC, 0);
    if (m_watched < 0) {
        m_problem = "cannot watch the connection";
        return false;
    }
    // Tripped since the loop's last check: the duplicate is closed and the attempt fails, so no
    // connection escapes the stop.
    if (!m_stop->enter(m_watched)) {
        ::close(m_watched);
        m_watched = -1;
        m_problem = "the service is stopping";
        return false;
    }
    return true;
}

void PgConnection::unwatch()
{
    // m_watched is only set when m_stop exists, so m_stop is not null below.
    if (m_watched < 0)
        return;
    m_stop->leave(m_watched);
    ::close(m_watched);
    m_watched = -1;
}

std::string PgConnection::lastProblem() const
{
    // For example, m_problem "the service is stopping" with libpq's "server closed the connection"
    // gives "the service is stopping; server closed the connection".
    const std::string libpq = m_conn ? withoutTrailingSpace(PQerrorMessage(m_conn)) : std::string();
    if (m_problem.empty())
        return libpq;
    return libpq.empty() ? m_problem : m_problem + "; " + libpq;
}

// Takes ownership of `result`, which may be null, and always throws. The error is built before
// PQclear, because the fields are read from the result.
void PgConnection::throwResultError(pg_result *result)
{
    std::string sqlstate = fieldOf(result, PG_DIAG_SQLSTATE);
    std::string message = fieldOf(result, PG_DIAG_MESSAGE_PRIMARY);
    // No SQLSTATE and a connection no longer OK means libpq found the link broken, not the server
    // refusing the statement.
    const bool lost = sqlstate.empty() && PQstatus(m_conn) != CONNECTION_OK;
    if (message.empty())
        message = withoutTrailingSpace(PQerrorMessage(m_conn));
    if (sqlstate.empty())
        sqlstate = "XX000";
    // A connection libpq found broken is told apart from the server's own errors: its text is
    // libpq's, for the log.
    PgError error = lost ? PgError::unreachable(
                        m_stop && m_stop->tripped() ? "the service is stopping" : "the connection was lost", message)
                         : PgError(std::move(sqlstate), std::move(message), fieldOf(result, PG_DIAG_MESSAGE_DETAIL),
                             fieldOf(result, PG_DIAG_MESSAGE_HINT));
    if (result)
        PQclear(result);
    throw error;
}

// Under m_cancelMutex: a cancelled connection refuses new statements with 57014, and m_executing
// tells cancel() that a statement is running to interrupt.
PgConnection::Statement::Statement(PgConnection &connection)
    : m_connection(connection)
{
    std::lock_guard lock(connection.m_cancelMutex);
    if (connection.m_cancelled)
        throw PgError("57014", "canceling statement: the client has gone");
    if (connection.m_detached)
        throw PgError::unreachable("no connection", "a detached connection runs no statement");
    connection.m_executing = true;
}

PgConnection::Statement::~Statement()
{
    {
        std::lock_guard lock(m_connection.m_cancelMutex);
        // Cleared under the lock, so cancel() sees it false once it relocks and reports the
        // statement as ended.
        m_connection.m_executing = false;
    }
    m_connection.m_statementEnded.notify_all();
}

PgResult PgConnection::exec(std::string_view sql, const std::vector<PgParam> &params)
{
    // Declared first, so it is destroyed last: m_executing stays true until the result has been
    // built or the error thrown.
    const Statement statement(*this);
    const ParamArrays arrays(params);
    const std::string text(sql);
    PGresult *result = PQexecParams(m_conn, text.c_str(), static_cast<int>(params.size()), nullptr,
        arrays.values.data(), arrays.lengths.data(), arrays.formats.data(), 0);
    // A null result (out of memory) is handled like a fatal error.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throwResultError(result);
    return PgResult(result);
}

void PgConnection::stream(std::string_view sql, const std::vector<PgParam> &params,
    const std::function<void(const PgResult &result, int row)> &row)
{
    const Statement statement(*this);
    const ParamArrays arrays(params);
    const std::string text(sql);
    // The last argument asks for binary results, which binaryInteger decodes.
    if (!PQsendQueryParams(m_conn, text.c_str(), static_cast<int>(params.size()), nullptr, arrays.values.data(),
            arrays.lengths.data(), arrays.formats.data(), 1))
        throwResultError(nullptr);
    // Should single-row mode be refused, the rows come in one result: slower to arrive, not wrong.
    PQsetSingleRowMode(m_conn);
    std::exception_ptr failure;
    PGresult *error = nullptr;
    // Every result is read, up to the end of the statement, whatever happened on the way.
    while (PGresult *result = PQgetResult(m_conn)) {
        const ExecStatusType status = PQresultStatus(result);
        // Only the first error result is kept for the throw; later ones are cleared here.
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
            if (error)
                PQclear(result);
            else
                error = result;
            continue;
        }
        // Owning the result here clears it at the end of each pass, including the passes that skip
        // it.
        const PgResult rows(result);
        // After a failure, the remaining rows are read and dropped without calling back.
        if (failure || error)
            continue;
        try {
            for (int i = 0; i < rows.rows(); ++i)
                row(rows, i);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The callback's own exception wins over a server error that came after it.
    if (failure) {
        if (error)
            PQclear(error);
        std::rethrow_exception(failure);
    }
    if (error)
        throwResultError(error);
}

void PgConnection::execScript(const std::string &sql)
{
    const Statement statement(*this);
    // With no parameters, PQexec runs several semicolon-separated statements; it returns only the
    // last command's result, so that is the status checked.
    PGresult *result = PQexec(m_conn, sql.c_str());
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throwResultError(result);
    PQclear(result);
}

bool PgConnection::healthy() const
{
    return m_detached || (m_conn && PQstatus(m_conn) == CONNECTION_OK);
}

bool PgConnection::inTransaction() const
{
    // Any state but idle counts, including active, failed and unknown, so release rolls back in
    // every such case.
    return m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

void PgConnection::reset()
{
    // The reset closes libpq's socket, so the watch of its duplicate ends first. The cancel handle
    // is dropped because the new backend has a new cancel key.
    unwatch();
    if (m_cancel) {
        PQfreeCancel(m_cancel);
        m_cancel = nullptr;
    }
    // If the reset fails, m_cancel stays null and healthy() stays false; the pool's ready() then
    // throws lastProblem().
    if (PQresetStart(m_conn) == 1 && finishConnecting(true)) {
        m_cancel = PQgetCancel(m_conn);
        exec("set timezone to 'UTC'");
    }
}

// Marks the connection cancelled even when nothing runs, so its next statement fails with 57014
// until clearCancel. The lock is released around PQcancel, which does network I/O, so that a
// Statement ending meanwhile can clear m_executing. The return value tells whether a statement was
// still marked as running after the request was sent.
bool PgConnection::cancel()
{
    std::unique_lock lock(m_cancelMutex);
    m_cancelled = true;
    if (!m_executing || !m_cancel)
        return false;
    lock.unlock();
    char problem[256];
    PQcancel(m_cancel, problem, sizeof problem);
    lock.lock();
    return m_executing;
}

void PgConnection::clearCancel()
{
    std::lock_guard lock(m_cancelMutex);
    m_cancelled = false;
}

namespace {

// The request of the work running on this thread, set by Scope, read by acquire().
thread_local PgRequest *t_request = nullptr;

PgError gone()
{
    return PgError("57014", "canceling statement: the client has gone");
}

} // namespace

PgRequest::~PgRequest()
{
    leaveLine();
}

// m_pool is read under the request's lock but giveBack runs after it is dropped, because giveBack
// takes the pool's mutex and then this one; holding it would reverse the lock order.
void PgRequest::leaveLine()
{
    std::unique_lock lock(m_mutex);
    PgPool *pool = m_pool;
    lock.unlock();
    if (pool)
        pool->giveBack(*this);
}

void PgRequest::markAbandoned()
{
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
}

// Marked first, so a later acquire, wait or Lease for this request throws 57014 rather than taking
// a place.
void PgRequest::abandon()
{
    markAbandoned();
    leaveLine();
}

bool PgRequest::cancelRunning()
{
    std::lock_guard lock(m_mutex);
    // The lease clears m_running under this lock before its connection goes back: the cancel never
    // reaches another request's statement.
    return m_running && m_running->cancel();
}

void PgRequest::setPreemptible()
{
    std::lock_guard lock(m_mutex);
    // Once cut kMostCuts times, a request's reads are never marked preemptible again.
    m_preemptible = m_preemptions < kMostCuts;
}

bool PgRequest::preempted() const
{
    std::lock_guard lock(m_mutex);
    return m_preempted;
}

bool PgRequest::preemptedForGood() const
{
    std::lock_guard lock(m_mutex);
    return m_preempted && m_preemptions >= kMostCuts;
}

int PgRequest::preemptions() const
{
    std::lock_guard lock(m_mutex);
    return m_preemptions;
}

bool PgRequest::holdsPlace() const
{
    std::lock_guard lock(m_mutex);
    // In a pool with a place handed to it; inLine below is in a pool and still queued.
    return m_pool && m_handed;
}

bool PgRequest::inLine() const
{
    std::lock_guard lock(m_mutex);
    return m_pool && !m_handed;
}

bool PgRequest::abandoned() const
{
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

// The previous request is saved and restored on exit, so scopes nest on one thread.
PgRequest::Scope::Scope(PgRequest *request)
    : m_previous(t_request)
{
    t_request = request;
}

PgRequest::Scope::~Scope()
{
    t_request = m_previous;
}

PgRequest *PgRequest::current()
{
    return t_request;
}

PgPool::Lease::Lease(PgPool &pool, std::unique_ptr<PgConnection> connection, PgRequest *request, Turns turns)
    : m_pool(&pool)
    , m_connection(std::move(connection))
    , m_request(request)
    , m_turns(std::move(turns))
{
    // Only a preemptible request goes into m_leased, so a null request there marks a read that may
    // not be cut.
    PgRequest *preemptible = nullptr;
    int cuts = 0;
    if (m_request) {
        std::lock_guard lock(m_request->m_mutex);
        if (m_request->m_preemptible)
            preemptible = m_request;
        cuts = m_request->m_preemptions;
    }
    {
        std::lock_guard lock(m_pool->m_mutex);
        m_pool->m_leased[m_connection.get()] = {m_turns, preemptible, std::chrono::steady_clock::now(), cuts};
    }
    if (!m_request)
        return;
    bool abandoned = false;
    {
        std::lock_guard lock(m_request->m_mutex);
        abandoned = m_request->m_abandoned;
        // A second lease at once is not watched: one statement of a request at a time is what its
        // client's leaving cancels.
        if (!abandoned && !m_request->m_running)
            m_request->m_running = m_connection.get();
        else
            m_request = nullptr;
    }
    // The connection is given back before the throw, since no Lease destructor will run for it;
    // release also erases the entry just added.
    if (abandoned) {
        m_pool->release(std::move(m_connection), m_turns);
        throw gone();
    }
}

// The moved-from lease keeps no request and no connection, so its destructor neither clears
// m_running nor releases anything.
PgPool::Lease::Lease(Lease &&other) noexcept
    : m_pool(other.m_pool)
    , m_connection(std::move(other.m_connection))
    , m_request(std::exchange(other.m_request, nullptr))
    , m_turns(std::move(other.m_turns))
{ }

PgPool::Lease::~Lease()
{
    // m_running is cleared under the request's lock before release, so cancelRunning cannot reach
    // the connection once it is back in the pool.
    if (m_request) {
        std::lock_guard lock(m_request->m_mutex);
        m_request->m_running = nullptr;
    }
    if (m_connection)
        m_pool->release(std::move(m_connection), m_turns);
}

PgPool::PgPool(std::string connInfo, std::size_t size, PgConnectOptions options)
    : m_connInfo(std::move(connInfo))
    , m_options(std::move(options))
    , m_size(size == 0 ? 1 : size)
{
    if (!m_options.stop)
        m_options.stop = std::make_shared<PgStop>();
}

PgPool::~PgPool() = default;

// Each leased connection is cancelled, which also marks it cancelled; release keeps that mark
// while m_cancelling is set, so no statement starts on it again.
void PgPool::cancelStatements()
{
    m_cancelling = true;
    std::lock_guard lock(m_mutex);
    for (const auto &[connection, leased] : m_leased)
        connection->cancel();
    m_available.notify_all();
}

bool PgPool::leased()
{
    std::lock_guard lock(m_mutex);
    return !m_leased.empty();
}

std::size_t PgPool::outstanding()
{
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

// Returns one clause per broken invariant, or an empty string when all hold: places never exceed
// the size, nothing waits beside a free place, and cuts stay within kMostCuts and fall in the
// order preemptForWaiting picks.
std::string PgPool::check()
{
    std::lock_guard lock(m_mutex);
    std::string fault;
    if (m_outstanding > m_size)
        fault += std::to_string(m_outstanding) + " places out of " + std::to_string(m_size) + "; ";
    if (m_outstanding < m_size && !m_waiting.empty())
        fault += "a thread waits beside a free place; ";
    if (m_outstanding < m_size
        && m_line.anyEligible([this](std::size_t holding) { return !atTheLast() || holding == 0; }))
        fault += "a place is free while a request that may take it waits; ";
    if (m_idle.size() + m_outstanding > m_size)
        fault += "more connections than places; ";
    for (const auto &[connection, leased] : m_leased) {
        if (!leased.request)
            continue;
        {
            std::lock_guard requestLock(leased.request->m_mutex);
            if (leased.request->m_preemptions > PgRequest::kMostCuts)
                fault += "a read was cut short " + std::to_string(leased.request->m_preemptions) + " times; ";
        }
        if (leased.cuts >= PgRequest::kMostCuts)
            fault += "a read cut short " + std::to_string(leased.cuts) + " times may be cut short again; ";
        if (!leased.preempted)
            continue;
        // Of its network's reads leased when it was cut, none was cut fewer times, nor as few and newer.
        for (const auto &[other, read] : m_leased)
            if (read.request && !read.preempted && read.turns.network == leased.turns.network
                && read.since <= leased.cutAt
                && (read.cuts < leased.cuts || (read.cuts == leased.cuts && read.since > leased.since)))
                fault += "a read was cut short before one of its network cut fewer times or as few and newer; ";
    }
    return fault;
}

// Tripping shuts down the watched sockets; the notify wakes threads in acquire, whose wait
// predicate then sees the stop.
void PgPool::interrupt()
{
    m_options.stop->trip();
    std::lock_guard lock(m_mutex);
    m_available.notify_all();
}

PgPool::Lease PgPool::acquire(std::chrono::milliseconds timeout)
{
    PgRequest *request = t_request;
    std::unique_ptr<PgConnection> connection;
    bool placed = false;
    Turns turns;
    if (request) {
        std::lock_guard requestLock(request->m_mutex);
        if (request->m_abandoned)
            throw gone();
        turns = request->m_turns;
        // This place was already counted in m_outstanding and in the turns by wait().
        if (request->m_pool == this && request->m_handed) {
            // The place wait() handed it: its own, taken now.
            connection = std::move(request->m_connection);
            request->m_pool = nullptr;
            request->m_handed = false;
            placed = true;
        }
    }
    if (m_cancelling) {
        // A place handed by wait() is passed on to the next waiter rather than lost.
        if (placed) {
            std::vector<std::function<void()>> calls;
            {
                std::lock_guard lock(m_mutex);
                m_line.done(turns);
                calls = handOn(std::move(connection));
            }
            for (auto &call : calls)
                call();
        }
        throw PgError::unreachable("the service is stopping", "no connection is given out once the pool is stopped");
    }
    if (!placed) {
        std::unique_lock lock(m_mutex);
        const PgStop &stop = *m_options.stop;
        if (stop.tripped())
            throw PgError::unreachable(
                "the service is stopping", "no connection is given out once the pool is stopped");
        // Takes directly only when no thread queued earlier, so blocked threads are served in
        // order.
        if (m_outstanding < m_size && m_waiting.empty()) {
            connection = take();
        } else {
            Waiter waiter;
            const auto place = m_waiting.insert(m_waiting.end(), &waiter);
            // wait_for returns the predicate's value: true without a handed place means the stop
            // tripped.
            const bool ended = m_available.wait_for(lock, timeout, [&] { return waiter.handed || stop.tripped(); });
            if (!waiter.handed) {
                // handOn sets handed and unlinks the waiter under this same mutex, so an unhanded
                // waiter is still in m_waiting here.
                m_waiting.erase(place);
                if (ended)
                    throw PgError::unreachable(
                        "the service is stopping", "no connection is given out once the pool is stopped");
                throw PgError("53300", "timed out waiting for a database connection");
            }
            connection = std::move(waiter.connection);
        }
        // What a request holds counts in its network's and account's turns, however it took it.
        if (!turns.network.empty())
            m_line.served(turns);
    }
    // Opening or resetting the connection in ready() runs outside the pool's lock.
    return Lease(*this, ready(std::move(connection), turns), request, turns);
}

std::unique_ptr<PgConnection> PgPool::ready(std::unique_ptr<PgConnection> connection, const Turns &turns)
{
    try {
        // A place taken with no idle connection gets a new one here.
        if (!connection)
            connection
                = m_options.detached ? PgConnection::detached() : std::make_unique<PgConnection>(m_connInfo, m_options);
        else if (!connection->healthy())
            connection->reset();
        if (!connection->healthy())
            throw PgError::unreachable("no connection could be made", connection->lastProblem());
    } catch (...) {
        // The place counted for this caller is handed on with no connection, so a failed connect
        // does not shrink the pool.
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard relock(m_mutex);
            if (!turns.network.empty())
                m_line.done(turns);
            calls = handOn(nullptr);
        }
        for (auto &call : calls)
            call();
        throw;
    }
    return connection;
}

// Returns true when a place is handed at once. Otherwise the request is queued in m_line and
// `ready` is called, outside the pool's lock, once handOn gives it a place; acquire() then takes
// that place.
bool PgPool::wait(PgRequest &request, const Turns &turns, std::function<void()> ready)
{
    std::lock_guard lock(m_mutex);
    std::lock_guard requestLock(request.m_mutex);
    if (request.m_abandoned)
        throw gone();
    if (m_options.stop->tripped())
        throw PgError::unreachable("the service is stopping", "no connection is given out once the pool is stopped");
    if (request.m_preempted && request.m_preemptions >= PgRequest::kMostCuts)
        throw PgError::unreachable(
            "the service is busy with other clients' requests", "a read cut short for its last time waits no more");
    // Cut short before, it waits again as a new request of its network would; what it runs next
    // was not cut short.
    request.m_preempted = false;
    // Calling again while queued or handed does not queue twice; it reports whether the place has
    // come.
    if (request.m_pool == this)
        return request.m_handed;
    request.m_pool = this;
    // Its turns and what it holds are counted under one name, given back as they were taken.
    request.m_turns = turns;
    if (request.m_turns.network.empty())
        request.m_turns.network = kNoClient;
    if (request.m_turns.account.empty())
        request.m_turns.account = request.m_turns.network;
    // At the pool's last free place, only a network holding no place may take it directly.
    if (m_outstanding < m_size && m_waiting.empty() && (!atTheLast() || m_line.holding(request.m_turns.network) == 0)) {
        m_line.served(request.m_turns);
        request.m_connection = take();
        request.m_handed = true;
        return true;
    }
    request.m_ready = std::move(ready);
    request.m_ticket = m_line.push(request.m_turns, &request);
    preemptForWaiting();
    return false;
}

// The returned callbacks run after the lock is dropped, since they may call back into the pool.
void PgPool::giveBack(PgRequest &request)
{
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mutex);
        calls = withdraw(request);
    }
    for (auto &call : calls)
        call();
}

std::vector<std::function<void()>> PgPool::withdraw(PgRequest &request)
{
    std::unique_ptr<PgConnection> connection;
    {
        std::lock_guard requestLock(request.m_mutex);
        // Neither queued nor handed in this pool: there is nothing to give back.
        if (request.m_pool != this)
            return {};
        request.m_pool = nullptr;
        request.m_ready = nullptr;
        // Still queued: leaving the line frees no place.
        if (!request.m_handed) {
            m_line.leave(request.m_ticket);
            return {};
        }
        request.m_handed = false;
        connection = std::move(request.m_connection);
        m_line.done(request.m_turns);
    }
    return handOn(std::move(connection));
}

std::size_t PgPool::waiting()
{
    std::lock_guard lock(m_mutex);
    // Counts blocked threads and queued requests together.
    return m_waiting.size() + m_line.size();
}

void PgPool::release(std::unique_ptr<PgConnection> connection, const Turns &turns)
{
    {
        std::lock_guard lock(m_mutex);
        // Erased first, so cancelStatements and preemptForWaiting no longer pick this connection.
        m_leased.erase(connection.get());
    }
    // The request it was cancelled for is done with it (unless the pool's statements are being
    // cancelled: none starts on it again).
    if (!m_cancelling)
        connection->clearCancel();
    // The rollback is network I/O and runs outside the lock; a connection that cannot roll back is
    // dropped.
    if (connection->healthy() && connection->inTransaction()) {
        try {
            connection->exec("rollback");
        } catch (const std::exception &) {
            connection.reset();
        }
    }
    if (connection && !connection->healthy())
        connection.reset();
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mutex);
        if (!turns.network.empty())
            m_line.done(turns);
        // A dropped connection still gives its place back; the next holder gets a new connection
        // from ready().
        calls = handOn(std::move(connection));
    }
    for (auto &call : calls)
        call();
}

// Counts the place even when no idle connection is left; the null return is opened later by
// ready().
std::unique_ptr<PgConnection> PgPool::take()
{
    std::unique_ptr<PgConnection> connection;
    if (!m_idle.empty()) {
        connection = std::move(m_idle.back());
        m_idle.pop_back();
    }
    ++m_outstanding;
    return connection;
}

bool PgPool::atTheLast() const
{
    // A pool of one has no last connection to keep: it would stand idle.
    return m_size > 1 && m_outstanding + 1 == m_size;
}

void PgPool::preemptForWaiting()
{
    // Preemption happens only when every place is out, the pool is not stopping, and a queued
    // network holds nothing.
    if (m_outstanding < m_size || m_cancelling)
        return;
    if (!m_line.anyEligible([](std::size_t holding) { return holding == 0; }))
        return;
    // One at a time: the place of one cut short goes to the first waiting.
    std::map<std::string, std::size_t> holdings;
    for (const auto &[connection, leased] : m_leased) {
        // Only one cut is outstanding at a time: while a read cut short has not ended, nothing
        // more is cut.
        if (leased.preempted)
            return;
        if (leased.request)
            holdings.emplace(leased.turns.network, m_line.holding(leased.turns.network));
    }
    const auto richest = std::max_element(
        holdings.begin(), holdings.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    // A network must hold at least 2 places to be cut, so its last read is never taken. For
    // example, if A holds 3 and B holds 1, a read of A is cut.
    if (richest == holdings.end() || richest->second < 2)
        return;
    // Cut fewest times first, so that cuts spread over the network's reads rather than fall again
    // on the one that just started again; the newest among those, which loses least.
    std::pair<PgConnection *const, Leased> *cut = nullptr;
    for (auto &entry : m_leased) {
        const Leased &read = entry.second;
        if (read.request && read.turns.network == richest->first
            && (!cut || read.cuts < cut->second.cuts
                || (read.cuts == cut->second.cuts && read.since > cut->second.since)))
            cut = &entry;
    }
    // `cut` is not null here, since the richest network came from a preemptible lease of that
    // network.
    cut->second.preempted = true;
    cut->second.cutAt = std::chrono::steady_clock::now();
    {
        std::lock_guard requestLock(cut->second.request->m_mutex);
        cut->second.request->m_preempted = true;
        ++cut->second.request->m_preemptions;
        cut->second.request->m_preemptible = false;
    }
    // The read's statement fails with 57014; its request then sees preempted() and may wait again.
    cut->first->cancel();
}

std::optional<PgRequest *> PgPool::nextInLine()
{
    // At the last place, only a request whose network holds nothing is taken from the line.
    if (!atTheLast())
        return m_line.pop();
    return m_line.pop([](std::size_t holding) { return holding == 0; });
}

// Runs under the pool's mutex. Each take() raises m_outstanding, so the loop ends when the pool is
// full or no one may take a place. The callbacks it returns must run after the lock is dropped.
std::vector<std::function<void()>> PgPool::handOn(std::unique_ptr<PgConnection> connection, bool givenBack)
{
    if (givenBack)
        --m_outstanding;
    if (connection)
        m_idle.push_back(std::move(connection));
    std::vector<std::function<void()>> calls;
    bool woke = false;
    while (m_outstanding < m_size) {
        if (!m_waiting.empty()) {
            Waiter *waiter = m_waiting.front();
            m_waiting.pop_front();
            waiter->connection = take();
            waiter->handed = true;
            woke = true;
            continue;
        }
        const std::optional<PgRequest *> next = nextInLine();
        if (!next)
            break;
        PgRequest &request = **next;
        std::lock_guard requestLock(request.m_mutex);
        request.m_connection = take();
        request.m_handed = true;
        if (request.m_ready)
            calls.push_back(std::exchange(request.m_ready, nullptr));
    }
    if (woke)
        m_available.notify_all();
    // Requests still queued may justify cutting a read short.
    if (!m_line.empty())
        preemptForWaiting();
    return calls;
}

PgTransaction::PgTransaction(PgConnection &connection, bool readOnly)
    : m_connection(connection)
{
    // A failed begin throws from the constructor, so the destructor's rollback never runs for it.
    m_connection.exec(readOnly ? "begin read only" : "begin");
}

PgTransaction::~PgTransaction()
{
    if (m_open) {
        try {
            rollback();
        } catch (const std::exception &) {
            // the pool drops a connection it cannot roll back
        }
    }
}

void PgTransaction::commit()
{
    // Cleared before the commit, so a failed commit gets no rollback from the destructor; release
    // rolls back a connection left in a transaction.
    m_open = false;
    m_connection.exec("commit");
}

void PgTransaction::rollback()
{
    m_open = false;
    // An unhealthy connection is not rolled back here; release drops it.
    if (m_connection.healthy())
        m_connection.exec("rollback");
}

} // namespace quorvel::backend

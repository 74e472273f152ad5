#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct pg_conn;
struct pg_result;

namespace quorvel::backend {

// An error reported by PostgreSQL (or by libpq when the connection fails: sqlstate "08006").
class PgError : public std::runtime_error
{
public:
    // `diagnostic`: what only the service's log may say (libpq's text of a failed connection names
    // the database's host and port); what() is it when given, else the message.
    PgError(std::string sqlstate, std::string message, std::string detail = {}, std::string hint = {},
        std::string diagnostic = {});
    // The database could not be reached, or the connection to it was lost or cut off: the message
    // says it is unavailable and why, what() says all libpq said.
    static PgError unreachable(const std::string &why, const std::string &diagnostic);

    const std::string &sqlstate() const { return m_sqlstate; }
    // What a client may be told.
    const std::string &message() const { return m_message; }
    const std::string &detail() const { return m_detail; }
    const std::string &hint() const { return m_hint; }
    // The database could not be reached, or could not take the statement now (a broken or refused
    // connection, no free connection in time, a shutdown, the statement limit): worth a retry,
    // and never the client's fault.
    bool unavailable() const
    {
        return m_sqlstate.rfind("08", 0) == 0 || m_sqlstate == "53300" || m_sqlstate == "57P01" || m_sqlstate == "57P02"
            || m_sqlstate == "57P03" || m_sqlstate == "57014";
    }

private:
    std::string m_sqlstate;
    std::string m_message;
    std::string m_detail;
    std::string m_hint;
};

// One statement parameter: text by default, or raw bytes for bytea columns. Always bound, never
// pasted into the SQL text.
struct PgParam
{
    std::optional<std::string> value;
    bool binary = false;

    PgParam() = default;
    PgParam(std::nullopt_t) { }
    PgParam(std::string text)
        : value(std::move(text))
    { }
    PgParam(const char *text)
        : value(std::string(text))
    { }
    static PgParam bytes(std::string data)
    {
        PgParam p(std::move(data));
        p.binary = true;
        return p;
    }
};

class PgResult
{
public:
    explicit PgResult(pg_result *result);
    PgResult(PgResult &&other) noexcept;
    PgResult &operator=(PgResult &&other) noexcept;
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;
    ~PgResult();

    int rows() const;
    int columns() const;
    std::string columnName(int column) const;
    bool isNull(int row, int column) const;
    std::string_view value(int row, int column) const;
    std::string text(int row, int column) const { return std::string(value(row, column)); }
    std::optional<std::string> optionalText(int row, int column) const;
    bool boolean(int row, int column) const { return value(row, column) == "t"; }
    long long integer(int row, int column) const;
    // An integer of a result in binary form (smallint, integer or bigint).
    long long binaryInteger(int row, int column) const;

private:
    pg_result *m_result;
};

// Cuts off, from any thread, what the connections made with it wait for: a connection being made, a
// statement's answer, a free connection of a pool. A database that answers nothing (a stopped
// server, a host gone from the network) would otherwise hold them for good: a statement's time limit
// is the server's to keep. Once tripped it stays so, and each of them fails at once with PgError
// 08006. The message service's requests are cut off the same way.
class PgStop
{
public:
    PgStop() = default;
    PgStop(const PgStop &) = delete;
    PgStop &operator=(const PgStop &) = delete;

    // Shuts down the socket of every connection made with it (the statement waiting on one fails;
    // the server rolls its transaction back) and refuses new connections.
    void trip();
    bool tripped() const;

    // Watches `socket` until leave(): trip() shuts it down. The caller keeps it open until then (a
    // duplicate of the socket it uses, so that a descriptor closed and reused meanwhile is never
    // shut down). False, watching nothing, once tripped.
    bool enter(int socket);
    void leave(int socket);

private:
    mutable std::mutex m_mutex;
    bool m_tripped = false;
    std::set<int> m_sockets;
};

struct PgConnectOptions
{
    // The name pg_stat_activity shows for the connection, whatever the connection string says;
    // empty: the string's, else "quorvel-backend".
    std::string applicationName;
    // How long making the connection may take, unless the connection string sets connect_timeout.
    std::chrono::seconds connectTimeout {10};
    // Cuts the connection off from another thread; none: never.
    std::shared_ptr<PgStop> stop;
};

class PgConnection
{
public:
    explicit PgConnection(const std::string &connInfo, const PgConnectOptions &options = {});
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;
    ~PgConnection();

    // A text parameter holding a NUL byte is refused (PgError 22021) before anything is sent.
    PgResult exec(std::string_view sql, const std::vector<PgParam> &params = {});
    // Runs a statement whose rows come in binary form and are handed to `row` one at a time, as they
    // arrive: libpq holds one row at once, never the whole result, so a large answer sent in rows
    // of a few kilobytes costs its rows here, not its size. When `row` throws, the rows still to
    // come are read and dropped before the exception goes on, so that the connection can roll back.
    void stream(std::string_view sql, const std::vector<PgParam> &params,
        const std::function<void(const PgResult &result, int row)> &row);
    // Several statements in one text, without parameters: schema files only.
    void execScript(const std::string &sql);

    bool healthy() const;
    bool inTransaction() const;
    // Connects again; healthy() tells whether it could, lastProblem() why not.
    void reset();
    // Why the connection could not be made (libpq's words, for the log).
    std::string lastProblem() const;

private:
    [[noreturn]] void throwResultError(pg_result *result);
    // Drives a connection started with PQconnectStartParams or PQresetStart to its end, within the
    // connection's timeout and until the stop is tripped; on success the socket is watched by the
    // stop. False, with m_problem saying why, when it failed.
    bool finishConnecting(bool resetting);
    void unwatch();

    pg_conn *m_conn = nullptr;
    std::shared_ptr<PgStop> m_stop;
    std::chrono::seconds m_connectTimeout {10};
    int m_watched = -1; // a duplicate of the connection's socket, for the stop to shut down
    std::string m_problem;
};

// A fixed-size pool; a connection is opened on first use and reopened after it breaks. The last free
// connection is kept for a client that holds none, and a connection given back goes to the waiting
// client that holds the fewest, the longest waiting first among equals: however many requests of
// other labs wait for the pool, a lab's request waits at most for one of them to end. In a pool of
// four or more, the last free connection is kept, further, for a client whose last connection was
// given back quickly (within quickHold; the service's own work always is): clients that hold
// connections for long, or have never held one, cannot take every connection between them, so a lab
// at work whose requests are quick does not wait for their long statements to end.
class PgPool
{
public:
    class Lease
    {
    public:
        Lease(PgPool &pool, std::unique_ptr<PgConnection> connection, std::string client);
        Lease(Lease &&) = default;
        Lease(const Lease &) = delete;
        ~Lease();

        PgConnection &operator*() { return *m_connection; }
        PgConnection *operator->() { return m_connection.get(); }

    private:
        PgPool *m_pool;
        std::unique_ptr<PgConnection> m_connection;
        std::string m_client;
        std::chrono::steady_clock::time_point m_since = std::chrono::steady_clock::now();
    };

    // How long a client may hold a connection and still count as quick.
    static constexpr std::chrono::milliseconds kQuickHold {250};
    // The quick clients remembered at most.
    static constexpr std::size_t kQuickClientsKept = 100000;

    PgPool(std::string connInfo, std::size_t size, PgConnectOptions options = {},
        std::chrono::milliseconds quickHold = kQuickHold);
    ~PgPool();

    // A connection for `client` (an account; empty: the service itself). Throws PgError "08006" when
    // no connection can be made (or the pool is stopped), "53300" after the wait times out.
    Lease acquire(std::chrono::milliseconds timeout = std::chrono::seconds(10), const std::string &client = {});
    // Requests waiting for a connection now.
    std::size_t waiting();
    // From any thread: every statement on a connection of the pool fails at once, and so does every
    // acquire from now on (the service is stopping, whatever the database does).
    void interrupt();

private:
    // One request waiting for a connection: it is handed the place of one given back (and the
    // connection, if it is still good).
    struct Waiter
    {
        std::string client;
        bool handed = false;
        std::unique_ptr<PgConnection> connection;
    };

    void release(
        std::unique_ptr<PgConnection> connection, const std::string &client, std::chrono::steady_clock::duration held);
    // With m_mutex held: the connections `client` holds (the service itself none), whether its last
    // one was given back within quickHold, and whether it may take a free one now.
    std::size_t heldBy(const std::string &client) const;
    bool quick(const std::string &client) const;
    bool mayTake(const std::string &client) const;
    // Takes a free place (and an idle connection, if there is one). With m_mutex held.
    std::unique_ptr<PgConnection> take(const std::string &client);
    // Gives a place back (with its connection, if still good), then hands the free places to the
    // waiters that may take them, in turn. With m_mutex held.
    void handOn(std::unique_ptr<PgConnection> connection);

    std::string m_connInfo;
    PgConnectOptions m_options;
    std::size_t m_size;
    std::size_t m_outstanding = 0;
    std::vector<std::unique_ptr<PgConnection>> m_idle;
    std::list<Waiter *> m_waiting; // oldest first
    std::map<std::string, std::size_t> m_leasedBy; // connections each client holds
    std::chrono::milliseconds m_quickHold;
    std::unordered_set<std::string> m_quick; // clients whose last connection was given back quickly
    std::mutex m_mutex;
    std::condition_variable m_available;
};

// BEGIN on construction, ROLLBACK on destruction unless committed.
class PgTransaction
{
public:
    PgTransaction(PgConnection &connection, bool readOnly = false);
    PgTransaction(const PgTransaction &) = delete;
    ~PgTransaction();

    void commit();
    void rollback();

private:
    PgConnection &m_connection;
    bool m_open = true;
};

} // namespace quorvel::backend

#pragma once

#include "fair_line.h"

#include <atomic>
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
#include <thread>
#include <vector>

struct pg_conn;
struct pg_result;
struct pg_cancel;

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
    // For tests of the pool's turns alone: its connections reach no server (detached()).
    bool detached = false;
};

class PgConnection
{
public:
    explicit PgConnection(const std::string &connInfo, const PgConnectOptions &options = {});
    // For tests of the pool's turns alone: a connection to no server, always healthy, on which no
    // statement is sent (each fails with PgError 08006); cancel() marks it cancelled as it does a
    // real one.
    static std::unique_ptr<PgConnection> detached();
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
    // Asks the server to cancel the statement running on the connection, and no statement starts on
    // it after (each fails with 57014) until clearCancel(). From any thread, while the connection is
    // neither reset nor destroyed. Sends one cancel and does not wait: true while a statement still
    // runs (a cancel that reached the server before the statement, or between two, cancels nothing,
    // so the caller sends another a moment later).
    bool cancel();
    void clearCancel();

private:
    PgConnection() = default;
    [[noreturn]] void throwResultError(pg_result *result);
    // Drives a connection started with PQconnectStartParams or PQresetStart to its end, within the
    // connection's timeout and until the stop is tripped; on success the socket is watched by the
    // stop. False, with m_problem saying why, when it failed.
    bool finishConnecting(bool resetting);
    void unwatch();

    pg_conn *m_conn = nullptr;
    bool m_detached = false;
    std::shared_ptr<PgStop> m_stop;
    std::chrono::seconds m_connectTimeout {10};
    int m_watched = -1; // a duplicate of the connection's socket, for the stop to shut down
    pg_cancel *m_cancel = nullptr; // made with the connection, for cancel() from another thread
    // One statement on its way: refused once cancelled, and known to be running for cancel().
    class Statement
    {
    public:
        explicit Statement(PgConnection &connection);
        ~Statement();

    private:
        PgConnection &m_connection;
    };
    std::mutex m_cancelMutex;
    std::condition_variable m_statementEnded;
    bool m_cancelled = false;
    bool m_executing = false;
    std::string m_problem;
};

class PgPool;

// A request's standing with the database while it is served, shared between the worker that runs it
// and the event loop that sees its client leave: the place in a pool's line it waits in without a
// thread, and the statement it runs. Once abandoned (its client has gone) it leaves the line, its
// running statement is cancelled, and no statement of it starts.
class PgRequest
{
public:
    PgRequest() = default;
    PgRequest(const PgRequest &) = delete;
    PgRequest &operator=(const PgRequest &) = delete;
    ~PgRequest();

    // From any thread, at once: no statement of it starts from now on, and it leaves the pool's line
    // or gives back the place it was handed and has not used. A statement it runs goes on until
    // cancelRunning().
    void abandon();
    // From any thread: marks it abandoned without leaving the line (the scheduler's worker does that
    // as its run ends).
    void markAbandoned();
    // From any thread: sends one cancel to the statement it runs; true while one still runs.
    bool cancelRunning();
    bool abandoned() const;
    // A read is cut short kMostCuts times at most: it waits for its turn again after each cut but
    // the last, and is answered 503 after that one. No read is immune however often it was cut,
    // and none is cut and sent back without end.
    static constexpr int kMostCuts = 3;
    // A read, nothing of which is written: its statement may be cut short when its network holds
    // more of the pool than its turn and a network holding none waits (PgPool).
    void setPreemptible();
    // Whether the statement it runs, or last ran, was cut short so; cleared as it waits again.
    bool preempted() const;
    // Whether it was cut short so for the kMostCuts-th time: it does not wait again (PgPool::wait
    // refuses it) and is answered 503.
    bool preemptedForGood() const;
    // For tests: how many times its statements were cut short.
    int preemptions() const;
    // For tests: whether it holds a place a pool handed it and it has not used, or waits in a line.
    bool holdsPlace() const;
    bool inLine() const;
    // Leaves the pool's line it waits in, or gives back the place it was handed and has not used.
    void leaveLine();

    // Statements of pools' connections leased on this thread run for `request` while the scope
    // lasts (a worker, while it runs the request's handler).
    class Scope
    {
    public:
        explicit Scope(PgRequest *request);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        PgRequest *m_previous;
    };
    static PgRequest *current();

private:
    friend class PgPool;
    mutable std::mutex m_mutex;
    bool m_abandoned = false;
    bool m_preemptible = false;
    bool m_preempted = false;
    int m_preemptions = 0;
    PgConnection *m_running = nullptr; // leased for it now
    // Its place in one pool's line, or the place that pool handed it and it has not used yet.
    PgPool *m_pool = nullptr;
    std::uint64_t m_ticket = 0; // its id in the pool's line while it waits
    bool m_handed = false;
    std::unique_ptr<PgConnection> m_connection; // the idle connection that came with the place
    Turns m_turns; // whose turn it takes in the pool's line
    std::function<void()> m_ready;
};

// A fixed-size pool; a connection is opened on first use and reopened after it breaks. Those
// waiting on a thread (the service's own work, a request's second transaction) go first, since they
// hold that thread; requests waiting without one (wait()) take turns by network, then account
// (FairLine). Every connection a request holds counts in its network's and account's turns, however
// it took it. The last free connection goes only to a request whose network holds none: so a lab at
// work, a lab new since the start and a sign-up each find one at once however long the statements
// of a crowd from a few networks run, and a crowd gets it too once its networks hold none (a
// connection is never idle while a request that may take it waits). What each client may hold at
// once is its share, kept by whoever asks (the gateway's shares of the pool).
class PgPool
{
public:
    class Lease
    {
    public:
        Lease(PgPool &pool, std::unique_ptr<PgConnection> connection, PgRequest *request, Turns turns);
        Lease(Lease &&other) noexcept;
        Lease(const Lease &) = delete;
        ~Lease();

        PgConnection &operator*() { return *m_connection; }
        PgConnection *operator->() { return m_connection.get(); }

    private:
        PgPool *m_pool;
        std::unique_ptr<PgConnection> m_connection;
        PgRequest *m_request;
        Turns m_turns; // whose turns it counts in
    };

    // Whose turns a request of no client takes.
    static constexpr const char *kNoClient = "(none)";

    PgPool(std::string connInfo, std::size_t size, PgConnectOptions options = {});
    ~PgPool();
    PgPool(const PgPool &) = delete;
    PgPool &operator=(const PgPool &) = delete;

    // A connection, waiting on this thread for one given back when none is free. Throws PgError
    // "08006" when no connection can be made (or the pool is stopped), "53300" after the wait times
    // out, "57014" for a request whose client has gone. On a thread serving a request
    // (PgRequest::Scope) that was handed a place by wait(), it takes that place; what it holds
    // counts in the turns of that request's client. A thread's wait is served before the line's.
    Lease acquire(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Puts `request` in line for a place without a thread: true when one is free now (the next
    // acquire on its thread takes it); else `ready` is called, once, on the thread that gives a
    // place back, when the request is handed one, and not if it is abandoned first. A place handed
    // and never used goes back with giveBack (or when the request goes). A request whose statement
    // was cut short waits so again, as a new request of its network; cut short for good
    // (PgRequest::preemptedForGood), it is refused with PgError.
    bool wait(PgRequest &request, const Turns &turns, std::function<void()> ready);
    void giveBack(PgRequest &request);
    // Requests waiting for a connection now, on a thread or in line.
    std::size_t waiting();
    // From any thread, as a stop begins to cut its requests short: every statement running on a
    // connection of the pool is cancelled (a commit the server has begun still commits, and is
    // answered), none starts after on those connections, and no connection is given out from now
    // on. Does not wait.
    void cancelStatements();
    // Whether a connection of the pool is given out now.
    bool leased();
    // From any thread: every statement on a connection of the pool fails at once, and so does every
    // acquire from now on (the service is stopping, whatever the database does).
    void interrupt();
    // For tests: what must hold between any two calls. Empty when it holds, else what does not.
    std::string check();
    // Places given out now (connections leased, and places handed to requests and not yet used).
    std::size_t outstanding();

private:
    friend class PgRequest;
    // One thread waiting for a connection: it is handed the place of one given back (and the
    // connection, if it is still good).
    struct Waiter
    {
        bool handed = false;
        std::unique_ptr<PgConnection> connection;
    };

    void release(std::unique_ptr<PgConnection> connection, const Turns &turns);
    // Whether one place is free, the last, which only a network holding none may take. With m_mutex
    // held.
    bool atTheLast() const;
    // The next in line to take a free place, out of line: any, in turn, unless it is the last: then
    // only one whose network holds none. With m_mutex held.
    std::optional<PgRequest *> nextInLine();
    // Takes a free place (and an idle connection, if there is one). With m_mutex held.
    std::unique_ptr<PgConnection> take();
    // Gives a place back (with its connection, if still good; none when not `givenBack`) and hands
    // the free places on; returns the readiness calls to make once m_mutex is released. With m_mutex
    // held.
    std::vector<std::function<void()>> handOn(std::unique_ptr<PgConnection> connection, bool givenBack = true);
    // A place's connection made good, or the place given back and PgError thrown.
    std::unique_ptr<PgConnection> ready(std::unique_ptr<PgConnection> connection, const Turns &turns);
    // When every place is out and a request of a network holding none waits: of the reads of the
    // network holding the most (two at least), one cut short the fewest times so far, the newest of
    // those, is cut short (its statement cancelled; its request waits for its turn again, or after
    // its last cut is answered 503), and the place it gives back goes to the one waiting. One at a
    // time. With m_mutex held.
    void preemptForWaiting();
    // `request` leaves the line, or gives back the place it was handed. With m_mutex held.
    std::vector<std::function<void()>> withdraw(PgRequest &request);

    std::string m_connInfo;
    PgConnectOptions m_options;
    std::size_t m_size;
    std::size_t m_outstanding = 0;
    std::vector<std::unique_ptr<PgConnection>> m_idle;
    std::list<Waiter *> m_waiting; // threads, oldest first
    FairLine<PgRequest *> m_line; // requests waiting without a thread
    // Given out now: whose turns each counts in, and whether its statement may be cut short for a
    // network that holds none (see preemptForWaiting).
    struct Leased
    {
        Turns turns;
        PgRequest *request = nullptr; // a read that may be cut short; else null
        std::chrono::steady_clock::time_point since;
        int cuts = 0; // its request's statements cut short before this one
        bool preempted = false;
        std::chrono::steady_clock::time_point cutAt; // once preempted
    };
    std::map<PgConnection *, Leased> m_leased;
    std::atomic<bool> m_cancelling {false};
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

#pragma once

#include "fair_line.h"
#include "pg_pool.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::backend {

// A request as the scheduler knows it: whom it is served for, what it holds and where it waits.
struct Job : std::enable_shared_from_this<Job>
{
    virtual ~Job() = default;

    // Its client in every line it waits in: the account it is signed in as, else its address (or
    // the client a trusted front forwards it for).
    std::string client;
    // Its standing with the database: its place in the pool's line, the statement it runs.
    std::shared_ptr<PgRequest> database = std::make_shared<PgRequest>();

private:
    friend class Scheduler;
    // Under the scheduler's lock.
    std::vector<std::string> m_shares; // the keys of the shares it holds
    // The share whose line it was taken from, its place kept for it so that no newer request takes
    // it first; should it not take that share after all, the place goes to the next in that line.
    std::string m_wokenFor;
    std::string m_parkedOn; // the share whose line it waits in
    FairLine<std::shared_ptr<Job>>::Id m_parkedAt = 0;
    bool m_abandoned = false; // its client has gone
    bool m_awaitingDatabase = false;
    bool m_databaseReady = false; // handed a connection before its run had ended
};

// The one place that decides when a request runs. A request waits here, without a worker, until
// what it needs is free for its client: a place among its client's shares (of the pool, of an
// account's password checks) or a database connection. Each of those has one line, where clients
// take turns (FairLine: the client served longest ago first), so a lab new since the start or back
// after a slow request is never last. A request that needs neither goes straight to a worker, never
// behind those that wait. A request whose client has gone leaves every line, and its statement is
// cancelled. Thread-safe.
class Scheduler
{
public:
    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // A job for a worker (dropped if its client has gone).
    void submit(std::shared_ptr<Job> job);
    // For a worker: the next job; null once stopping, or when `woken` holds (asked with poke()).
    std::shared_ptr<Job> next(const std::function<bool()> &woken);
    void poke();

    // On the job's worker: takes one of `limit` places of `key` for it. False when it must wait its
    // turn: the worker then ends its run with Ended::WaitsForShare.
    bool holdShare(Job &job, const std::string &key, std::size_t limit);
    // On the job's worker: asks `pool` for a connection for it without a worker. False when it must
    // wait: the worker then ends its run with Ended::WaitsForDatabase.
    bool awaitDatabase(Job &job, PgPool &pool);

    enum class Ended {
        Done, // answered: what it holds goes
        WaitsForShare, // put aside in the share's line, the shares it held given back
        WaitsForDatabase, // put aside until the pool hands it a connection, keeping its shares
        Deferred, // to run again later: what it holds goes meanwhile
    };
    // A worker's run of `job` has ended so (`key` and `limit`: the share it waits for). True when
    // the worker goes on with it (its answer, or its later run); false when the scheduler has it,
    // or when no one waits for it any more.
    bool ended(const std::shared_ptr<Job> &job, Ended how, const std::string &key = {}, std::size_t limit = 0);
    bool abandoned(const Job &job);

    // Its client has gone: it leaves every line, and its statement is cancelled (on a thread of the
    // scheduler's: a cancel waits for the database).
    void abandon(const std::shared_ptr<Job> &job);

    // Lets every worker's next() return, cancels nothing more, and drops what waits.
    void stop();

private:
    struct Share
    {
        std::size_t held = 0;
        std::size_t limit = 1;
        FairLine<std::shared_ptr<Job>> waiting;
    };

    void databaseReady(const std::shared_ptr<Job> &job);
    void cancelLoop();
    // With m_mutex held.
    void releaseShares(Job &job);
    void wakeNext(std::map<std::string, Share>::iterator it);

    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_cancelReady;
    bool m_stopping = false;
    std::deque<std::shared_ptr<Job>> m_ready; // for the workers, in order
    std::map<std::string, Share> m_shares;
    std::set<std::shared_ptr<Job>> m_awaiting; // waiting for a database connection
    std::deque<std::shared_ptr<PgRequest>> m_toCancel;
    std::thread m_canceller;
};

} // namespace quorvel::backend

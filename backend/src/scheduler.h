#pragma once

#include "fair_line.h"
#include "pg_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::backend {

// A request as the scheduler knows it: whom it is served for, where it is and what it holds.
struct Job : std::enable_shared_from_this<Job>
{
    virtual ~Job() = default;

    // Where a request is. Each move is made by the scheduler alone, under its lock; Finished is
    // reached once, on every way out (answered, dropped, its client gone, a stop), and everything the
    // request held is given back on the move there.
    enum class State {
        New, // not yet submitted
        Queued, // ready for a worker
        Running, // a worker runs it
        ParkedOnShare, // in a share's line, keeping the shares it took before that one
        AwaitingDatabase, // in the pool's line (or handed a place), keeping its shares
        Delayed, // to run again after a while, holding nothing
        Finished,
    };

    static const char *nameOf(State state);

    // Whose turn it takes in every line it waits in: its network, then its account (or address).
    Turns turns;
    // Its standing with the database: its place in the pool's line, the statement it runs.
    std::shared_ptr<PgRequest> database = std::make_shared<PgRequest>();

private:
    friend class Scheduler;
    // Under the scheduler's lock.
    State m_state = State::New;
    bool m_abandoned = false; // its client has gone
    bool m_databaseReady = false; // handed a connection while running, before it was put aside
    std::vector<std::string> m_shares; // the keys of the shares it holds
    // The share whose line it was woken from: its place there is kept for it, so that no newer
    // request takes it first; should it not take it after all, the place goes to the next in line.
    std::string m_kept;
    std::string m_parkedOn; // the share whose line it waits in
    FairLine<std::shared_ptr<Job>>::Id m_parkedAt = 0;
    std::list<std::shared_ptr<Job>>::iterator m_queuedAt; // its place in m_ready while Queued
};

// The one place that decides when a request runs. A request waits here, without a worker, until
// what it needs is free for its client: a place among its client's shares (of the pool, of an
// account's password checks) or a database connection. Each of those has one line, where networks,
// then accounts, take turns (FairLine). A request that needs neither goes straight to a worker, never
// behind those that wait. A request whose client has gone leaves every line and gives back all it
// holds at once; only the cancel of its running statement waits, on a thread of the scheduler's.
// No request's last reference is let go of under the scheduler's lock. Thread-safe.
class Scheduler
{
public:
    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // A new job for a worker, or a delayed one due again (dropped if its client has gone or the
    // scheduler is stopping).
    void submit(std::shared_ptr<Job> job);
    // For a worker: the next job (now Running); null once stopping, or when `woken` holds (asked
    // with poke()).
    std::shared_ptr<Job> next(const std::function<bool()> &woken);
    void poke();

    // On the job's worker: takes one of `limit` places of `key` for it. False when it must wait its
    // turn: the worker then ends its run with Ended::WaitsForShare. A preferred request goes before
    // the others in that share's line. Every request must take its shares in one order (an
    // account's, then an address's, then an account's password check): a request waiting keeps
    // those it took before.
    bool holdShare(Job &job, const std::string &key, std::size_t limit);
    // On the job's worker: asks `pool` for a connection for it without a worker. False when it must
    // wait: the worker then ends its run with Ended::WaitsForDatabase.
    bool awaitDatabase(Job &job, PgPool &pool);
    // On the job's worker, once its statement was cut short for a network holding none (PgPool):
    // nothing of it has been answered, so it goes back to `pool`'s line as a new request of its
    // network would, keeping its shares, and runs again from the start in its turn. The worker then
    // ends its run with Ended::WaitsForDatabase. Throws PgError as awaitDatabase does.
    void awaitDatabaseAgain(Job &job, PgPool &pool);

    enum class Ended {
        Done, // answered: what it holds goes
        WaitsForShare, // put aside in the share's line, keeping the shares it took before it
        WaitsForDatabase, // put aside until the pool hands it a connection, keeping its shares
        Deferred, // to run again later (submit): what it holds goes meanwhile
    };
    // A worker's run of `job` has ended so (`key`, `limit`, `preferred`: the share it waits for).
    // True when the worker goes on with it (writes its answer, or arms its delay); false when the
    // scheduler has it, or when it is finished with no one to answer. A stop lets the answer of a
    // run that ended Done be written.
    bool ended(const std::shared_ptr<Job> &job, Ended how, const std::string &key = {}, std::size_t limit = 0,
        bool preferred = false);
    bool abandoned(const Job &job);

    // Its client has gone: it leaves every line and gives back what it holds at once; a statement
    // it runs is cancelled on the scheduler's thread.
    void abandon(const std::shared_ptr<Job> &job);

    // Lets every worker's next() return, finishes every job that is not running (dropped: none of
    // them has started), and cancels nothing more. Jobs running end as they would.
    void stop();

    // For tests: what must hold between any two calls. Empty when it holds, else what does not.
    std::string check();
    Job::State stateOf(const Job &job);

private:
    struct Share
    {
        std::size_t held = 0;
        std::size_t limit = 1;
        FairLine<std::shared_ptr<Job>> waiting;
    };
    // What is let go of once the lock is released: last references, pool places.
    struct Released
    {
        std::vector<std::shared_ptr<Job>> jobs;
        std::vector<std::shared_ptr<PgRequest>> leaving; // to leave the pool's line
        std::vector<std::shared_ptr<PgRequest>> requests;
        ~Released();
    };
    struct Cancel
    {
        std::shared_ptr<PgRequest> request;
        std::chrono::steady_clock::time_point due;
        int attempts = 0;
    };

    void databaseReady(const std::shared_ptr<Job> &job);
    void cancelLoop();
    // With m_mutex held: the one way to Finished. Gives back every place the job holds (its shares,
    // the place kept for it), takes it out of wherever it waits, and hands its pool place back once
    // the lock is released (unless `placeGivenBack`: its worker did, as its run ended).
    void finish(Job &job, Released &released, bool placeGivenBack = false);
    // With m_mutex held.
    void moveTo(Job &job, Job::State state);
    void enqueue(const std::shared_ptr<Job> &job);
    void releaseShares(Job &job);
    void releaseKept(Job &job);
    void wakeNext(std::map<std::string, Share>::iterator it);

    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_cancelReady;
    bool m_stopping = false;
    std::list<std::shared_ptr<Job>> m_ready; // for the workers, in order
    std::map<std::string, Share> m_shares;
    std::set<std::shared_ptr<Job>> m_awaiting; // waiting for a database connection
    std::set<std::shared_ptr<Job>> m_delayed; // to run again later
    std::set<Job *> m_live; // every job submitted and not finished
    std::list<Cancel> m_toCancel; // running statements whose clients have gone, by when due
    std::thread m_canceller;
};

} // namespace quorvel::backend

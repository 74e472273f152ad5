#include "scheduler.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace quorvel::backend {

namespace {

// A statement's cancel can reach the server before the statement, or between two of them: it is
// sent again this often while the statement runs, this many times at most.
constexpr std::chrono::milliseconds kCancelAgain {50};
constexpr int kCancelAttempts = 40;

} // namespace

const char *Job::nameOf(State state)
{
    switch (state) {
    case Job::State::New:
        return "New";
    case Job::State::Queued:
        return "Queued";
    case Job::State::Running:
        return "Running";
    case Job::State::ParkedOnShare:
        return "ParkedOnShare";
    case Job::State::AwaitingDatabase:
        return "AwaitingDatabase";
    case Job::State::Delayed:
        return "Delayed";
    case Job::State::Finished:
        return "Finished";
    }
    return "?";
}

Scheduler::Released::~Released()
{
    // Outside the scheduler's lock: a request leaving the pool's line may hand its place on, and the
    // pool then tells the next request's job, which takes that lock.
    for (const auto &request : leaving)
        request->leaveLine();
}

Scheduler::Scheduler()
    : m_canceller([this] { cancelLoop(); })
{ }

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::moveTo(Job &job, Job::State state)
{
    if (job.m_state == Job::State::New && state != Job::State::Finished)
        m_live.insert(&job);
    job.m_state = state;
}

void Scheduler::enqueue(const std::shared_ptr<Job> &job)
{
    moveTo(*job, Job::State::Queued);
    job->m_queuedAt = m_ready.insert(m_ready.end(), job);
    m_jobReady.notify_one();
}

void Scheduler::submit(std::shared_ptr<Job> job)
{
    Released released;
    std::lock_guard lock(m_mutex);
    if (job->m_state != Job::State::New && job->m_state != Job::State::Delayed)
        return;
    if (job->m_state == Job::State::Delayed)
        m_delayed.erase(job);
    if (job->m_abandoned || m_stopping) {
        finish(*job, released);
        released.jobs.push_back(std::move(job));
        return;
    }
    enqueue(job);
}

std::shared_ptr<Job> Scheduler::next(const std::function<bool()> &woken)
{
    std::unique_lock lock(m_mutex);
    m_jobReady.wait(lock, [&] { return m_stopping || !m_ready.empty() || woken(); });
    if (m_stopping || m_ready.empty())
        return nullptr;
    std::shared_ptr<Job> job = std::move(m_ready.front());
    m_ready.pop_front();
    moveTo(*job, Job::State::Running);
    return job;
}

void Scheduler::poke()
{
    {
        std::lock_guard lock(m_mutex);
    }
    m_jobReady.notify_one();
}

bool Scheduler::holdShare(Job &job, const std::string &key, std::size_t limit)
{
    std::lock_guard lock(m_mutex);
    if (limit == 0 || std::find(job.m_shares.begin(), job.m_shares.end(), key) != job.m_shares.end())
        return true;
    const auto it = m_shares.try_emplace(key).first;
    Share &share = it->second;
    if (job.m_kept == key) {
        // Its place was kept when it was woken.
        job.m_kept.clear();
        job.m_shares.push_back(key);
        // A limit raised meanwhile frees places for those behind it.
        share.limit = limit;
        wakeNext(it);
        return true;
    }
    if (share.limit != limit) {
        share.limit = limit;
        // A limit raised frees places for those waiting, ahead of this one. (With none waiting it
        // frees nothing, and the share is kept for this one's place.)
        if (!share.waiting.empty())
            wakeNext(it);
    }
    if (share.held < limit && share.waiting.empty()) {
        ++share.held;
        share.waiting.served(job.turns);
        job.m_shares.push_back(key);
        return true;
    }
    if (share.held == 0 && share.waiting.empty())
        m_shares.erase(it);
    return false;
}

bool Scheduler::awaitDatabase(Job &job, PgPool &pool)
{
    std::weak_ptr<Job> weak = job.weak_from_this();
    return pool.wait(*job.database, job.turns, [this, weak] {
        if (const auto waiting = weak.lock())
            databaseReady(waiting);
    });
}

void Scheduler::awaitDatabaseAgain(Job &job, PgPool &pool)
{
    if (!awaitDatabase(job, pool))
        return;
    // A place free at once: its worker sends it on to run from the start, as a handed one.
    std::lock_guard lock(m_mutex);
    if (job.m_state == Job::State::Running)
        job.m_databaseReady = true;
}

void Scheduler::databaseReady(const std::shared_ptr<Job> &job)
{
    std::lock_guard lock(m_mutex);
    switch (job->m_state) {
    case Job::State::Running:
        // Handed a connection before its worker had put it aside: the worker sends it on.
        job->m_databaseReady = true;
        return;
    case Job::State::AwaitingDatabase:
        m_awaiting.erase(job);
        enqueue(job);
        return;
    default:
        // Finished (its place went back as it did) or stopped.
        return;
    }
}

bool Scheduler::ended(
    const std::shared_ptr<Job> &job, Ended how, const std::string &key, std::size_t limit, bool preferred)
{
    // A connection handed to it and not used goes back before it waits for something else (the pool
    // may hand it on and call databaseReady, which takes the lock: not under it); one done, as it
    // finishes. Once either way.
    const bool placeGivenBack = how == Ended::WaitsForShare || how == Ended::Deferred;
    if (placeGivenBack)
        job->database->leaveLine();
    Released released;
    std::lock_guard lock(m_mutex);
    if (job->m_state != Job::State::Running)
        return false;
    const bool databaseReady = std::exchange(job->m_databaseReady, false);
    if (how == Ended::Done) {
        finish(*job, released);
        // A stop lets the answer of what it let finish be written.
        return !job->m_abandoned;
    }
    if (job->m_abandoned || m_stopping) {
        // No one waits for it, or it has not started and never will.
        finish(*job, released, placeGivenBack);
        return false;
    }
    switch (how) {
    case Ended::WaitsForDatabase:
        // It keeps its shares while it waits: it is a request of theirs.
        if (databaseReady) {
            enqueue(job);
        } else {
            moveTo(*job, Job::State::AwaitingDatabase);
            m_awaiting.insert(job);
        }
        return false;
    case Ended::WaitsForShare: {
        // It keeps the shares it holds: every request takes its shares in one order, so those it
        // holds come before the one it waits for, and no request waits for a place held by one
        // that waits for a place of its. (Giving them back would let requests woken for one share
        // and waiting for the other pass places back and forth without any of them running.) A
        // place kept for it elsewhere goes to the next in that line.
        releaseKept(*job);
        const auto it = m_shares.try_emplace(key).first;
        it->second.limit = std::max<std::size_t>(1, limit);
        moveTo(*job, Job::State::ParkedOnShare);
        job->m_parkedOn = key;
        job->m_parkedAt = it->second.waiting.push(job->turns, job, preferred);
        // A place freed meanwhile goes to the next in turn, which may be this one.
        wakeNext(it);
        return false;
    }
    case Ended::Deferred:
        releaseKept(*job);
        releaseShares(*job);
        moveTo(*job, Job::State::Delayed);
        m_delayed.insert(job);
        return true;
    case Ended::Done:
        break;
    }
    return false;
}

bool Scheduler::abandoned(const Job &job)
{
    std::lock_guard lock(m_mutex);
    return job.m_abandoned;
}

void Scheduler::abandon(const std::shared_ptr<Job> &job)
{
    Released released;
    bool running = false;
    {
        std::lock_guard lock(m_mutex);
        if (job->m_abandoned)
            return;
        job->m_abandoned = true;
        switch (job->m_state) {
        case Job::State::Finished:
            return;
        case Job::State::Running:
            // Its worker gives back what it holds as its run ends, which the cancel hastens.
            running = true;
            if (!m_stopping)
                m_toCancel.push_back({job->database, std::chrono::steady_clock::now(), 0});
            break;
        default:
            finish(*job, released);
            break;
        }
    }
    // No statement of it starts from now on, however long the cancels ahead of its own take; a
    // place the pool handed it and that it has not used goes back at once (as `released` goes).
    job->database->markAbandoned();
    if (running)
        m_cancelReady.notify_one();
}

void Scheduler::finish(Job &job, Released &released, bool placeGivenBack)
{
    switch (job.m_state) {
    case Job::State::Queued: {
        // Its reference in m_ready goes with the others, once the lock is released.
        released.jobs.push_back(std::move(*job.m_queuedAt));
        m_ready.erase(job.m_queuedAt);
        break;
    }
    case Job::State::ParkedOnShare:
        if (const auto it = m_shares.find(job.m_parkedOn); it != m_shares.end()) {
            // The line's reference is the job's own: it goes once the lock is released.
            released.jobs.push_back(job.shared_from_this());
            it->second.waiting.leave(job.m_parkedAt);
            if (it->second.held == 0 && it->second.waiting.empty())
                m_shares.erase(it);
        }
        job.m_parkedOn.clear();
        break;
    case Job::State::AwaitingDatabase:
        released.jobs.push_back(job.shared_from_this());
        m_awaiting.erase(released.jobs.back());
        break;
    case Job::State::Delayed:
        released.jobs.push_back(job.shared_from_this());
        m_delayed.erase(released.jobs.back());
        break;
    case Job::State::Finished:
        return;
    case Job::State::New:
    case Job::State::Running:
        break;
    }
    releaseKept(job);
    releaseShares(job);
    job.m_databaseReady = false;
    // Its pool place (in line, or handed and unused) goes back once the lock is released, unless
    // its worker gave it back already.
    if (!placeGivenBack)
        released.leaving.push_back(job.database);
    m_live.erase(&job);
    job.m_state = Job::State::Finished;
}

void Scheduler::cancelLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_toCancel.empty()) {
            m_cancelReady.wait(lock);
            continue;
        }
        const auto due = std::min_element(
            m_toCancel.begin(), m_toCancel.end(), [](const Cancel &a, const Cancel &b) { return a.due < b.due; });
        if (due->due > std::chrono::steady_clock::now()) {
            m_cancelReady.wait_until(lock, due->due);
            continue;
        }
        Cancel cancel = std::move(*due);
        m_toCancel.erase(due);
        lock.unlock();
        // One cancel sent, not waited for: a statement slow to end keeps no other cancel waiting.
        const bool stillRunning = cancel.request->cancelRunning();
        lock.lock();
        if (stillRunning && ++cancel.attempts < kCancelAttempts && !m_stopping) {
            cancel.due = std::chrono::steady_clock::now() + kCancelAgain;
            m_toCancel.push_back(std::move(cancel));
            continue;
        }
        // Its last reference may go here: not under the lock.
        lock.unlock();
        cancel.request.reset();
        lock.lock();
    }
}

void Scheduler::stop()
{
    std::list<Cancel> cancels;
    {
        Released released;
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_stopping = true;
            std::vector<std::shared_ptr<Job>> waiting(m_ready.begin(), m_ready.end());
            waiting.insert(waiting.end(), m_awaiting.begin(), m_awaiting.end());
            waiting.insert(waiting.end(), m_delayed.begin(), m_delayed.end());
            for (auto &[key, share] : m_shares)
                while (const auto parked = share.waiting.pop())
                    waiting.push_back(*parked);
            for (const auto &job : waiting) {
                if (job->m_state == Job::State::ParkedOnShare) {
                    // Popped above: it is out of the line already.
                    job->m_state = Job::State::New;
                    job->m_parkedOn.clear();
                }
                finish(*job, released);
            }
            released.jobs.insert(released.jobs.end(), waiting.begin(), waiting.end());
            cancels.swap(m_toCancel);
        }
        m_jobReady.notify_all();
        m_cancelReady.notify_all();
        // `released` and `cancels` go here, after the lock: their pool places go back as they do.
    }
    cancels.clear();
    if (m_canceller.joinable() && m_canceller.get_id() != std::this_thread::get_id())
        m_canceller.join();
}

void Scheduler::releaseKept(Job &job)
{
    if (job.m_kept.empty())
        return;
    const std::string kept = std::exchange(job.m_kept, {});
    if (const auto it = m_shares.find(kept); it != m_shares.end()) {
        if (it->second.held > 0)
            --it->second.held;
        it->second.waiting.done(job.turns);
        wakeNext(it);
    }
}

void Scheduler::releaseShares(Job &job)
{
    for (const std::string &key : job.m_shares) {
        const auto it = m_shares.find(key);
        if (it == m_shares.end())
            continue;
        if (it->second.held > 0)
            --it->second.held;
        it->second.waiting.done(job.turns);
        wakeNext(it);
    }
    job.m_shares.clear();
}

void Scheduler::wakeNext(std::map<std::string, Share>::iterator it)
{
    Share &share = it->second;
    while (share.held < share.limit && !m_stopping) {
        std::optional<std::shared_ptr<Job>> next = share.waiting.pop();
        if (!next)
            break;
        ++share.held;
        const std::shared_ptr<Job> job = std::move(*next);
        job->m_parkedOn.clear();
        job->m_kept = it->first;
        enqueue(job);
    }
    if (share.held == 0 && share.waiting.empty())
        m_shares.erase(it);
}

Job::State Scheduler::stateOf(const Job &job)
{
    std::lock_guard lock(m_mutex);
    return job.m_state;
}

std::string Scheduler::check()
{
    std::lock_guard lock(m_mutex);
    std::ostringstream fault;
    std::map<std::string, std::size_t> held;
    std::size_t queued = 0;
    for (Job *job : m_live) {
        for (const std::string &key : job->m_shares)
            ++held[key];
        if (!job->m_kept.empty()) {
            ++held[job->m_kept];
            if (job->m_state != Job::State::Queued && job->m_state != Job::State::Running
                && job->m_state != Job::State::AwaitingDatabase)
                fault << "a job " << Job::nameOf(job->m_state) << " keeps a place of " << job->m_kept << "; ";
        }
        switch (job->m_state) {
        case Job::State::Queued:
            ++queued;
            break;
        case Job::State::ParkedOnShare:
            if (!m_shares.count(job->m_parkedOn))
                fault << "a job waits in the line of a share that is gone; ";
            if (std::find(job->m_shares.begin(), job->m_shares.end(), job->m_parkedOn) != job->m_shares.end())
                fault << "a job waits for a share it holds; ";
            break;
        case Job::State::Delayed:
            if (!job->m_shares.empty())
                fault << "a delayed job holds shares; ";
            if (!m_delayed.count(job->shared_from_this()))
                fault << "a delayed job is not kept; ";
            break;
        case Job::State::AwaitingDatabase:
            if (!m_awaiting.count(job->shared_from_this()))
                fault << "a job awaiting the database is not kept; ";
            break;
        case Job::State::New:
        case Job::State::Finished:
            fault << "a live job is " << Job::nameOf(job->m_state) << "; ";
            break;
        case Job::State::Running:
            break;
        }
    }
    if (queued != m_ready.size())
        fault << m_ready.size() << " jobs ready, " << queued << " queued; ";
    for (const auto &job : m_ready)
        if (job->m_state != Job::State::Queued)
            fault << "a job ready for a worker is " << Job::nameOf(job->m_state) << "; ";
    for (const auto &job : m_awaiting)
        if (job->m_state != Job::State::AwaitingDatabase)
            fault << "a job awaiting the database is " << Job::nameOf(job->m_state) << "; ";
    for (const auto &[key, share] : m_shares) {
        const std::size_t counted = held.count(key) ? held[key] : 0;
        if (share.held != counted)
            fault << "share " << key << ": " << share.held << " held, " << counted << " by live jobs; ";
        if (share.held < share.limit && !share.waiting.empty() && !m_stopping)
            fault << "share " << key << ": a place free while " << share.waiting.size() << " wait; ";
        if (share.held == 0 && share.waiting.empty())
            fault << "share " << key << " kept with nothing held or waiting; ";
    }
    for (const auto &[key, count] : held)
        if (!m_shares.count(key))
            fault << "share " << key << " held by live jobs but gone; ";
    return fault.str();
}

} // namespace quorvel::backend

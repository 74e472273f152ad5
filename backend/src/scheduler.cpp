#include "scheduler.h"

#include <algorithm>
#include <utility>

namespace quorvel::backend {

Scheduler::Scheduler()
    : m_canceller([this] { cancelLoop(); })
{ }

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::submit(std::shared_ptr<Job> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (job->m_abandoned || m_stopping)
            return;
        m_ready.push_back(std::move(job));
    }
    m_jobReady.notify_one();
}

std::shared_ptr<Job> Scheduler::next(const std::function<bool()> &woken)
{
    std::unique_lock lock(m_mutex);
    m_jobReady.wait(lock, [&] { return m_stopping || !m_ready.empty() || woken(); });
    if (m_stopping || m_ready.empty())
        return nullptr;
    std::shared_ptr<Job> job = std::move(m_ready.front());
    m_ready.pop_front();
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
    if (limit == 0 || std::find(job.m_shares.begin(), job.m_shares.end(), key) != job.m_shares.end())
        return true;
    std::lock_guard lock(m_mutex);
    Share &share = m_shares[key];
    share.limit = limit;
    if (job.m_wokenFor == key) {
        // Its place was kept when it was woken.
        job.m_wokenFor.clear();
        job.m_shares.push_back(key);
        return true;
    }
    if (share.held < limit && share.waiting.empty()) {
        ++share.held;
        share.waiting.served(job.client);
        job.m_shares.push_back(key);
        return true;
    }
    return false;
}

bool Scheduler::awaitDatabase(Job &job, PgPool &pool)
{
    std::weak_ptr<Job> weak = job.weak_from_this();
    return pool.wait(*job.database, job.client, [this, weak] {
        if (const auto waiting = weak.lock())
            databaseReady(waiting);
    });
}

void Scheduler::databaseReady(const std::shared_ptr<Job> &job)
{
    {
        std::lock_guard lock(m_mutex);
        if (job->m_abandoned || m_stopping)
            return;
        if (!job->m_awaitingDatabase) {
            // Handed a connection before its worker had put it aside: the worker sends it on.
            job->m_databaseReady = true;
            return;
        }
        job->m_awaitingDatabase = false;
        m_awaiting.erase(job);
        m_ready.push_back(job);
    }
    m_jobReady.notify_one();
}

bool Scheduler::ended(const std::shared_ptr<Job> &job, Ended how, const std::string &key, std::size_t limit)
{
    // A connection handed to it and not used goes back: it waits for something else now, or is done.
    if (how != Ended::WaitsForDatabase)
        job->database->leaveLine();
    std::lock_guard lock(m_mutex);
    if (how == Ended::WaitsForDatabase && !job->m_abandoned && !m_stopping) {
        // It keeps its shares while it waits: it is a request of theirs.
        if (job->m_databaseReady) {
            job->m_databaseReady = false;
            m_ready.push_back(job);
            m_jobReady.notify_one();
        } else {
            job->m_awaitingDatabase = true;
            m_awaiting.insert(job);
        }
        return false;
    }
    if (!job->m_wokenFor.empty()) {
        // Woken for a share it did not ask for again: the place kept for it goes to the next.
        const std::string wokenFor = std::exchange(job->m_wokenFor, {});
        if (const auto it = m_shares.find(wokenFor); it != m_shares.end()) {
            if (it->second.held > 0)
                --it->second.held;
            it->second.waiting.done(job->client, {});
            wakeNext(it);
        }
    }
    releaseShares(*job);
    // No one waits for its answer: it goes no further.
    if (job->m_abandoned || m_stopping || how == Ended::WaitsForDatabase)
        return false;
    if (how == Ended::WaitsForShare) {
        const auto it = m_shares.try_emplace(key).first;
        it->second.limit = std::max<std::size_t>(1, limit);
        job->m_parkedOn = key;
        job->m_parkedAt = it->second.waiting.push(job->client, job);
        // A place freed meanwhile goes to the next in turn, which may be this one.
        wakeNext(it);
        return false;
    }
    return true;
}

bool Scheduler::abandoned(const Job &job)
{
    std::lock_guard lock(m_mutex);
    return job.m_abandoned;
}

void Scheduler::abandon(const std::shared_ptr<Job> &job)
{
    {
        std::lock_guard lock(m_mutex);
        if (job->m_abandoned)
            return;
        job->m_abandoned = true;
        if (job->m_awaitingDatabase) {
            job->m_awaitingDatabase = false;
            m_awaiting.erase(job);
        }
        if (!job->m_parkedOn.empty()) {
            if (const auto it = m_shares.find(job->m_parkedOn); it != m_shares.end()) {
                it->second.waiting.leave(job->m_parkedAt);
                if (it->second.held == 0 && it->second.waiting.empty())
                    m_shares.erase(it);
            }
            job->m_parkedOn.clear();
        }
        // One ready for a worker is dropped by the worker that takes it; one being run ends with its
        // statement.
        if (m_stopping)
            return;
        m_toCancel.push_back(job->database);
    }
    // No statement of it starts from now on, however long the cancels ahead of its own take.
    job->database->markAbandoned();
    m_cancelReady.notify_one();
}

void Scheduler::cancelLoop()
{
    while (true) {
        std::shared_ptr<PgRequest> request;
        {
            std::unique_lock lock(m_mutex);
            m_cancelReady.wait(lock, [this] { return m_stopping || !m_toCancel.empty(); });
            if (m_stopping)
                return;
            request = std::move(m_toCancel.front());
            m_toCancel.pop_front();
        }
        request->abandon();
    }
}

void Scheduler::stop()
{
    std::set<std::shared_ptr<Job>> awaiting;
    std::deque<std::shared_ptr<Job>> ready;
    std::map<std::string, Share> shares;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        awaiting.swap(m_awaiting);
        ready.swap(m_ready);
        shares.swap(m_shares);
        m_toCancel.clear();
    }
    m_jobReady.notify_all();
    m_cancelReady.notify_all();
    if (m_canceller.joinable())
        m_canceller.join();
    // The jobs go here, outside the lock: their places in the pool's line go back as they do.
}

void Scheduler::releaseShares(Job &job)
{
    for (const std::string &key : job.m_shares) {
        const auto it = m_shares.find(key);
        if (it == m_shares.end())
            continue;
        if (it->second.held > 0)
            --it->second.held;
        it->second.waiting.done(job.client, {});
        wakeNext(it);
    }
    job.m_shares.clear();
}

void Scheduler::wakeNext(std::map<std::string, Share>::iterator it)
{
    Share &share = it->second;
    while (share.held < share.limit) {
        std::optional<std::shared_ptr<Job>> next = share.waiting.pop();
        if (!next)
            break;
        ++share.held;
        (*next)->m_parkedOn.clear();
        (*next)->m_wokenFor = it->first;
        m_ready.push_back(std::move(*next));
        m_jobReady.notify_one();
    }
    if (share.held == 0 && share.waiting.empty())
        m_shares.erase(it);
}

} // namespace quorvel::backend

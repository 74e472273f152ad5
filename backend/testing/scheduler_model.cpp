#include "scheduler_model.h"

#include "pg_pool.h"
#include "scheduler.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace quorvel::backend::testing {

namespace {

struct Need
{
    std::string key;
    std::size_t limit;
    bool preferred;
};

struct ModelJob : Job
{
    int id = 0;
    std::vector<Need> needs; // the shares it takes, in order, each run
    bool needsDatabase = true;
    int answers = 0; // runs that ended Done with someone to answer
    bool seenFinished = false;
    bool running = false; // in a worker's hands
    bool delayed = false; // waiting for its timer
    bool read = false; // a read its statement may be cut short
    std::optional<PgPool::Lease> statement; // the statement it runs, on its leased connection
    bool cutSeen = false; // its statement was seen cut short
    bool waitsAgain = false; // cut short, it went back to the pool's line
    std::size_t leasedAt = 0; // when its statement was leased, in leases
};

PgConnectOptions detachedConnections()
{
    PgConnectOptions options;
    options.detached = true;
    return options;
}

class Model
{
public:
    Model(const std::function<std::size_t(std::size_t)> &choose, bool statements)
        : m_choose(choose)
        , m_statements(statements)
        , m_poolSize(1 + pick(statements ? 4 : 3))
        , m_pool("host=/nonexistent/quorvel-model dbname=none", m_poolSize, detachedConnections())
    { }

    const SchedulerModelReach &reach() const { return m_reach; }

    std::string run(std::size_t steps)
    {
        for (std::size_t step = 0; step < steps; ++step) {
            act();
            if (std::string fault = check(); !fault.empty())
                return "step " + std::to_string(step) + ": " + fault;
        }
        if (std::string fault = drain(); !fault.empty())
            return "at the end: " + fault;
        return {};
    }

private:
    std::size_t pick(std::size_t n) { return n <= 1 ? 0 : m_choose(n) % n; }

    void act()
    {
        switch (pick(m_statements ? 13 : 10)) {
        case 0:
        case 1:
            arrive();
            break;
        case 2:
        case 3:
            take();
            break;
        case 4:
        case 5:
            endOne();
            break;
        case 6:
            abandonOne();
            break;
        case 7:
            fireOne();
            break;
        case 8:
            // A client closing at the worst moment: right after its request was handed a place.
            if (!m_jobs.empty())
                m_scheduler.abandon(m_jobs[pick(m_jobs.size())]);
            take();
            break;
        case 9:
            // A stop ends a run's work: with statements, late enough for the states a full pool reaches.
            if (!m_stopped && pick(m_statements ? 150 : 25) == 0) {
                for (const auto &job : m_jobs)
                    if (job->waitsAgain && m_scheduler.stateOf(*job) == Job::State::AwaitingDatabase)
                        ++m_reach.stoppedWhileWaitingAgain;
                m_scheduler.stop();
                m_stopped = true;
            } else {
                arrive();
            }
            break;
        case 10:
            startOne();
            break;
        case 11:
            cutOneEnds();
            break;
        case 12:
            oneWaitsAgain();
            break;
        }
    }

    // A share's limit, as the service's configuration fixes it: picked once.
    std::size_t limitOf(const std::string &key)
    {
        const auto it = m_limits.find(key);
        if (it != m_limits.end())
            return it->second;
        return m_limits[key] = 1 + pick(3);
    }

    void arrive()
    {
        if (m_jobs.size() >= 400)
            return;
        auto job = std::make_shared<ModelJob>();
        job->id = static_cast<int>(m_jobs.size());
        const std::string network = "net-" + std::to_string(pick(3));
        const std::string account = "account-" + std::to_string(pick(3));
        job->turns = {network, account};
        // In the one order every request takes its shares: its account's, its address's, then its
        // account's password check.
        if (pick(2) == 0)
            job->needs.push_back({"account:" + account, limitOf("account:" + account), false});
        job->needs.push_back({"address:" + network, limitOf("address:" + network), false});
        if (pick(4) == 0)
            job->needs.push_back({"sign-in " + account, 1, pick(2) == 0});
        job->needsDatabase = pick(5) != 0;
        if (m_statements)
            job->read = pick(2) == 0;
        m_jobs.push_back(job);
        m_scheduler.submit(job);
    }

    // A worker takes the next job and runs its handler from the start; false when none was ready.
    bool take()
    {
        std::shared_ptr<Job> next = m_scheduler.next([] { return true; });
        if (!next)
            return false;
        auto job = std::static_pointer_cast<ModelJob>(next);
        for (const Need &need : job->needs) {
            if (!m_scheduler.holdShare(*job, need.key, need.limit)) {
                m_scheduler.ended(job, Scheduler::Ended::WaitsForShare, need.key, need.limit, need.preferred);
                return true;
            }
        }
        if (job->needsDatabase) {
            // As the gateway marks a read, each run.
            if (job->read)
                job->database->setPreemptible();
            bool ready = false;
            try {
                ready = m_scheduler.awaitDatabase(*job, m_pool);
            } catch (const PgError &) {
                // Its client has gone, or the pool is stopped: answered (or not) as it ends.
                end(job, Scheduler::Ended::Done);
                return true;
            }
            if (!ready) {
                m_scheduler.ended(job, Scheduler::Ended::WaitsForDatabase);
                return true;
            }
        }
        job->running = true;
        if (job->waitsAgain && job->needsDatabase)
            ++m_reach.ranAgain;
        m_running.push_back(job);
        // Most handlers start their statement at once; some do other work first.
        if (job->needsDatabase && m_statements && pick(4) != 0)
            start(job);
        return true;
    }

    // The running jobs `which` holds for.
    std::vector<std::shared_ptr<ModelJob>> runningWhere(const std::function<bool(const ModelJob &job)> &which)
    {
        std::vector<std::shared_ptr<ModelJob>> found;
        for (const auto &job : m_running)
            if (which(*job))
                found.push_back(job);
        return found;
    }

    // A running job that holds a place starts its statement on it: a connection is leased.
    void startOne()
    {
        const auto ready = runningWhere(
            [](const ModelJob &job) { return job.needsDatabase && !job.statement && job.database->holdsPlace(); });
        if (ready.empty())
            return;
        start(ready[pick(ready.size())]);
    }

    void start(const std::shared_ptr<ModelJob> &job)
    {
        seeCuts();
        const PgRequest::Scope scope(job->database.get());
        try {
            job->statement.emplace(m_pool.acquire(std::chrono::milliseconds(0)));
            job->leasedAt = ++m_leases;
        } catch (const PgError &) {
            // Its client has gone: it ends so, without a statement.
            stopRunning(job);
            end(job, Scheduler::Ended::Done);
        }
    }

    // What each network holds of the pool now: places handed and connections leased.
    std::map<std::string, std::size_t> holdings()
    {
        std::map<std::string, std::size_t> held;
        for (const auto &job : m_jobs)
            if (job->statement || job->database->holdsPlace())
                ++held[job->turns.network];
        return held;
    }

    // A statement cut short ends after its cancel: the connection goes back, and when it was the
    // last free one, to a request of a network holding none.
    void cutOneEnds()
    {
        const auto cut = runningWhere([](const ModelJob &job) { return job.statement && job.database->preempted(); });
        if (!cut.empty())
            cutEnds(cut[pick(cut.size())]);
    }

    void cutEnds(const std::shared_ptr<ModelJob> &job)
    {
        // What each network holds once the connection cut short is given back.
        std::map<std::string, std::size_t> before = holdings();
        --before[job->turns.network];
        const bool lastFree = m_poolSize > 1 && m_pool.outstanding() == m_poolSize;
        std::set<const ModelJob *> handedBefore;
        for (const auto &other : m_jobs)
            if (other->database->holdsPlace())
                handedBefore.insert(other.get());
        job->statement.reset();
        for (const auto &other : m_jobs) {
            if (!other->database->holdsPlace() || handedBefore.count(other.get()))
                continue;
            const auto held = before.find(other->turns.network);
            if (lastFree && held != before.end() && held->second > 0)
                m_fault += "the place of job " + std::to_string(job->id) + ", cut short, went to job "
                    + std::to_string(other->id) + " of a network holding " + std::to_string(held->second) + "; ";
            else if (lastFree)
                ++m_reach.handedToNone;
        }
    }

    // A read whose statement was cut short goes back to wait for its turn, as the gateway has it.
    void oneWaitsAgain()
    {
        const auto cut = runningWhere([](const ModelJob &job) { return !job.statement && job.database->preempted(); });
        if (!cut.empty())
            waitAgain(cut[pick(cut.size())]);
    }

    void waitAgain(const std::shared_ptr<ModelJob> job)
    {
        stopRunning(job);
        const int cuts = job->database->preemptions();
        try {
            m_scheduler.awaitDatabaseAgain(*job, m_pool);
        } catch (const PgError &) {
            // Its client has gone, or it was cut short for the last time: answered 503.
            if (!m_scheduler.abandoned(*job) && !m_stopped) {
                if (cuts != PgRequest::kMostCuts || !job->database->preemptedForGood())
                    m_fault += "job " + std::to_string(job->id) + ", cut short " + std::to_string(cuts)
                        + " times, was refused a place again; ";
                ++m_reach.answeredBusy;
            }
            end(job, Scheduler::Ended::Done);
            return;
        }
        if (cuts >= PgRequest::kMostCuts)
            m_fault
                += "job " + std::to_string(job->id) + ", cut short " + std::to_string(cuts) + " times, waits again; ";
        job->waitsAgain = true;
        ++m_reach.waitedAgain;
        m_scheduler.ended(job, Scheduler::Ended::WaitsForDatabase);
    }

    void stopRunning(const std::shared_ptr<ModelJob> &job)
    {
        m_running.erase(std::find(m_running.begin(), m_running.end(), job));
        job->running = false;
    }

    void end(const std::shared_ptr<ModelJob> &job, Scheduler::Ended how)
    {
        if (m_scheduler.ended(job, how)) {
            if (how == Scheduler::Ended::Done)
                ++job->answers;
            else {
                job->delayed = true;
                m_delayed.push_back(job);
            }
        }
    }

    // A running job's statement ends: answered, or (unless `answered`) to run again later.
    void endOne(bool answered = false)
    {
        if (m_running.empty())
            return;
        const std::size_t at = pick(m_running.size());
        const std::shared_ptr<ModelJob> job = m_running[at];
        // A statement cut short ends so, and its read then waits again, as the gateway has it.
        if (!answered && job->database->preempted()) {
            if (job->statement)
                cutEnds(job);
            else
                waitAgain(job);
            return;
        }
        m_running.erase(m_running.begin() + static_cast<std::ptrdiff_t>(at));
        job->running = false;
        job->statement.reset();
        end(job, !answered && pick(4) == 0 ? Scheduler::Ended::Deferred : Scheduler::Ended::Done);
    }

    void abandonOne()
    {
        std::vector<std::shared_ptr<ModelJob>> jobs = m_jobs;
        // With statements, a client that has not been answered yet: runs are long, and most are.
        if (m_statements)
            std::erase_if(jobs, [&](const auto &job) { return m_scheduler.stateOf(*job) == Job::State::Finished; });
        if (jobs.empty())
            return;
        const std::shared_ptr<ModelJob> job = jobs[pick(jobs.size())];
        if (job->waitsAgain && !m_scheduler.abandoned(*job)
            && m_scheduler.stateOf(*job) == Job::State::AwaitingDatabase)
            ++m_reach.leftWhileWaitingAgain;
        m_scheduler.abandon(job);
    }

    // A delayed job's timer fires.
    void fireOne()
    {
        if (m_delayed.empty())
            return;
        const std::size_t at = pick(m_delayed.size());
        const std::shared_ptr<ModelJob> job = m_delayed[at];
        m_delayed.erase(m_delayed.begin() + static_cast<std::ptrdiff_t>(at));
        job->delayed = false;
        m_scheduler.submit(job);
    }

    std::string check()
    {
        seeCuts();
        std::ostringstream fault;
        fault << std::exchange(m_fault, {});
        if (std::string scheduler = m_scheduler.check(); !scheduler.empty())
            fault << "scheduler: " << scheduler;
        if (std::string pool = m_pool.check(); !pool.empty())
            fault << "pool: " << pool;
        std::size_t places = 0;
        for (const auto &job : m_jobs) {
            const Job::State state = m_scheduler.stateOf(*job);
            const bool holds = job->database->holdsPlace();
            places += holds ? 1 : 0;
            if (job->statement) {
                ++places;
                if (holds)
                    fault << "job " << job->id << " holds a place beside the connection it runs on; ";
                if (!job->running)
                    fault << "job " << job->id << " runs a statement with no worker; ";
            }
            if (job->database->preemptions() > PgRequest::kMostCuts)
                fault << "job " << job->id << " was cut short " << job->database->preemptions() << " times; ";
            if (job->answers > 1)
                fault << "job " << job->id << " answered " << job->answers << " times; ";
            if (job->seenFinished && state != Job::State::Finished)
                fault << "job " << job->id << " left Finished for " << Job::nameOf(state) << "; ";
            if (state == Job::State::Finished) {
                job->seenFinished = true;
                if (holds || job->database->inLine())
                    fault << "job " << job->id << " finished holding or waiting for a pool place; ";
            }
            const bool running = job->running;
            if (running && state != Job::State::Running)
                fault << "job " << job->id << " in a worker's hands is " << Job::nameOf(state) << "; ";
            const bool delayed = job->delayed;
            if (delayed && state != Job::State::Delayed && state != Job::State::Finished)
                fault << "job " << job->id << " waiting for its timer is " << Job::nameOf(state) << "; ";
            if (!running && state == Job::State::Running)
                fault << "job " << job->id << " is Running with no worker; ";
        }
        if (m_pool.outstanding() != places)
            fault << "pool: " << m_pool.outstanding() << " places out, " << places << " held by requests; ";
        return fault.str();
    }

    // Reads cut short since last seen. Seen before every lease too: what was leased after a cut
    // was not there to be cut instead.
    void seeCuts()
    {
        for (const auto &job : m_jobs) {
            if (!job->database->preempted()) {
                job->cutSeen = false;
                continue;
            }
            if (job->cutSeen)
                continue;
            job->cutSeen = true;
            ++m_reach.cutShort;
            if (job->database->preemptions() > 1)
                ++m_reach.cutAgain;
            if (!job->read)
                m_fault += "job " + std::to_string(job->id) + ", no read, was cut short; ";
            m_fault += fewestCut(*job);
        }
    }

    // The read `cut` was cut short just now: no read of its network running a statement beside it
    // was cut fewer times, nor as few and leased later.
    std::string fewestCut(const ModelJob &cut)
    {
        const int before = cut.database->preemptions() - 1;
        std::ostringstream fault;
        for (const auto &other : m_running) {
            if (other.get() == &cut || !other->read || !other->statement || other->database->preempted()
                || other->turns.network != cut.turns.network)
                continue;
            const int cuts = other->database->preemptions();
            if (cuts < before || (cuts == before && other->leasedAt > cut.leasedAt))
                fault << "job " << cut.id << ", cut short " << before << " times before, was cut short beside job "
                      << other->id << ", cut short " << cuts << " times and leased "
                      << (other->leasedAt > cut.leasedAt ? "later" : "earlier") << "; ";
        }
        return fault.str();
    }

    std::string states()
    {
        std::ostringstream text;
        for (const auto &job : m_jobs)
            if (const Job::State state = m_scheduler.stateOf(*job); state != Job::State::Finished)
                text << "job " << job->id << " " << Job::nameOf(state) << "; ";
        return text.str();
    }

    // Everything left runs to its end (or, after a stop, ends as a stop ends it); then the stop.
    std::string drain()
    {
        // Every round ends what runs and starts the next: each round finishes a job at least.
        for (std::size_t round = 0; round <= 4 * m_jobs.size() + 16; ++round) {
            while (!m_running.empty())
                endOne(true);
            while (!m_delayed.empty())
                fireOne();
            // A job taken runs, waits or ends: no more takes than that can happen in a round.
            std::size_t taken = 0;
            while (take())
                if (++taken > 8 * m_jobs.size() + 64)
                    return "jobs are taken again and again without any of them running: " + states();
            if (std::string fault = check(); !fault.empty())
                return fault;
            const bool allFinished = std::all_of(m_jobs.begin(), m_jobs.end(),
                [&](const auto &job) { return m_scheduler.stateOf(*job) == Job::State::Finished; });
            if (allFinished)
                break;
        }
        for (const auto &job : m_jobs)
            if (const Job::State state = m_scheduler.stateOf(*job); state != Job::State::Finished)
                return "job " + std::to_string(job->id) + " never ended: " + Job::nameOf(state);
        m_scheduler.stop();
        if (std::string fault = check(); !fault.empty())
            return fault;
        if (m_pool.outstanding() != 0)
            return std::to_string(m_pool.outstanding()) + " pool places never given back";
        for (const auto &job : m_jobs)
            if (!m_stopped && !m_scheduler.abandoned(*job) && job->answers != 1)
                return "job " + std::to_string(job->id) + " was answered " + std::to_string(job->answers) + " times";
        return {};
    }

    const std::function<std::size_t(std::size_t)> &m_choose;
    bool m_statements;
    std::size_t m_poolSize;
    PgPool m_pool;
    Scheduler m_scheduler;
    std::vector<std::shared_ptr<ModelJob>> m_jobs;
    std::vector<std::shared_ptr<ModelJob>> m_running;
    std::vector<std::shared_ptr<ModelJob>> m_delayed;
    std::map<std::string, std::size_t> m_limits;
    bool m_stopped = false;
    std::size_t m_leases = 0;
    SchedulerModelReach m_reach;
    std::string m_fault; // what a step saw that did not hold
};

} // namespace

SchedulerModelReach &SchedulerModelReach::operator+=(const SchedulerModelReach &other)
{
    cutShort += other.cutShort;
    handedToNone += other.handedToNone;
    waitedAgain += other.waitedAgain;
    ranAgain += other.ranAgain;
    leftWhileWaitingAgain += other.leftWhileWaitingAgain;
    stoppedWhileWaitingAgain += other.stoppedWhileWaitingAgain;
    cutAgain += other.cutAgain;
    answeredBusy += other.answeredBusy;
    return *this;
}

std::string runSchedulerModel(const std::function<std::size_t(std::size_t n)> &choose, std::size_t steps,
    SchedulerModelReach *reach, bool statements)
{
    Model model(choose, statements);
    std::string fault = model.run(steps);
    if (reach)
        *reach += model.reach();
    return fault;
}

std::string runSchedulerModel(std::string_view choices, bool statements)
{
    std::size_t at = 0;
    const std::function<std::size_t(std::size_t)> choose = [&](std::size_t n) -> std::size_t {
        const std::size_t byte = at < choices.size() ? static_cast<unsigned char>(choices[at]) : 0;
        ++at;
        return byte % n;
    };
    // Past the choices' end they repeat one step: a few times their number is enough, and 2,000
    // steps keep one run within a fuzzer's time limit for an input.
    return runSchedulerModel(choose, std::min<std::size_t>(4 * choices.size() + 16, 2000), nullptr, statements);
}

std::string runSchedulerModel(std::uint64_t seed, std::size_t steps, SchedulerModelReach *reach)
{
    std::mt19937_64 random(seed);
    const std::function<std::size_t(std::size_t)> choose
        = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    return runSchedulerModel(choose, steps, reach);
}

} // namespace quorvel::backend::testing

#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorvel::backend {

// Requests waiting for one thing (a database connection, an account's password check, a client's
// share), and whose turn is next: the client that holds the fewest of it now, then the one that used
// the least of it recently (what it held, in seconds, halved every kUsageHalfLife), then the one
// served longest ago, then the one asking for fewer; a client's own requests go in the order they
// came. So a lab new since the start, or a lab at work whose reads are quick, goes before clients
// whose statements hold their connections for seconds, however many requests those keep sending; a
// lab back after one slow request is not last behind a crowd that keeps the connections busy; and
// clients alike take turns. Not thread-safe: its owner's lock guards it.
template<typename T>
class FairLine
{
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    // Waits in line; the id takes it out again (leave).
    Id push(std::string client, T item)
    {
        const Id id = ++m_lastId;
        ++recordOf(client).waiting;
        m_waiting.push_back({id, std::move(client), std::move(item), Clock::now()});
        return id;
    }

    // Takes a waiting item out of line (its client went, or it waits no longer); false when it is
    // not in line (it was served meanwhile).
    bool leave(Id id)
    {
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (it->id == id) {
                --m_clients[it->client].waiting;
                m_waiting.erase(it);
                return true;
            }
        }
        return false;
    }

    // What a client holds now, what it used recently (seconds held, halved every kUsageHalfLife),
    // and whether it has ever given one back.
    struct Standing
    {
        std::size_t holding = 0;
        double usage = 0;
        bool known = false;
    };
    // The next in turn (of those `eligible(standing, waited)` lets take it: the standing of its
    // client, how long it has waited), out of line, and its client counted as served now (done()
    // ends that).
    template<typename Eligible>
    std::optional<T> pop(Eligible eligible)
    {
        if (m_waiting.empty())
            return std::nullopt;
        const Clock::time_point now = Clock::now();
        auto next = m_waiting.end();
        Rank nextRank {};
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            const Rank rank = rankOf(it->client, now);
            if (!eligible(rank.standing, now - it->came))
                continue;
            if (next == m_waiting.end() || rank < nextRank) {
                next = it;
                nextRank = rank;
            }
        }
        if (next == m_waiting.end())
            return std::nullopt;
        T item = std::move(next->item);
        --m_clients[next->client].waiting;
        served(next->client);
        m_waiting.erase(next);
        return item;
    }
    std::optional<T> pop()
    {
        return pop([](const Standing &, Clock::duration) { return true; });
    }

    // A client served without waiting: counted as if it had.
    void served(const std::string &client)
    {
        Record &record = recordOf(client);
        record.lastTurn = ++m_turns;
        if (!record.known && record.holding == 0)
            ++m_newcomersHolding;
        ++record.holding;
    }

    // A client gives back what it was served, having held it for `held`.
    void done(const std::string &client, Clock::duration held)
    {
        const auto it = m_clients.find(client);
        if (it == m_clients.end())
            return;
        Record &record = it->second;
        const Clock::time_point now = Clock::now();
        if (!record.known && record.holding > 0)
            --m_newcomersHolding;
        record.known = true;
        if (record.holding > 0)
            --record.holding;
        record.usage = usageOf(record, now) + std::chrono::duration<double>(held).count();
        record.usedAt = now;
    }

    Standing standing(const std::string &client) const { return rankOf(client, Clock::now()).standing; }

    // Clients holding some that have never given one back: a crowd that came at once, or labs new
    // since the start.
    std::size_t newcomersHolding() const { return m_newcomersHolding; }

    // When the one waiting longest of those whose standing `which` picks came; none: nullopt.
    template<typename Which>
    std::optional<Clock::time_point> cameFirst(Which which) const
    {
        const Clock::time_point now = Clock::now();
        for (const Waiting &waiting : m_waiting)
            if (which(rankOf(waiting.client, now).standing))
                return waiting.came;
        return std::nullopt;
    }

    bool empty() const { return m_waiting.empty(); }
    std::size_t size() const { return m_waiting.size(); }

    static constexpr std::size_t kClientsKept = 100000;
    static constexpr std::chrono::seconds kUsageHalfLife {10};

private:
    struct Waiting
    {
        Id id;
        std::string client;
        T item;
        Clock::time_point came;
    };
    struct Record
    {
        std::size_t holding = 0;
        std::size_t waiting = 0;
        double usage = 0; // seconds held, as of usedAt
        Clock::time_point usedAt;
        std::uint64_t lastTurn = 0;
        bool known = false;
    };
    struct Rank
    {
        Standing standing;
        std::uint64_t lastTurn = 0;
        std::size_t waiting = 0;
        bool operator<(const Rank &other) const
        {
            if (standing.holding != other.standing.holding)
                return standing.holding < other.standing.holding;
            // Usages within a millisecond of each other are alike: the turns decide.
            const double usage = standing.usage;
            const double otherUsage = other.standing.usage;
            if (usage + 1e-3 < otherUsage || otherUsage + 1e-3 < usage)
                return usage < otherUsage;
            if (lastTurn != other.lastTurn)
                return lastTurn < other.lastTurn;
            return waiting < other.waiting;
        }
    };

    static double usageOf(const Record &record, Clock::time_point now)
    {
        if (record.usage <= 0)
            return 0;
        const double age = std::chrono::duration<double>(now - record.usedAt).count();
        return record.usage * std::exp2(-age / std::chrono::duration<double>(kUsageHalfLife).count());
    }

    Rank rankOf(const std::string &client, Clock::time_point now) const
    {
        const auto it = m_clients.find(client);
        if (it == m_clients.end())
            return {};
        const Record &record = it->second;
        return {{record.holding, usageOf(record, now), record.known}, record.lastTurn, record.waiting};
    }

    Record &recordOf(const std::string &client)
    {
        if (m_clients.size() >= kClientsKept && !m_clients.count(client))
            forgetIdle();
        return m_clients[client];
    }

    // Clients come and go: past a large lab's number of them, those holding nothing and waiting for
    // nothing are forgotten, which only ever puts a client ahead of its turn once.
    void forgetIdle()
    {
        for (auto it = m_clients.begin(); it != m_clients.end();)
            it = it->second.holding == 0 && it->second.waiting == 0 ? m_clients.erase(it) : std::next(it);
    }

    std::list<Waiting> m_waiting; // in the order they came
    std::unordered_map<std::string, Record> m_clients;
    std::size_t m_newcomersHolding = 0;
    std::uint64_t m_turns = 0;
    Id m_lastId = 0;
};

} // namespace quorvel::backend

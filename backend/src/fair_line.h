#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorvel::backend {

// Requests waiting for one thing (a database connection, an account's password check, a client's
// share), and whose turn is next. Clients take turns: the one served longest ago goes first (one
// never served before it), and a client's own requests go in the order they came. So a lab new
// since the start, or one back after a slow request, is not queued behind clients that were served
// a moment ago, however many requests those keep sending; and a crowd of clients is served in
// turn, each by its own waiting requests, not by their number. Not thread-safe: its owner's lock
// guards it.
template<typename T>
class FairLine
{
public:
    using Id = std::uint64_t;

    // Waits in line; the id takes it out again (leave).
    Id push(std::string client, T item)
    {
        const Id id = ++m_lastId;
        m_waiting.push_back({id, std::move(client), std::move(item)});
        return id;
    }

    // Takes a waiting item out of line (its client went, or it waits no longer); false when it is
    // not in line (it was served meanwhile).
    bool leave(Id id)
    {
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (it->id == id) {
                m_waiting.erase(it);
                return true;
            }
        }
        return false;
    }

    // The next in turn, out of line, and its client counted as served now.
    std::optional<T> pop()
    {
        if (m_waiting.empty())
            return std::nullopt;
        auto next = m_waiting.begin();
        std::uint64_t nextTurn = lastTurn(next->client);
        for (auto it = std::next(m_waiting.begin()); it != m_waiting.end() && nextTurn > 0; ++it) {
            const std::uint64_t turn = lastTurn(it->client);
            if (turn < nextTurn) {
                next = it;
                nextTurn = turn;
            }
        }
        T item = std::move(next->item);
        served(next->client);
        m_waiting.erase(next);
        return item;
    }

    // A client served without waiting: its turn is counted as if it had.
    void served(const std::string &client)
    {
        // Clients come and go: past a large lab's number of them, the record starts again, which
        // only ever puts a client ahead of its turn once.
        if (m_lastTurn.size() >= kClientsKept)
            m_lastTurn.clear();
        m_lastTurn[client] = ++m_turns;
    }

    bool empty() const { return m_waiting.empty(); }
    std::size_t size() const { return m_waiting.size(); }

    static constexpr std::size_t kClientsKept = 100000;

private:
    struct Waiting
    {
        Id id;
        std::string client;
        T item;
    };

    std::uint64_t lastTurn(const std::string &client) const
    {
        const auto it = m_lastTurn.find(client);
        return it == m_lastTurn.end() ? 0 : it->second;
    }

    std::list<Waiting> m_waiting; // in the order they came
    std::unordered_map<std::string, std::uint64_t> m_lastTurn; // each client's last turn
    std::uint64_t m_turns = 0;
    Id m_lastId = 0;
};

} // namespace quorvel::backend

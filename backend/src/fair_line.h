#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorvel::backend {

// Who a request is for, in every line it waits in: its network (an IPv4 address, an IPv6 /48),
// then within it its account (or, for a request signed in to none, its address).
struct Turns
{
    std::string network;
    std::string account;
};

// Requests waiting for one thing (a database connection, a share's place, an account's password
// check), and whose turn is next. Networks take turns first, then the accounts within a network,
// then one account's requests in the order they came. Among networks (and among one network's
// accounts), the one holding the fewest of the thing now goes first; those alike go round in turn,
// a newcomer to the round at its end. Nothing is kept of a network that holds and waits for nothing:
// resting earns no credit, a new network or account gets no more than one at work, and one with
// many requests waiting gets no more turns than one with one. A request may be pushed as preferred
// (a network that signed in to the account before): preferred ones go before all others. Not
// thread-safe: its owner's lock guards it.
template<typename T>
class FairLine
{
public:
    using Id = std::uint64_t;

    // Waits in line; the id takes it out again (leave).
    Id push(const Turns &turns, T item, bool preferred = false)
    {
        const Id id = ++m_lastId;
        Network &network = networkOf(turns.network);
        Account &account = accountOf(network, turns.account);
        if (account.queue.empty())
            account.round = ++network.rounds;
        if (network.waiting == 0)
            network.round = ++m_rounds;
        ++network.waiting;
        account.queue.push_back(id);
        m_waiting.emplace(id, Waiting {turns, std::move(item), preferred});
        if (preferred)
            ++m_preferred;
        return id;
    }

    // Takes a waiting item out of line (its client went, or it waits no longer): false when it is
    // not in line (it was served meanwhile).
    bool leave(Id id)
    {
        const auto it = m_waiting.find(id);
        if (it == m_waiting.end())
            return false;
        const Turns turns = it->second.turns;
        if (it->second.preferred)
            --m_preferred;
        m_waiting.erase(it);
        Network &network = m_networks.at(turns.network);
        Account &account = network.accounts.at(turns.account);
        for (auto place = account.queue.begin(); place != account.queue.end(); ++place) {
            if (*place == id) {
                account.queue.erase(place);
                break;
            }
        }
        --network.waiting;
        forgetIfIdle(turns);
        return true;
    }

    // The next in turn, out of line, its network and account counted as holding one more (done()
    // gives it back). `eligible(holding)`: whether a network holding so many may take it now; none
    // eligible: nullopt.
    template<typename Eligible>
    std::optional<T> pop(Eligible eligible)
    {
        if (m_waiting.empty())
            return std::nullopt;
        const bool preferredOnly = m_preferred > 0;
        Network *best = nullptr;
        Account *bestAccount = nullptr;
        for (auto &[name, network] : m_networks) {
            if (network.waiting == 0 || !eligible(network.holding))
                continue;
            Account *account = nextAccount(network, preferredOnly);
            if (!account)
                continue;
            if (!best || before(network, *best)) {
                best = &network;
                bestAccount = account;
            }
        }
        if (!best)
            return std::nullopt;
        Id id = bestAccount->queue.front();
        if (preferredOnly) {
            for (const Id waiting : bestAccount->queue) {
                if (m_waiting.at(waiting).preferred) {
                    id = waiting;
                    break;
                }
            }
        }
        const auto it = m_waiting.find(id);
        T item = std::move(it->second.item);
        const Turns turns = it->second.turns;
        if (it->second.preferred)
            --m_preferred;
        m_waiting.erase(it);
        for (auto place = bestAccount->queue.begin(); place != bestAccount->queue.end(); ++place) {
            if (*place == id) {
                bestAccount->queue.erase(place);
                break;
            }
        }
        --best->waiting;
        // Served: to the end of the round, and holding one more.
        best->round = ++m_rounds;
        bestAccount->round = ++best->rounds;
        ++best->holding;
        ++bestAccount->holding;
        forgetIfIdle(turns);
        return item;
    }
    std::optional<T> pop()
    {
        return pop([](std::size_t) { return true; });
    }

    // Served without waiting: counted as holding one more, as if it had waited.
    void served(const Turns &turns)
    {
        Network &network = networkOf(turns.network);
        Account &account = accountOf(network, turns.account);
        ++network.holding;
        ++account.holding;
    }

    // Gives back what was served.
    void done(const Turns &turns)
    {
        const auto it = m_networks.find(turns.network);
        if (it == m_networks.end())
            return;
        Network &network = it->second;
        if (network.holding > 0)
            --network.holding;
        if (const auto account = network.accounts.find(turns.account); account != network.accounts.end())
            if (account->second.holding > 0)
                --account->second.holding;
        forgetIfIdle(turns);
    }

    // What a network holds now.
    std::size_t holding(const std::string &network) const
    {
        const auto it = m_networks.find(network);
        return it == m_networks.end() ? 0 : it->second.holding;
    }

    // Whether one of those waiting may take it now (eligible as for pop).
    template<typename Eligible>
    bool anyEligible(Eligible eligible) const
    {
        for (const auto &[name, network] : m_networks)
            if (network.waiting > 0 && eligible(network.holding))
                return true;
        return false;
    }

    bool empty() const { return m_waiting.empty(); }
    std::size_t size() const { return m_waiting.size(); }
    // Networks and accounts known: those holding or waiting for some (for tests).
    std::size_t networksKept() const { return m_networks.size(); }

private:
    struct Waiting
    {
        Turns turns;
        T item;
        bool preferred = false;
    };
    struct Account
    {
        std::size_t holding = 0;
        std::uint64_t round = 0; // its place in its network's round
        std::list<Id> queue; // its requests in the order they came
    };
    struct Network
    {
        std::size_t holding = 0;
        std::size_t waiting = 0;
        std::uint64_t round = 0; // its place in the round of networks
        std::uint64_t rounds = 0; // its accounts' round
        std::unordered_map<std::string, Account> accounts;
    };

    static bool before(const Network &a, const Network &b)
    {
        if (a.holding != b.holding)
            return a.holding < b.holding;
        return a.round < b.round;
    }

    // The account of `network` whose turn is next (only those with a preferred request waiting when
    // `preferredOnly`).
    Account *nextAccount(Network &network, bool preferredOnly)
    {
        Account *best = nullptr;
        for (auto &[name, account] : network.accounts) {
            if (account.queue.empty())
                continue;
            if (preferredOnly && !hasPreferred(account))
                continue;
            if (!best || account.holding < best->holding
                || (account.holding == best->holding && account.round < best->round))
                best = &account;
        }
        return best;
    }

    bool hasPreferred(const Account &account) const
    {
        for (const Id id : account.queue)
            if (m_waiting.at(id).preferred)
                return true;
        return false;
    }

    Network &networkOf(const std::string &name) { return m_networks[name]; }
    static Account &accountOf(Network &network, const std::string &name) { return network.accounts[name]; }

    // A network or account holding and waiting for nothing is forgotten: it comes back as a newcomer
    // does, at the end of the round.
    void forgetIfIdle(const Turns &turns)
    {
        const auto it = m_networks.find(turns.network);
        if (it == m_networks.end())
            return;
        Network &network = it->second;
        if (const auto account = network.accounts.find(turns.account);
            account != network.accounts.end() && account->second.holding == 0 && account->second.queue.empty())
            network.accounts.erase(account);
        if (network.holding == 0 && network.waiting == 0 && network.accounts.empty())
            m_networks.erase(it);
    }

    std::unordered_map<Id, Waiting> m_waiting;
    std::unordered_map<std::string, Network> m_networks;
    std::size_t m_preferred = 0;
    std::uint64_t m_rounds = 0;
    Id m_lastId = 0;
};

} // namespace quorvel::backend

#pragma once

// The server's counts of who is connected, kept on the event loop: a place is taken and given back
// once, and a key leaves its map with its last place, so that the maps hold only clients present.

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvel::backend {

using CountsByKey = std::map<std::string, std::size_t>;

// Takes one off `key`'s count, if it has one; the key goes with its last.
void countDown(CountsByKey &counts, const std::string &key);

// One place in a count by key, given back at most once however many ends reach it.
class CountedPlace
{
public:
    CountedPlace() = default;
    CountedPlace(const CountedPlace &) = delete;
    CountedPlace &operator=(const CountedPlace &) = delete;

    // Takes a place under `key` unless `cap` places are taken there already (0: no cap); false,
    // taking none, then.
    bool take(CountsByKey &counts, const std::string &key, std::size_t cap);
    void giveBack();

private:
    CountsByKey *m_counts = nullptr; // while a place is taken
    std::string m_key;
};

// An item's place on its key's list, oldest first. The key leaves the map with its last item: what
// walks the lists takes each one's front.
template<class T>
class ListPlace
{
public:
    using Lists = std::unordered_map<std::string, std::list<T *>>;

    void enter(Lists &lists, const std::string &key, T *item)
    {
        auto &list = lists[key];
        m_at = list.insert(list.end(), item);
    }

    void leave(Lists &lists, const std::string &key)
    {
        if (!m_at)
            return;
        const auto it = lists.find(key);
        it->second.erase(*m_at);
        if (it->second.empty())
            lists.erase(it);
        m_at.reset();
    }

private:
    std::optional<typename std::list<T *>::iterator> m_at;
};

} // namespace quorvel::backend

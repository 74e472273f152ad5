#include "connection_counts.h"

namespace quorvel::backend {

void countDown(CountsByKey &counts, const std::string &key)
{
    const auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0)
        counts.erase(it);
}

bool CountedPlace::take(CountsByKey &counts, const std::string &key, std::size_t cap)
{
    std::size_t &taken = counts[key];
    if (cap > 0 && taken >= cap)
        return false;
    ++taken;
    m_counts = &counts;
    m_key = key;
    return true;
}

void CountedPlace::giveBack()
{
    if (!m_counts)
        return;
    countDown(*m_counts, m_key);
    m_counts = nullptr;
}

} // namespace quorvel::backend

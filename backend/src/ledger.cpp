#include "ledger.h"

#include <algorithm>
#include <utility>

namespace quorvel::backend {

Ledger::Ledger(const LedgerBounds &bounds)
    : m_bounds(bounds)
{ }

bool Ledger::take(const std::vector<std::string> &keys, std::size_t bytes, std::size_t holding, bool always)
{
    if (bytes == 0)
        return true;
    if (!always && !fitsNow(keys, bytes, holding))
        return false;
    m_total += bytes;
    m_peak = std::max(m_peak, m_total);
    for (const std::string &key : keys)
        m_perKey[key] += bytes;
    return true;
}

bool Ledger::fits(const std::vector<std::string> &keys, std::size_t bytes, std::size_t holding) const
{
    return fitsNow(keys, bytes, holding + bytes);
}

void Ledger::give(const std::vector<std::string> &keys, std::size_t bytes)
{
    if (bytes == 0)
        return;
    m_total -= std::min(bytes, m_total);
    for (const std::string &key : keys)
        giveKey(key, bytes);
}

bool Ledger::takeKey(const std::string &key, std::size_t bytes)
{
    std::size_t &held = m_perKey[key];
    if (held + bytes > m_bounds.share) {
        if (held == 0)
            m_perKey.erase(key);
        return false;
    }
    held += bytes;
    return true;
}

void Ledger::giveKey(const std::string &key, std::size_t bytes)
{
    const auto it = m_perKey.find(key);
    if (it == m_perKey.end())
        return;
    it->second -= std::min(bytes, it->second);
    if (it->second == 0)
        m_perKey.erase(it);
}

std::size_t Ledger::heldBy(const std::string &key) const
{
    const auto it = m_perKey.find(key);
    return it == m_perKey.end() ? 0 : it->second;
}

std::size_t Ledger::takePeak()
{
    return std::exchange(m_peak, m_total);
}

bool Ledger::sharesFit(const std::vector<std::string> &keys, std::size_t bytes) const
{
    return std::all_of(
        keys.begin(), keys.end(), [&](const std::string &key) { return heldBy(key) + bytes <= m_bounds.share; });
}

std::size_t Ledger::room(const std::vector<std::string> &keys) const
{
    const std::size_t large = m_bounds.bound - std::min(m_bounds.reserve, m_bounds.bound);
    std::size_t room = large > m_total ? large - m_total : 0;
    for (const std::string &key : keys) {
        const std::size_t held = heldBy(key);
        room = std::min(room, m_bounds.share > held ? m_bounds.share - held : 0);
    }
    return room;
}

bool Ledger::fitsNow(const std::vector<std::string> &keys, std::size_t bytes, std::size_t holding) const
{
    const std::size_t bound
        = holding > m_bounds.smallHolder ? m_bounds.bound - std::min(m_bounds.reserve, m_bounds.bound) : m_bounds.bound;
    return m_total + bytes <= bound && sharesFit(keys, bytes);
}

} // namespace quorvel::backend

#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::backend {

// The bound of everything held for clients, and each client's part of it.
struct LedgerBounds
{
    std::size_t bound = 0; // all clients together
    std::size_t share = 0; // one key (a client address, an account)
    // The last part of the bound is kept for holders of at most smallHolder bytes, so that a crowd
    // of large requests leaves the small ones served.
    std::size_t reserve = 0;
    std::size_t smallHolder = 0;
};

// Bytes held for clients, against one bound, with a share per key. A holder (a connection) counts
// what it holds under each of its keys at once. Not locked: used by one thread.
class Ledger
{
public:
    explicit Ledger(const LedgerBounds &bounds);

    // Takes `bytes` more under each of `keys` for a holder that then holds `holding` in all; false,
    // and nothing taken, when that would pass a key's share or the bound. `always`: counted even
    // past them (what is held already and cannot be refused).
    bool take(const std::vector<std::string> &keys, std::size_t bytes, std::size_t holding, bool always = false);
    // Whether `bytes` more would fit now, for a holder that holds `holding` already.
    bool fits(const std::vector<std::string> &keys, std::size_t bytes, std::size_t holding) const;
    // The most a holder under `keys` could take now, beside what it holds and however much that is
    // already: what every key's share and the bound's part for large holders have left.
    std::size_t room(const std::vector<std::string> &keys) const;
    void give(const std::vector<std::string> &keys, std::size_t bytes);

    // A holder that learns one more key (the account of a request whose head it has read) counts
    // what it holds under that key too; false when that passes the key's share.
    bool takeKey(const std::string &key, std::size_t bytes);
    void giveKey(const std::string &key, std::size_t bytes);

    std::size_t total() const { return m_total; }
    std::size_t heldBy(const std::string &key) const;
    // The most held at once since the last call (or the start); the count starts again from now.
    std::size_t takePeak();

private:
    bool sharesFit(const std::vector<std::string> &keys, std::size_t bytes) const;
    bool fitsNow(const std::vector<std::string> &keys, std::size_t bytes, std::size_t holding) const;

    LedgerBounds m_bounds;
    std::size_t m_total = 0;
    std::size_t m_peak = 0;
    std::unordered_map<std::string, std::size_t> m_perKey;
};

} // namespace quorvel::backend

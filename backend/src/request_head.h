#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <httplib.h>

#include <cstddef>

namespace quorvel::backend {

// The head as the handlers see it, from Beast's parse of it: method, target, the path decoded, the
// version and the fields. The query stays in the target, for the handlers that read it.
httplib::Request requestHeadOf(const boost::beast::http::request_header<> &header);

// What a head holds from its parse until its answer is sent: Beast's parse, the copy
// above (each field and string as allocated) and what a handler makes of its query (each key and
// value decoded into a pair, then parsed further: for REST, each list's items as they are built
// and bound into the statement). Counted in one pass over the target, before anything is built.
std::size_t headCost(const httplib::Request &head);

// What a handler makes of one key of a query, beside the decoded text.
constexpr std::size_t kHeldPerQueryKey = 384;

// What the services make of each byte of a head's target and fields as they read them, beside its
// parse and copy: the copies they take of a field, trimmed and lower-cased ones, and a refusal that
// echoes it (a 64 KB `Range` held 400 KB more while REST refused it).
constexpr std::size_t kHeldPerHeadByte = 8;

// What REST makes of a target, beyond the above, from its parse to its statement sent (measured in
// the worst shapes, each list at a length just past a power of two, where its vectors are twice
// what they hold): a filter (a key whose value has a dot: `op.value`) with its condition, bound
// value and statement text; each further item of a list (an order key, a condition of `or=(…)`);
// each value of `in.(…)`, which is written once into its array literal (counted with the target's
// bytes), its place kept in a table of the values written (its repeats are dropped) that grows to
// twice the values, half full; each column of `columns=` or `on_conflict=`, which an upsert writes
// three times into its statement; each item of `select`, and each embed (a "(" in `select`), which
// is a sub-select of its own.
constexpr std::size_t kHeldPerRestFilter = 384;
constexpr std::size_t kHeldPerListItem = 256;
constexpr std::size_t kHeldPerInValue = 32;
constexpr std::size_t kHeldPerColumnItem = 1024;
constexpr std::size_t kHeldPerSelectItem = 768;
constexpr std::size_t kHeldPerEmbed = 3072;

} // namespace quorvel::backend

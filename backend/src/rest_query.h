#pragma once

#include "api_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
} // namespace httplib

namespace quorvel::backend {

// One entry of a `select=` list: `*`, a column (optionally `alias:column::type`), or an embedded
// relation `alias:table!hint(...)`.
struct OrderTerm
{
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

struct SelectItem
{
    enum class Kind { Star, Column, Embed };

    Kind kind = Kind::Column;
    std::string name;
    std::string alias; // empty: the name
    std::string hint; // embeds: foreign key name or column that picks the relation
    bool inner = false;
    std::string cast; // columns: a type from the allowed list, or empty
    std::vector<SelectItem> children;
    std::vector<OrderTerm> order; // embeds: `<name>.order=` orders the embedded rows

    const std::string &outputName() const { return alias.empty() ? name : alias; }
};

enum class FilterOp { Eq, Neq, Gt, Gte, Lt, Lte, Like, Ilike, In, Is };

// An `in` list as it is bound: one PostgreSQL array literal ({a,"b,c","say \"hi\""}) of its values,
// each once, in the order first sent. A repeat matches no further row, but PostgreSQL's planner
// estimates each element it is given, and each element costs the gateway its own copy: a list
// written as one text of about the list's size is all that is held of it.
struct InList
{
    std::string literal; // "{}" for an empty list
    std::size_t count = 0; // the values left once repeats are dropped
};

// `column=[not.]op.value`; values stay text and are bound as statement parameters.
struct Filter
{
    std::string column;
    bool negated = false;
    FilterOp op = FilterOp::Eq;
    std::vector<std::string> values; // one value; `is`: null, true, false or unknown; empty for `in`
    InList list; // `in`
};

// `or=(...)`, `and=(...)`: conditions joined by OR or AND, each a filter (`column.[not.]op.value`)
// or a nested group (`[not.]or(...)`, `[not.]and(...)`).
struct FilterTree
{
    enum class Kind { Leaf, And, Or };

    Kind kind = Kind::Leaf;
    bool negated = false;
    Filter leaf; // Leaf only
    std::vector<FilterTree> children; // And, Or
};

// What a request may ask of one logic tree: the text comes from anyone, and each level and each
// condition costs the parser and the database.
constexpr int kMaxLogicDepth = 16;
constexpr int kMaxLogicConditions = 64;
// Embeds within embeds: the parser and the SQL builder recurse once per level, and Quorvel's
// deepest read embeds one level; the bound keeps a long select text from nesting thousands deep.
constexpr int kMaxEmbedDepth = 16;

// What a request's Prefer headers ask for.
struct Preferences
{
    enum class Return { Unspecified, Minimal, Representation, HeadersOnly };
    Return returning = Return::Unspecified;
    bool countExact = false;
    enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };
    Resolution resolution = Resolution::None;
    std::vector<std::string> applied;
};

// What a request asks of a table, from its query parameters and its Range header.
struct RequestShape
{
    std::vector<SelectItem> select;
    std::vector<Filter> filters;
    std::vector<FilterTree> trees; // or=, and=, not.or=, not.and=
    std::vector<OrderTerm> order;
    std::optional<long long> limit;
    std::optional<long long> offset;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::string>> onConflict;
};

// Each parser throws ApiError PGRST100 (400) on text it does not accept.
std::vector<SelectItem> parseSelect(std::string_view text);
Filter parseFilter(const std::string &column, std::string_view expression);
// `key` is "or", "and", "not.or" or "not.and"; `value` the parenthesised list. Deeper than
// kMaxLogicDepth groups or more than kMaxLogicConditions filters in all are refused.
FilterTree parseLogicTree(std::string_view key, std::string_view value);
std::vector<OrderTerm> parseOrder(std::string_view text);
// `(a,"b,c","say \"hi\"",c"d)` -> {a, b,c, say "hi", c"d}: a quoted value ends at a quote followed by
// a comma or the list's end; an unquoted one may hold quotes and "(" but not ")".
std::vector<std::string> parseInList(std::string_view text);
// The same list as it is bound, its repeats dropped (see InList).
InList inListOf(std::string_view text);
// `"a","b"` or `a,b` (the `columns=` and `on_conflict=` parameters)
std::vector<std::string> parseColumnList(std::string_view text, const char *what);

bool isPlainIdentifier(std::string_view text);

// The Prefer headers' known tokens; the others are ignored.
Preferences parsePreferences(const httplib::Request &req);
// The query parameters (decoded, in order) and the Range header ("first-last" rows, counted from
// zero) of a table's request; throws ApiError on what it does not accept (416 for a bad range).
RequestShape parseShape(const std::vector<std::pair<std::string, std::string>> &params, const httplib::Request &req);
// The arguments of a function called with GET: the query's parameters but apikey and those that
// shape the answer (select, order, limit, offset), each key once, where it was first given, with the
// value it was last given.
OrderedJson callArguments(const std::vector<std::pair<std::string, std::string>> &params);
// `<embed>.order`: the order of an embed's rows.
bool isEmbedOrder(const std::string &key);

// PostgreSQL's own refusal (22021) of text holding `byte`, as the hosted service passes it on: a
// value with a NUL (libpq would cut it short there) or with bytes that are not UTF-8 gets it before
// it reaches the database.
ApiError invalidByteSequence(unsigned char byte);

} // namespace quorvel::backend

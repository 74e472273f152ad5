#include "rest_query.h"

#include "api_error.h"
#include "http_util.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>

namespace quorvel::backend {

namespace {

ApiError parseError(const std::string &what, std::string_view input, const std::string &details)
{
    return restError(400, "PGRST100", "failed to parse " + what + " (" + std::string(input) + ")", details);
}

// Types a select may cast a column to; anything else is refused rather than written into SQL.
constexpr std::array<std::string_view, 14> kAllowedCasts = {"text", "integer", "int", "bigint", "numeric", "real",
    "double precision", "boolean", "json", "jsonb", "date", "timestamptz", "uuid", "varchar"};

class SelectParser
{
public:
    explicit SelectParser(std::string_view text)
        : m_text(text)
    { }

    std::vector<SelectItem> parse()
    {
        std::vector<SelectItem> items = parseItems();
        skipSpace();
        if (m_pos != m_text.size())
            fail("unexpected \"" + std::string(1, m_text[m_pos]) + "\"");
        return items;
    }

private:
    [[noreturn]] void fail(const std::string &details)
    {
        throw parseError("select parameter", m_text, details + " at column " + std::to_string(m_pos + 1));
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }

    bool consume(char c)
    {
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    std::string identifier()
    {
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            ++m_pos;
            std::string out;
            while (m_pos < m_text.size() && m_text[m_pos] != '"')
                out += m_text[m_pos++];
            if (m_pos >= m_text.size() || out.empty())
                fail("unterminated or empty quoted name");
            ++m_pos;
            return out;
        }
        const std::size_t start = m_pos;
        while (
            m_pos < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
            ++m_pos;
        if (start == m_pos)
            fail(m_pos < m_text.size() ? "unexpected \"" + std::string(1, m_text[m_pos]) + "\" expecting a name"
                                       : "unexpected end of input expecting a name");
        return std::string(m_text.substr(start, m_pos - start));
    }

    // One more than the commas outside parentheses and quoted names: the items of the top level, in
    // text the parser accepts.
    std::size_t topLevelItems() const
    {
        std::size_t items = 1;
        std::size_t depth = 0;
        bool quoted = false;
        for (const char c : m_text) {
            if (c == '"')
                quoted = !quoted;
            else if (quoted)
                continue;
            else if (c == '(')
                ++depth;
            else if (c == ')' && depth > 0)
                --depth;
            else if (c == ',' && depth == 0)
                ++items;
        }
        return items;
    }

    std::vector<SelectItem> parseItems()
    {
        std::vector<SelectItem> items;
        // Room for the top level's items at once: a wide select is not moved to a new block at each
        // doubling, each a fresh mapping paged in again.
        if (m_depth == 0)
            items.reserve(topLevelItems());
        do {
            items.push_back(parseItem());
        } while (consume(','));
        return items;
    }

    SelectItem parseItem()
    {
        SelectItem item;
        if (consume('*')) {
            item.kind = SelectItem::Kind::Star;
            item.name = "*";
            return item;
        }
        std::string first = identifier();
        skipSpace();
        if (m_pos + 1 < m_text.size() && m_text[m_pos] == ':' && m_text[m_pos + 1] != ':') {
            ++m_pos;
            item.alias = std::move(first);
            item.name = identifier();
        } else {
            item.name = std::move(first);
        }
        while (consume('!')) {
            std::string h = identifier();
            if (h == "inner")
                item.inner = true;
            else if (h == "left")
                item.inner = false;
            else
                item.hint = std::move(h);
        }
        if (consume('(')) {
            item.kind = SelectItem::Kind::Embed;
            if (m_depth == kMaxEmbedDepth)
                fail("embedded relations nested deeper than " + std::to_string(kMaxEmbedDepth) + " levels");
            ++m_depth;
            skipSpace();
            if (!consume(')')) {
                item.children = parseItems();
                if (!consume(')'))
                    fail("expecting \")\"");
            }
            --m_depth;
            return item;
        }
        if (!item.hint.empty() || item.inner)
            fail("\"!\" is only allowed on embedded relations");
        item.kind = SelectItem::Kind::Column;
        skipSpace();
        if (m_pos + 1 < m_text.size() && m_text[m_pos] == ':' && m_text[m_pos + 1] == ':') {
            m_pos += 2;
            skipSpace();
            const std::size_t start = m_pos;
            while (m_pos < m_text.size()
                && (std::isalpha(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == ' '))
                ++m_pos;
            std::string cast(m_text.substr(start, m_pos - start));
            while (!cast.empty() && cast.back() == ' ')
                cast.pop_back();
            std::transform(cast.begin(), cast.end(), cast.begin(), [](unsigned char c) { return std::tolower(c); });
            if (std::find(kAllowedCasts.begin(), kAllowedCasts.end(), cast) == kAllowedCasts.end())
                fail("unsupported cast \"" + cast + "\"");
            item.cast = std::move(cast);
        }
        return item;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_depth = 0;
};

// `text` less the spaces (only ' ') at its ends.
std::string_view trimmedSpaces(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

ApiError invalidByteSequence(unsigned char byte)
{
    static constexpr char kHex[] = "0123456789abcdef";
    return restError(400, "22021",
        std::string("invalid byte sequence for encoding \"UTF8\": 0x") + kHex[byte >> 4] + kHex[byte & 15]);
}

bool isPlainIdentifier(std::string_view text)
{
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())))
        return false;
    return std::all_of(
        text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::vector<SelectItem> parseSelect(std::string_view text)
{
    // A quoted alias is written into the statement, which libpq sends up to its first NUL.
    if (text.find('\0') != std::string_view::npos)
        throw invalidByteSequence(0);
    if (text.find_first_not_of(" \t") == std::string_view::npos) {
        SelectItem star;
        star.kind = SelectItem::Kind::Star;
        star.name = "*";
        return {star};
    }
    return SelectParser(text).parse();
}

namespace {

// Calls `take` with each value of an `in` list, unquoted and unescaped, in the order written; the view
// lasts until the next call. The hosted service's grammar: a value is "quoted" (backslash escapes the
// next character) when its closing quote is followed by a comma or the end of the list; otherwise it
// is everything up to the next comma, quotes and opening parentheses included. The JS client relies
// on that: it quotes only values that contain a comma or a parenthesis and sends every other value as
// it is.
template<typename Take>
void readInList(std::string_view text, Take &&take)
{
    const auto fail = [&](const std::string &details) -> ApiError { return parseError("filter", text, details); };
    // Spaces and tabs around the parentheses are allowed, as by the hosted service.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::string_view list = text;
    while (!list.empty() && isBlank(list.front()))
        list.remove_prefix(1);
    while (!list.empty() && isBlank(list.back()))
        list.remove_suffix(1);
    if (list.size() < 2 || list.front() != '(' || list.back() != ')')
        throw fail("an \"in\" list must be written as (value,value,...)");
    std::string_view body = list.substr(1, list.size() - 2);
    while (!body.empty() && isBlank(body.front()))
        body.remove_prefix(1);
    if (body.empty())
        return;
    // A quoted value's bytes, unescaped; an unquoted value is read where it lies.
    std::string unquoted;
    std::size_t pos = 0;
    while (true) {
        std::string_view value;
        bool quoted = false;
        if (pos < body.size() && body[pos] == '"') {
            unquoted.clear();
            std::size_t p = pos + 1;
            bool closed = false;
            while (p < body.size()) {
                const char c = body[p++];
                if (c == '\\' && p < body.size()) {
                    unquoted += body[p++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    unquoted += c;
                }
            }
            if (closed && (p == body.size() || body[p] == ',')) {
                quoted = true;
                value = unquoted;
                pos = p;
            }
        }
        if (!quoted) {
            const std::size_t comma = body.find(',', pos);
            const std::size_t end = comma == std::string_view::npos ? body.size() : comma;
            value = body.substr(pos, end - pos);
            // A ")" would close the list early: the value must be quoted.
            if (value.find(')') != std::string_view::npos)
                throw fail("unexpected \")\" in an unquoted value; quote the value");
            pos = end;
        }
        take(value);
        if (pos == body.size())
            break;
        ++pos; // the comma
    }
}

// The bytes an array literal cannot hold bare: braces, a quote, a backslash, the comma between
// elements and the blanks PostgreSQL drops around a bare element.
constexpr std::array<bool, 256> kQuotedInArrays = [] {
    std::array<bool, 256> quoted {};
    for (const unsigned char c : std::string_view("{}\",\\ \t\n\r\v\f"))
        quoted[c] = true;
    return quoted;
}();

// Whether an array literal may hold `value` without quotes: not empty, none of the bytes above, and
// not the word null, which PostgreSQL reads bare as NULL.
bool standsBare(std::string_view value)
{
    static constexpr std::string_view kNull = "null";
    const auto sameLetter = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
    if (value.empty() || std::equal(value.begin(), value.end(), kNull.begin(), kNull.end(), sameLetter))
        return false;
    return std::none_of(
        value.begin(), value.end(), [](char c) { return kQuotedInArrays[static_cast<unsigned char>(c)]; });
}

// `value` as an element of an array literal: bare when it can stand bare, else quoted with a
// backslash before each quote and backslash in it. One value is written one way only, so two
// elements are the same text exactly when their values are.
void appendElement(std::string &literal, std::string_view value)
{
    if (standsBare(value)) {
        literal += value;
        return;
    }
    literal += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\')
            literal += '\\';
        literal += c;
    }
    literal += '"';
}

// The elements already written to an array literal, by where their text lies in it: an open-addressed
// table of 8 bytes a slot, at most half full, grown as distinct values come (a list of one value
// repeated keeps it at its first size).
class ElementSet
{
public:
    // Whether the element at [start, start + size) of `literal` was not there before; then it is kept.
    // The hash is the standard library's, with no key: a stranger can send values that all land on
    // one slot. So a value looks at kMostProbes slots at most; past them it counts as new and is not
    // kept for later values to find (a repeat may then stay in the list, which changes no answer),
    // and each value costs a bounded number of comparisons whatever the list holds.
    bool insert(const std::string &literal, std::uint32_t start, std::uint32_t size)
    {
        if (2 * (m_count + 1) > m_slots.size())
            grow(literal);
        const std::string_view element(literal.data() + start, size);
        std::size_t i = slotOf(element);
        for (std::size_t probe = 0; probe < kMostProbes; ++probe, i = (i + 1) & (m_slots.size() - 1)) {
            Slot &slot = m_slots[i];
            if (slot.size == kEmpty) {
                slot = {start, size};
                ++m_count;
                return true;
            }
            if (std::string_view(literal.data() + slot.start, slot.size) == element)
                return false;
        }
        return true;
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    static constexpr std::size_t kMostProbes = 64;
    struct Slot
    {
        std::uint32_t start = 0;
        std::uint32_t size = kEmpty;
    };

    std::size_t slotOf(std::string_view element) const
    {
        return std::hash<std::string_view> {}(element) & (m_slots.size() - 1);
    }

    void grow(const std::string &literal)
    {
        std::vector<Slot> old(std::max<std::size_t>(16, 2 * m_slots.size()));
        old.swap(m_slots);
        for (const Slot &slot : old) {
            if (slot.size == kEmpty)
                continue;
            std::size_t i = slotOf(std::string_view(literal.data() + slot.start, slot.size));
            std::size_t probe = 0;
            while (m_slots[i].size != kEmpty && ++probe < kMostProbes)
                i = (i + 1) & (m_slots.size() - 1);
            if (m_slots[i].size == kEmpty)
                m_slots[i] = slot;
            else
                --m_count; // left out as insert leaves a value out: only its repeats stay
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

} // namespace

std::vector<std::string> parseInList(std::string_view text)
{
    std::vector<std::string> values;
    readInList(text, [&](std::string_view value) { values.emplace_back(value); });
    return values;
}

InList inListOf(std::string_view text)
{
    InList list;
    // Each value takes no more room written than sent, but for the quotes and backslashes it gains.
    list.literal.reserve(text.size() + 2);
    list.literal += '{';
    ElementSet written;
    readInList(text, [&](std::string_view value) {
        const std::size_t before = list.literal.size();
        if (list.count > 0)
            list.literal += ',';
        const std::size_t start = list.literal.size();
        appendElement(list.literal, value);
        if (written.insert(list.literal, static_cast<std::uint32_t>(start),
                static_cast<std::uint32_t>(list.literal.size() - start)))
            ++list.count;
        else
            list.literal.resize(before);
    });
    list.literal += '}';
    return list;
}

Filter parseFilter(const std::string &column, std::string_view expression)
{
    // libpq passes text parameters as C strings: a NUL byte would silently cut the value short.
    if (expression.find('\0') != std::string_view::npos)
        throw invalidByteSequence(0);
    Filter filter;
    filter.column = column;
    std::string_view rest = expression;
    if (rest.substr(0, 4) == "not.") {
        filter.negated = true;
        rest.remove_prefix(4);
    }
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
        throw parseError("filter", expression, "expecting an operator followed by \".\" and a value");
    const std::string_view op = rest.substr(0, dot);
    const std::string_view value = rest.substr(dot + 1);
    static const std::array<std::pair<std::string_view, FilterOp>, 10> kOps
        = {{{"eq", FilterOp::Eq}, {"neq", FilterOp::Neq}, {"gt", FilterOp::Gt}, {"gte", FilterOp::Gte},
            {"lt", FilterOp::Lt}, {"lte", FilterOp::Lte}, {"like", FilterOp::Like}, {"ilike", FilterOp::Ilike},
            {"in", FilterOp::In}, {"is", FilterOp::Is}}};
    const auto found = std::find_if(kOps.begin(), kOps.end(), [&](const auto &entry) { return entry.first == op; });
    if (found == kOps.end())
        throw parseError("filter", expression,
            "unknown operator \"" + std::string(op)
                + "\"; expecting one of eq, neq, gt, gte, lt, lte, like, ilike, in, is");
    filter.op = found->second;
    if (filter.op == FilterOp::In) {
        filter.list = inListOf(value);
    } else if (filter.op == FilterOp::Is) {
        const std::string keyword = lower(value);
        if (keyword != "null" && keyword != "true" && keyword != "false" && keyword != "unknown")
            throw parseError("filter", expression, "\"is\" accepts null, true, false or unknown");
        filter.values = {keyword};
    } else {
        filter.values = {std::string(value)};
    }
    return filter;
}

namespace {

// The hosted service's logic trees: `(cond,cond,...)`, a condition being `[not.]or(...)`,
// `[not.]and(...)` or `column.[not.]op.value`. A value is "quoted" (a backslash escapes the next
// character; then a comma or ")" must follow) or runs to the next comma or ")"; an `in` list is
// its parenthesised list, quotes inside it kept for the list's own parser.
class LogicTreeParser
{
public:
    LogicTreeParser(std::string_view key, std::string_view text)
        : m_key(key)
        , m_text(text)
    { }

    FilterTree parse()
    {
        FilterTree tree;
        std::string_view key = m_key;
        if (key.substr(0, 4) == "not.") {
            tree.negated = true;
            key.remove_prefix(4);
        }
        tree.kind = key == "or" ? FilterTree::Kind::Or : FilterTree::Kind::And;
        if (m_text.find('\0') != std::string_view::npos)
            throw invalidByteSequence(0);
        group(tree, 1);
        if (m_pos != m_text.size())
            fail("unexpected \"" + std::string(1, m_text[m_pos]) + "\" after the list");
        return tree;
    }

private:
    [[noreturn]] void fail(const std::string &details)
    {
        throw parseError("logic tree", m_text, details + " at column " + std::to_string(m_pos + 1));
    }

    bool at(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    void expect(char c)
    {
        if (!at(c))
            fail(std::string("expecting \"") + c + "\"");
        ++m_pos;
    }

    // `(cond,cond,...)` into `tree`, which stands `depth` groups deep.
    void group(FilterTree &tree, int depth)
    {
        if (depth > kMaxLogicDepth)
            fail("groups nested deeper than " + std::to_string(kMaxLogicDepth) + " levels");
        expect('(');
        while (true) {
            tree.children.push_back(condition(depth));
            if (!at(','))
                break;
            ++m_pos;
        }
        expect(')');
    }

    FilterTree condition(int depth)
    {
        FilterTree node;
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != '(' && m_text[m_pos] != ','
            && m_text[m_pos] != ')')
            ++m_pos;
        std::string_view name = m_text.substr(start, m_pos - start);
        if (name == "not" && at('.')) {
            // `not.or(...)`, `not.and(...)`; a column called "not" is read below.
            const std::size_t word = m_pos + 1;
            std::size_t end = word;
            while (end < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[end])))
                ++end;
            const std::string_view logic = m_text.substr(word, end - word);
            if ((logic == "or" || logic == "and") && end < m_text.size() && m_text[end] == '(') {
                node.negated = true;
                name = logic;
                m_pos = end;
            }
        }
        if ((name == "or" || name == "and") && at('(')) {
            node.kind = name == "or" ? FilterTree::Kind::Or : FilterTree::Kind::And;
            group(node, depth + 1);
            return node;
        }
        if (!isPlainIdentifier(name))
            fail("expecting a column name, \"or(\" or \"and(\"");
        expect('.');
        if (++m_conditions > kMaxLogicConditions)
            fail("more than " + std::to_string(kMaxLogicConditions) + " conditions");
        // The operator (with its "not."), then the value.
        const std::size_t opStart = m_pos;
        if (m_text.substr(m_pos, 4) == "not.")
            m_pos += 4;
        while (m_pos < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        const std::string_view op = m_text.substr(opStart, m_pos - opStart);
        expect('.');
        std::string value;
        if (op == "in" || op == "not.in") {
            value = inList();
        } else if (at('"')) {
            value = quoted();
        } else {
            const std::size_t valueStart = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != ')')
                ++m_pos;
            value = std::string(m_text.substr(valueStart, m_pos - valueStart));
        }
        node.leaf = parseFilter(std::string(name), std::string(op) + "." + value);
        return node;
    }

    std::string quoted()
    {
        ++m_pos;
        std::string value;
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size())
                ++m_pos;
            value += m_text[m_pos++];
        }
        expect('"');
        if (!at(',') && !at(')'))
            fail("expecting \",\" or \")\" after a quoted value");
        return value;
    }

    // The list as written, parentheses included, up to its ")" outside quotes.
    std::string inList()
    {
        const std::size_t start = m_pos;
        expect('(');
        bool quotedValue = false;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (quotedValue && c == '\\') {
                m_pos += 2;
                continue;
            }
            if (c == '"')
                quotedValue = !quotedValue;
            else if (c == ')' && !quotedValue)
                break;
            ++m_pos;
        }
        expect(')');
        return std::string(m_text.substr(start, m_pos - start));
    }

    std::string_view m_key;
    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_conditions = 0;
};

} // namespace

FilterTree parseLogicTree(std::string_view key, std::string_view value)
{
    return LogicTreeParser(key, value).parse();
}

std::vector<OrderTerm> parseOrder(std::string_view text)
{
    std::vector<OrderTerm> terms;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        OrderTerm term;
        // column[.direction][.nulls]: three pieces at most, so a term of a thousand dots is refused
        // before its pieces are kept.
        std::array<std::string_view, 3> pieces;
        std::size_t count = 0;
        std::size_t pos = 0;
        while (pos <= part.size()) {
            const std::size_t dot = part.find('.', pos);
            if (count == pieces.size())
                throw parseError("order", text, "expecting column[.asc|.desc][.nullsfirst|.nullslast]");
            pieces[count++] = part.substr(pos, dot == std::string_view::npos ? part.npos : dot - pos);
            if (dot == std::string_view::npos)
                break;
            pos = dot + 1;
        }
        // Trimmed as a view: erasing a leading space at a time moves the rest each time.
        const std::string column(trimmedSpaces(pieces[0]));
        if (!isPlainIdentifier(column))
            throw parseError("order", text, "expecting column[.asc|.desc][.nullsfirst|.nullslast]");
        term.column = column;
        bool directionSeen = false;
        for (std::size_t i = 1; i < count; ++i) {
            const std::string word = lower(pieces[i]);
            if ((word == "asc" || word == "desc") && !directionSeen && !term.nullsFirst) {
                term.descending = word == "desc";
                directionSeen = true;
            } else if ((word == "nullsfirst" || word == "nullslast") && !term.nullsFirst) {
                term.nullsFirst = word == "nullsfirst";
            } else {
                throw parseError("order", text,
                    "unexpected \"" + std::string(pieces[i]) + "\" expecting asc, desc, nullsfirst or nullslast");
            }
        }
        terms.push_back(std::move(term));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return terms;
}

std::vector<std::string> parseColumnList(std::string_view text, const char *what)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        std::string_view part
            = trimmedSpaces(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (part.size() >= 2 && part.front() == '"' && part.back() == '"')
            part = part.substr(1, part.size() - 2);
        if (!isPlainIdentifier(part))
            throw parseError(what, text, "expecting a comma-separated list of column names");
        out.emplace_back(part);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

namespace {

long long parseCount(const std::string &value, const char *what)
{
    if (value.empty() || value.size() > 12
        || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw restError(400, "PGRST100", std::string("failed to parse ") + what + " parameter (" + value + ")",
            "expecting a non-negative integer");
    return std::stoll(value);
}

// The embeds `<path>.order` keys name ("test_parameters", "a.b"): at each level of a select list,
// the first embed of each output name, whose namesakes after it are never named. Sorted once by level
// and name, so a key costs a search per segment of its path, however wide the select list; sorted,
// not hashed, so that no choice of names makes a search cost more than log n comparisons.
class EmbedPaths
{
public:
    explicit EmbedPaths(std::vector<SelectItem> &select)
    {
        add(nullptr, select);
        // Namesakes at a level are items of one vector: by their address, the first comes first.
        std::sort(m_embeds.begin(), m_embeds.end(), [](const Entry &a, const Entry &b) {
            if (a.parent != b.parent || a.name != b.name)
                return before(a, b);
            return std::less<const SelectItem *>()(a.item, b.item);
        });
    }

    SelectItem *find(std::string_view path) const
    {
        SelectItem *embed = nullptr;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = path.find('.', start);
            const Entry wanted {embed, path.substr(start, dot == std::string_view::npos ? path.npos : dot - start)};
            const auto at = std::lower_bound(m_embeds.begin(), m_embeds.end(), wanted, before);
            if (at == m_embeds.end() || at->parent != embed || at->name != wanted.name)
                return nullptr;
            embed = at->item;
            if (dot == std::string_view::npos)
                return embed;
            start = dot + 1;
        }
    }

private:
    struct Entry
    {
        const SelectItem *parent; // null: the top level
        std::string_view name;
        SelectItem *item = nullptr;
    };

    // By level, then name.
    static bool before(const Entry &a, const Entry &b)
    {
        if (a.parent != b.parent)
            return std::less<const SelectItem *>()(a.parent, b.parent);
        return a.name < b.name;
    }

    // Depth-first: the list's depth is bounded by kMaxEmbedDepth.
    void add(const SelectItem *parent, std::vector<SelectItem> &items)
    {
        for (SelectItem &item : items) {
            if (item.kind != SelectItem::Kind::Embed)
                continue;
            m_embeds.push_back(Entry {parent, item.outputName(), &item});
            add(&item, item.children);
        }
    }

    std::vector<Entry> m_embeds;
};

} // namespace

OrderedJson callArguments(const std::vector<std::pair<std::string, std::string>> &params)
{
    const auto isArgument = [](const std::string &key) {
        return key != "apikey" && key != "select" && key != "order" && key != "limit" && key != "offset";
    };
    // The keys sorted once (stably: namesakes stay in the order sent), never looked up in the object
    // as it grows, which an ordered object does from its first member.
    std::vector<std::size_t> byKey;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (isArgument(params[i].first))
            byKey.push_back(i);
    std::stable_sort(
        byKey.begin(), byKey.end(), [&](std::size_t a, std::size_t b) { return params[a].first < params[b].first; });
    // Where each key was first sent, the value it was last sent with.
    std::vector<const std::string *> valueAt(params.size(), nullptr);
    for (std::size_t run = 0; run < byKey.size();) {
        std::size_t end = run + 1;
        while (end < byKey.size() && params[byKey[end]].first == params[byKey[run]].first)
            ++end;
        valueAt[byKey[run]] = &params[byKey[end - 1]].second;
        run = end;
    }
    OrderedJson args = OrderedJson::object();
    auto &members = static_cast<OrderedJson::object_t::Container &>(args.get_ref<OrderedJson::object_t &>());
    members.reserve(byKey.size());
    for (std::size_t i = 0; i < params.size(); ++i)
        if (valueAt[i])
            members.emplace_back(params[i].first, *valueAt[i]);
    return args;
}

bool isEmbedOrder(const std::string &key)
{
    return key.size() > 6 && key.compare(key.size() - 6, 6, ".order") == 0;
}

Preferences parsePreferences(const httplib::Request &req)
{
    Preferences prefs;
    // One walk over the Prefer fields (any case of the name, as the map compares them): reading
    // field i by its index walks to it from the first, which costs the square of their number.
    const auto [first, last] = req.headers.equal_range("Prefer");
    for (auto field = first; field != last; ++field) {
        const std::string &header = field->second;
        std::size_t start = 0;
        while (start <= header.size()) {
            const std::size_t comma = header.find(',', start);
            const std::string token = lowerCopy(trimCopy(
                std::string_view(header).substr(start, comma == std::string::npos ? header.npos : comma - start)));
            using Apply = void (*)(Preferences &);
            static const std::pair<const char *, Apply> kTokens[] = {
                {"return=representation", [](Preferences &p) { p.returning = Preferences::Return::Representation; }},
                {"return=minimal", [](Preferences &p) { p.returning = Preferences::Return::Minimal; }},
                {"return=headers-only", [](Preferences &p) { p.returning = Preferences::Return::HeadersOnly; }},
                {"count=exact", [](Preferences &p) { p.countExact = true; }},
                {"count=planned", [](Preferences &p) { p.countExact = true; }},
                {"count=estimated", [](Preferences &p) { p.countExact = true; }},
                {"resolution=merge-duplicates",
                    [](Preferences &p) { p.resolution = Preferences::Resolution::MergeDuplicates; }},
                {"resolution=ignore-duplicates",
                    [](Preferences &p) { p.resolution = Preferences::Resolution::IgnoreDuplicates; }},
                // A column missing from every row is never written, so it keeps its default anyway.
                {"missing=default", [](Preferences &) {}},
            };
            // Each token is applied, and said to be, once however often it is sent: the list stays
            // as short as the known tokens.
            for (const auto &[name, apply] : kTokens)
                if (token == name) {
                    apply(prefs);
                    if (std::find(prefs.applied.begin(), prefs.applied.end(), token) == prefs.applied.end())
                        prefs.applied.push_back(token);
                }
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return prefs;
}

RequestShape parseShape(const std::vector<std::pair<std::string, std::string>> &params, const httplib::Request &req)
{
    RequestShape shape;
    bool selectSeen = false;
    std::vector<std::pair<std::string, std::vector<OrderTerm>>> embedOrders;
    for (const auto &[key, value] : params) {
        if (isEmbedOrder(key)) {
            embedOrders.emplace_back(key.substr(0, key.size() - 6), parseOrder(value));
            continue;
        }
        if (key == "select") {
            shape.select = parseSelect(value);
            selectSeen = true;
        } else if (key == "order") {
            const auto terms = parseOrder(value);
            shape.order.insert(shape.order.end(), terms.begin(), terms.end());
        } else if (key == "limit") {
            shape.limit = parseCount(value, "limit");
        } else if (key == "offset") {
            shape.offset = parseCount(value, "offset");
        } else if (key == "columns") {
            shape.columns = parseColumnList(value, "columns");
        } else if (key == "on_conflict") {
            shape.onConflict = parseColumnList(value, "on_conflict");
        } else if (key == "apikey") {
            continue;
        } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            shape.trees.push_back(parseLogicTree(key, value));
        } else if (!isPlainIdentifier(key)) {
            throw restError(400, "PGRST100", "failed to parse filter (" + key + "=" + value + ")",
                "filters on embedded resources and non-identifier names are not supported");
        } else {
            shape.filters.push_back(parseFilter(key, value));
        }
    }
    if (!selectSeen)
        shape.select = parseSelect("*");
    std::optional<EmbedPaths> embeds;
    if (!embedOrders.empty())
        embeds.emplace(shape.select);
    for (auto &[path, terms] : embedOrders) {
        SelectItem *embed = embeds->find(path);
        if (!embed)
            throw restError(400, "PGRST108", "'" + path + "' is not an embedded resource in this request",
                "Verify that '" + path + "' is included in the 'select' query parameter.");
        embed->order.insert(embed->order.end(), terms.begin(), terms.end());
    }
    if (req.has_header("Range") && !shape.limit && !shape.offset) {
        // Range: <first>-<last>, rows counted from zero.
        const std::string range = trimCopy(req.get_header_value("Range"));
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos)
            throw restError(416, "PGRST103", "Requested range not satisfiable");
        const std::string first = range.substr(0, dash);
        const std::string last = range.substr(dash + 1);
        const long long from = parseCount(first, "range");
        shape.offset = from;
        if (!last.empty()) {
            const long long to = parseCount(last, "range");
            if (to < from)
                throw restError(416, "PGRST103", "Requested range not satisfiable",
                    "The lower boundary must be lower than or equal to the upper boundary in the Range header.");
            shape.limit = to - from + 1;
        }
    }
    return shape;
}

} // namespace quorvel::backend

#include "rest_sql_builder.h"

#include "api_error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace quorvel::backend {

namespace {

const char *comparisonOperator(FilterOp op)
{
    switch (op) {
    case FilterOp::Neq:
        return " <> ";
    case FilterOp::Gt:
        return " > ";
    case FilterOp::Gte:
        return " >= ";
    case FilterOp::Lt:
        return " < ";
    case FilterOp::Lte:
        return " <= ";
    default:
        return " = ";
    }
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// row_to_json finds each field of a row by walking the row from its start when a text value comes
// before it (text has no fixed place), which costs the square of the row's width for every row (a
// row of 1,600 text fields cost PostgreSQL 5 ms, a hundred times one of 100): a row wider than
// kWideRow fields is made in pieces of kRowPiece. Each piece is a sub-select PostgreSQL plans, so
// narrower rows cost less made whole.
constexpr std::size_t kWideRow = 256;
constexpr std::size_t kRowPiece = 64;
// The most entries PostgreSQL takes in one select's target list.
constexpr std::size_t kMaxTargetEntries = 1664;

std::size_t fieldsOf(const TableInfo &table, const SelectItem &item)
{
    return item.kind == SelectItem::Kind::Star ? table.columns.size() : 1;
}

// `type` as the catalogue writes a column's type, less its modifier: "character varying(20)" and
// "timestamp(3) with time zone" are "character varying" and "timestamp with time zone". Written
// bare, "character" and "bit" are of length 1: their names of any length stand for them.
std::string baseType(std::string_view type)
{
    std::string base;
    base.reserve(type.size());
    bool inModifier = false;
    for (const char c : type) {
        if (c == '(')
            inModifier = true;
        else if (c == ')')
            inModifier = false;
        else if (!inModifier)
            base += c;
    }
    for (const auto &[fixed, anyLength] : {std::pair<std::string_view, std::string_view> {"character", "bpchar"},
             std::pair<std::string_view, std::string_view> {"bit", "\"bit\""}})
        if (std::string_view(base).substr(0, base.find('[')) == fixed)
            base.replace(0, fixed.size(), anyLength);
    return base;
}

// Whether a select's cast of a column to `cast` gives the column itself: a cast to its own type,
// which PostgreSQL leaves out.
bool castToItsOwnType(const ColumnInfo &column, std::string_view cast)
{
    static constexpr std::pair<std::string_view, std::string_view> kCatalogueNames[]
        = {{"int", "integer"}, {"timestamptz", "timestamp with time zone"}, {"varchar", "character varying"}};
    std::string_view named = cast;
    for (const auto &[alias, name] : kCatalogueNames)
        if (cast == alias)
            named = name;
    return baseType(column.type) == named;
}

// The entries PostgreSQL adds to a select's target list to sort it by `order`: one for each column
// it sorts by that the list does not hold as it is (a star, a column, or a column cast to its own
// type). A table has few columns, so whatever the order's length this is linear in it.
std::size_t sortEntries(
    const TableInfo &table, const std::vector<SelectItem> &items, const std::vector<OrderTerm> &order)
{
    if (order.empty())
        return 0;
    const auto indexOf = [&](const std::string &name) -> std::size_t {
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].name == name)
                return i;
        return table.columns.size();
    };
    std::vector<bool> held(table.columns.size(), false);
    for (const SelectItem &item : items) {
        if (item.kind == SelectItem::Kind::Star)
            return 0;
        if (item.kind != SelectItem::Kind::Column)
            continue;
        const std::size_t column = indexOf(item.name);
        if (column < held.size() && (item.cast.empty() || castToItsOwnType(table.columns[column], item.cast)))
            held[column] = true;
    }
    std::size_t added = 0;
    for (const OrderTerm &term : order) {
        const std::size_t column = indexOf(term.column);
        if (column < held.size() && !held[column]) {
            held[column] = true;
            ++added;
        }
    }
    return added;
}

} // namespace

RestSqlBuilder::RestSqlBuilder(const SchemaCache &cache)
    : m_cache(cache)
{ }

std::string RestSqlBuilder::bind(std::string value)
{
    m_params.emplace_back(std::move(value));
    return "$" + std::to_string(m_params.size());
}

std::string RestSqlBuilder::bindNull()
{
    m_params.emplace_back(std::nullopt);
    return "$" + std::to_string(m_params.size());
}

std::string RestSqlBuilder::nextAlias(const char *prefix)
{
    return quoteIdent(prefix + std::to_string(++m_aliasCounter));
}

const TableInfo &RestSqlBuilder::requireTable(const std::string &name) const
{
    const TableInfo *table = m_cache.table(name);
    if (!table)
        throw restError(
            404, "PGRST205", "Could not find the table '" + m_cache.schema() + "." + name + "' in the schema cache");
    return *table;
}

const ColumnInfo &RestSqlBuilder::requireColumn(const TableInfo &table, const std::string &column) const
{
    const ColumnInfo *info = table.column(column);
    if (!info)
        throw restError(400, "42703", "column " + table.name + "." + column + " does not exist");
    return *info;
}

std::string RestSqlBuilder::qualifiedTable(const TableInfo &table) const
{
    return quoteIdent(m_cache.schema()) + "." + quoteIdent(table.name);
}

RestSqlBuilder::Relationship RestSqlBuilder::resolveRelationship(const TableInfo &parent, const SelectItem &item) const
{
    if (!m_cache.table(item.name))
        throw restError(400, "PGRST200",
            "Could not find a relationship between '" + parent.name + "' and '" + item.name + "' in the schema cache",
            "Searched for a foreign key relationship between '" + parent.name + "' and '" + item.name
                + "' in the schema '" + m_cache.schema() + "', but no matches were found.");
    std::vector<Relationship> found;
    for (const ForeignKey &fk : m_cache.foreignKeys()) {
        const bool matchesHint = item.hint.empty() || fk.name == item.hint
            || std::find(fk.columns.begin(), fk.columns.end(), item.hint) != fk.columns.end();
        if (!matchesHint)
            continue;
        if (fk.table == parent.name && fk.refTable == item.name)
            found.push_back({&fk, true});
        else if (fk.table == item.name && fk.refTable == parent.name)
            found.push_back({&fk, false});
    }
    if (found.empty())
        throw restError(400, "PGRST200",
            "Could not find a relationship between '" + parent.name + "' and '" + item.name + "' in the schema cache",
            "Searched for a foreign key relationship between '" + parent.name + "' and '" + item.name
                + "' in the schema '" + m_cache.schema() + "', but no matches were found.");
    if (found.size() > 1) {
        OrderedJson details = OrderedJson::array();
        for (const Relationship &r : found)
            details.push_back({{"cardinality", r.parentHoldsKey ? "many-to-one" : "one-to-many"},
                {"embedding", parent.name + " with " + item.name}, {"relationship", r.fk->name}});
        throw restError(300, "PGRST201",
            "Could not embed because more than one relationship was found for '" + parent.name + "' and '" + item.name
                + "'",
            details,
            "Try changing '" + item.name + "' to one of the following: '" + item.name + "!" + found.front().fk->name
                + "'. Find the desired relationship in the 'details' key.");
    }
    return found.front();
}

std::string RestSqlBuilder::embed(const TableInfo &parent, const std::string &parentAlias, const SelectItem &item,
    std::vector<std::string> &innerConditions, std::vector<bool> &parentColumns)
{
    const Relationship rel = resolveRelationship(parent, item);
    for (const std::string &column : rel.parentHoldsKey ? rel.fk->columns : rel.fk->refColumns)
        if (const ColumnInfo *info = parent.column(column))
            parentColumns[static_cast<std::size_t>(info - parent.columns.data())] = true;
    const TableInfo &child = requireTable(item.name);
    const std::string childAlias = nextAlias("t");
    const std::string rowAlias = nextAlias("e");

    std::string join;
    for (std::size_t i = 0; i < rel.fk->columns.size(); ++i) {
        if (i > 0)
            join += " AND ";
        if (rel.parentHoldsKey)
            join += childAlias + "." + quoteIdent(rel.fk->refColumns[i]) + " = " + parentAlias + "."
                + quoteIdent(rel.fk->columns[i]);
        else
            join += childAlias + "." + quoteIdent(rel.fk->columns[i]) + " = " + parentAlias + "."
                + quoteIdent(rel.fk->refColumns[i]);
    }

    std::vector<std::string> childInner;
    // The embed's own items, never a copy: a copy at each level of nested embeds would hold the
    // whole subtree once per level.
    static const std::vector<SelectItem> star = [] {
        SelectItem all;
        all.kind = SelectItem::Kind::Star;
        all.name = "*";
        return std::vector<SelectItem> {all};
    }();
    // A row of many-to-one is read alone, unsorted.
    static const std::vector<OrderTerm> unsorted;
    const SelectList list = selectList(child, item.children.empty() ? star : item.children, childAlias, childInner,
        rel.parentHoldsKey ? unsorted : item.order);
    std::string where = join;
    for (const std::string &condition : childInner)
        where += " AND " + condition;

    const std::string order = orderClause(child, item.order, childAlias);
    const std::string from = " FROM " + qualifiedTable(child) + " AS " + childAlias + " WHERE " + where;
    if (item.inner)
        innerConditions.push_back("EXISTS (SELECT 1" + from + ")");
    if (rel.parentHoldsKey)
        return "(SELECT " + objectOf(list, rowAlias) + " FROM " + rowsOf(list, childAlias, from + " LIMIT 1", rowAlias)
            + ") AS " + quoteIdent(item.outputName());
    return "(SELECT coalesce(" + arrayOf(list, rowAlias, false) + ", '[]') FROM "
        + rowsOf(list, childAlias, from + (order.empty() ? "" : " ORDER BY " + order), rowAlias) + ") AS "
        + quoteIdent(item.outputName());
}

RestSqlBuilder::SelectList RestSqlBuilder::selectList(const TableInfo &table, const std::vector<SelectItem> &items,
    const std::string &alias, std::vector<std::string> &innerConditions, const std::vector<OrderTerm> &order)
{
    SelectList list;
    std::string &out = list.sql;
    // Where each item's text ends: a wide list is cut into pieces there.
    std::vector<std::size_t> ends;
    ends.reserve(items.size());
    std::size_t fields = 0;
    // The columns the list reads, all of them for a star.
    std::vector<bool> read(table.columns.size(), false);
    bool star = false;
    for (const SelectItem &item : items) {
        if (!out.empty())
            out += ", ";
        switch (item.kind) {
        case SelectItem::Kind::Star:
            out += alias + ".*";
            star = true;
            break;
        case SelectItem::Kind::Column: {
            const ColumnInfo &info = requireColumn(table, item.name);
            read[static_cast<std::size_t>(&info - table.columns.data())] = true;
            const std::string column = alias + "." + quoteIdent(item.name);
            out += item.cast.empty() ? column : "CAST(" + column + " AS " + item.cast + ")";
            out += " AS " + quoteIdent(item.outputName());
            break;
        }
        case SelectItem::Kind::Embed:
            out += embed(table, alias, item, innerConditions, read);
            break;
        }
        ends.push_back(out.size());
        fields += fieldsOf(table, item);
    }
    // A list PostgreSQL refuses (too many entries) stays as it is, for PostgreSQL's own refusal.
    if (fields <= kWideRow || fields + sortEntries(table, items, order) > kMaxTargetEntries)
        return list;
    // Each row is one text, the objects of its pieces joined: row_to_json of each piece, less the
    // braces between pieces. That is the text json_agg and row_to_json would write of the whole row.
    std::vector<std::pair<std::size_t, std::size_t>> pieces; // the items of each, first and past the last
    for (std::size_t first = 0; first < items.size();) {
        std::size_t last = first;
        std::size_t pieceFields = 0;
        while (last < items.size() && (last == first || pieceFields + fieldsOf(table, items[last]) <= kRowPiece))
            pieceFields += fieldsOf(table, items[last++]);
        pieces.emplace_back(first, last);
        first = last;
    }
    // A star of a table wider than a row's piece is one piece: it stays whole.
    if (pieces.size() < 2)
        return list;
    // The braces are cut from each piece's bytes: cut from its text, counting characters, they cost
    // PostgreSQL two reads of the text a character at a time.
    std::string row = "concat_ws(','";
    row.reserve(out.size() + pieces.size() * 200);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto [first, last] = pieces[i];
        const std::size_t start = first == 0 ? 0 : ends[first - 1] + 2;
        row += i == 0                ? ", (SELECT convert_from(substring(\"_b\" FROM 1 FOR octet_length(\"_b\") - 1)"
            : i + 1 == pieces.size() ? ", (SELECT convert_from(substring(\"_b\" FROM 2 FOR octet_length(\"_b\") - 1)"
                                     : ", (SELECT convert_from(substring(\"_b\" FROM 2 FOR octet_length(\"_b\") - 2)";
        row += ", 'UTF8') FROM (SELECT ";
        row.append(out, start, ends[last - 1] - start);
        row += ") AS \"_c\", convert_to(row_to_json(\"_c\")::text, 'UTF8') AS \"_b\")";
    }
    row += ')';
    if (star) {
        list.columns = alias + ".*";
    } else {
        for (std::size_t i = 0; i < read.size(); ++i)
            if (read[i])
                list.columns += (list.columns.empty() ? "" : ", ") + alias + "." + quoteIdent(table.columns[i].name);
    }
    list.sql = std::move(row);
    list.wide = true;
    return list;
}

std::string RestSqlBuilder::rowsOf(
    const SelectList &list, const std::string &alias, const std::string &source, const std::string &rows)
{
    if (!list.wide)
        return "(SELECT " + list.sql + source + ") AS " + rows;
    return "(SELECT " + (list.columns.empty() ? std::string("NULL") : list.columns) + source + ") AS " + alias;
}

std::string RestSqlBuilder::arrayOf(const SelectList &list, const std::string &rows, bool asText)
{
    if (!list.wide)
        return "json_agg(" + rows + ")";
    // json_agg's own separator between objects.
    return "('[' || string_agg(" + list.sql + ", E', \\n ') || ']')" + (asText ? "" : "::json");
}

std::string RestSqlBuilder::objectOf(const SelectList &list, const std::string &row)
{
    return list.wide ? list.sql + "::json" : "row_to_json(" + row + ")";
}

std::string RestSqlBuilder::inCondition(const ColumnInfo &info, const std::string &column, const InList &list)
{
    // The list is one parameter, an array of its values, whatever its length: with a parameter a
    // value, each value cost PostgreSQL more the more there were, and the statement's text grew with
    // them. PostgreSQL reads the array as one of the column's type, as it read each value.
    const std::string array = bind(list.literal);
    // An array column has no array type of its own to read the list as, and box's literal divides
    // its elements with ";": their values are read as text, then each cast to the column's type, as
    // an `in` list's values are (its modifier left out).
    if (!endsWith(info.type, "[]") && info.type != "box")
        return column + " = ANY (" + array + ")";
    return column + " IN (SELECT CAST(\"_v\" AS " + baseType(info.type) + ") FROM unnest(" + array
        + "::text[]) AS \"_v\")";
}

std::string RestSqlBuilder::condition(const TableInfo &table, const Filter &filter, const std::string &alias)
{
    const ColumnInfo &info = requireColumn(table, filter.column);
    const std::string column = alias + "." + quoteIdent(filter.column);
    std::string condition;
    switch (filter.op) {
    case FilterOp::Eq:
    case FilterOp::Neq:
    case FilterOp::Gt:
    case FilterOp::Gte:
    case FilterOp::Lt:
    case FilterOp::Lte:
        condition = column + comparisonOperator(filter.op) + bind(filter.values.front());
        break;
    case FilterOp::Like:
    case FilterOp::Ilike: {
        // The query language writes the wildcard as "*".
        std::string pattern = filter.values.front();
        std::replace(pattern.begin(), pattern.end(), '*', '%');
        condition = column + (filter.op == FilterOp::Like ? " LIKE " : " ILIKE ") + bind(std::move(pattern));
        break;
    }
    case FilterOp::In:
        condition = filter.list.count == 0 ? "false" : inCondition(info, column, filter.list);
        break;
    case FilterOp::Is: {
        const std::string &keyword = filter.values.front();
        condition = column
            + (keyword == "null"         ? " IS NULL"
                    : keyword == "true"  ? " IS TRUE"
                    : keyword == "false" ? " IS FALSE"
                                         : " IS UNKNOWN");
        break;
    }
    }
    return filter.negated ? "NOT (" + condition + ")" : condition;
}

std::string RestSqlBuilder::logicCondition(const TableInfo &table, const FilterTree &tree, const std::string &alias)
{
    if (tree.kind == FilterTree::Kind::Leaf)
        return condition(table, tree.leaf, alias);
    std::string joined;
    for (const FilterTree &child : tree.children) {
        if (!joined.empty())
            joined += tree.kind == FilterTree::Kind::Or ? " OR " : " AND ";
        // Appended piece by piece: "(" + a temporary makes GCC 12 at -O2 warn of an overlapping
        // copy that cannot happen (-Wrestrict).
        joined += '(';
        joined += logicCondition(table, child, alias);
        joined += ')';
    }
    return tree.negated ? "NOT (" + joined + ")" : "(" + joined + ")";
}

std::string RestSqlBuilder::whereClause(const TableInfo &table, const std::vector<Filter> &filters,
    const std::string &alias, const std::vector<FilterTree> &trees)
{
    std::string out;
    for (const Filter &filter : filters)
        out += (out.empty() ? "" : " AND ") + condition(table, filter, alias);
    for (const FilterTree &tree : trees)
        out += (out.empty() ? "" : " AND ") + logicCondition(table, tree, alias);
    return out;
}

std::string RestSqlBuilder::orderClause(
    const TableInfo &table, const std::vector<OrderTerm> &order, const std::string &alias)
{
    std::string out;
    for (const OrderTerm &term : order) {
        requireColumn(table, term.column);
        if (!out.empty())
            out += ", ";
        out += alias + "." + quoteIdent(term.column) + (term.descending ? " DESC" : " ASC");
        if (term.nullsFirst)
            out += *term.nullsFirst ? " NULLS FIRST" : " NULLS LAST";
    }
    return out;
}

} // namespace quorvel::backend

// Feeds arbitrary requests to the REST query language, on a thread with the server's stack: the
// request line's target (select with embeds, filters, logic groups, order, limit and offset) and
// its Range and Prefer headers are read as the REST layer reads them, and a table's statement is
// built from them against a fixed schema, without a database. Input: `METHOD target`, then header
// lines (`Range: 0-9`).
//
// A request may be refused, but only with the service's own error (ApiError); what is read stays
// within its bounds (embeds and logic groups nested no deeper, no more conditions than allowed);
// and nothing a request sends is written into the statement's text except as a quoted name that
// the schema holds or the request chose as an alias: every filter value, limit and offset is a
// bound parameter, and every word outside quotes is the builder's own.

#include "fuzz_require.h"
#include "fuzz_server_thread.h"

#include "http_util.h"
#include "rest_query.h"
#include "rest_sql_builder.h"
#include "schema_cache.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace quorvel::backend;
using quorvel::fuzz::require;

namespace {

const std::string kMainAlias = "\"t0\"";

// Tables shaped like the program's own: one-to-many and many-to-one relations, a cycle (patients
// and doctors embed each other), and two relations between one pair of tables, which an embed
// must name.
const SchemaCache &schema()
{
    static const SchemaCache cache = [] {
        const auto table = [](std::string name, std::vector<std::string> columns) {
            TableInfo info;
            info.name = std::move(name);
            for (std::string &column : columns)
                info.columns.push_back({std::move(column), "text", true, false});
            info.primaryKey = {"id"};
            return info;
        };
        const auto key = [](std::string name, std::string from, std::string column, std::string to) {
            return ForeignKey {std::move(name), std::move(from), {std::move(column)}, std::move(to), {"id"}};
        };
        return SchemaCache::fromTables("public",
            {table("doctors", {"id", "name", "phone", "created_at"}),
                table("patients", {"id", "name", "doctor_id", "birth_date", "created_at", "notes"}),
                table("invoices", {"id", "patient_id", "doctor_id", "referred_by", "total", "paid", "created_at"}),
                table("invoice_lines", {"id", "invoice_id", "position", "price", "name"}),
                table("payments", {"id", "invoice_id", "amount", "paid_at"}), table("tests", {"id", "name", "price"}),
                table("test_parameters", {"id", "test_id", "position", "name", "unit"})},
            {key("patients_doctor_id_fkey", "patients", "doctor_id", "doctors"),
                key("invoices_patient_id_fkey", "invoices", "patient_id", "patients"),
                key("invoices_doctor_id_fkey", "invoices", "doctor_id", "doctors"),
                key("invoices_referred_by_fkey", "invoices", "referred_by", "doctors"),
                key("invoice_lines_invoice_id_fkey", "invoice_lines", "invoice_id", "invoices"),
                key("payments_invoice_id_fkey", "payments", "invoice_id", "invoices"),
                key("test_parameters_test_id_fkey", "test_parameters", "test_id", "tests")});
    }();
    return cache;
}

int selectDepth(const std::vector<SelectItem> &items)
{
    int depth = 0;
    for (const SelectItem &item : items)
        if (item.kind == SelectItem::Kind::Embed)
            depth = std::max(depth, 1 + selectDepth(item.children));
    return depth;
}

void collectAliases(const std::vector<SelectItem> &items, std::set<std::string> &names)
{
    for (const SelectItem &item : items) {
        names.insert(item.outputName());
        collectAliases(item.children, names);
    }
}

// The filters of a logic tree, and its depth in groups.
int collectLeaves(const FilterTree &tree, std::vector<const Filter *> &leaves)
{
    if (tree.kind == FilterTree::Kind::Leaf) {
        leaves.push_back(&tree.leaf);
        return 0;
    }
    int depth = 0;
    for (const FilterTree &child : tree.children)
        depth = std::max(depth, collectLeaves(child, leaves));
    return depth + 1;
}

// The statement of a table's request, as the REST layer builds it for a read and for a write's
// conditions and answer.
std::string statement(RestSqlBuilder &builder, const TableInfo &table, const RequestShape &shape,
    const Preferences &prefs, const std::string &method)
{
    const bool read = method == "GET" || method == "HEAD";
    const std::string alias = read ? kMainAlias : "\"upd\"";
    std::vector<std::string> inner;
    RestSqlBuilder::SelectList list {"\"t0\".*"};
    if (read || prefs.returning == Preferences::Return::Representation)
        list = builder.selectList(
            table, shape.select, kMainAlias, inner, read ? shape.order : std::vector<OrderTerm> {});
    std::string where = builder.whereClause(table, shape.filters, alias, shape.trees);
    if (read)
        for (const std::string &condition : inner)
            where += (where.empty() ? "" : " AND ") + condition;
    const std::string order = builder.orderClause(table, shape.order, alias);
    std::string sql = " FROM " + builder.qualifiedTable(table) + " AS " + alias
        + (where.empty() ? "" : " WHERE " + where) + (order.empty() ? "" : " ORDER BY " + order);
    if (shape.limit)
        sql += " LIMIT " + builder.bind(std::to_string(*shape.limit));
    if (shape.offset)
        sql += " OFFSET " + builder.bind(std::to_string(*shape.offset));
    return "SELECT " + RestSqlBuilder::arrayOf(list, "\"r\"", true) + " FROM "
        + RestSqlBuilder::rowsOf(list, kMainAlias, sql, "\"r\"");
}

// Every word the builder writes outside quotes, and the cast types a select may name.
const std::set<std::string, std::less<>> &builderWords()
{
    static const std::set<std::string, std::less<>> words
        = {"SELECT", "FROM", "AS", "WHERE", "AND", "OR", "NOT", "IN", "IS", "NULL", "TRUE", "FALSE", "UNKNOWN", "LIKE",
            "ILIKE", "ORDER", "BY", "ASC", "DESC", "NULLS", "FIRST", "LAST", "LIMIT", "OFFSET", "EXISTS", "CAST", "ANY",
            "row_to_json", "coalesce", "json_agg", "string_agg", "concat_ws", "convert_to", "convert_from", "substring",
            "octet_length", "FOR", "false", "text", "integer", "int", "bigint", "numeric", "real", "double",
            "precision", "boolean", "json", "jsonb", "date", "timestamptz", "uuid", "varchar"};
    return words;
}

// The elements of an array literal as PostgreSQL reads it, when it is written as the builder writes
// one: each element quoted (a backslash before the character it keeps) or bare, and a bare element
// one that PostgreSQL reads as it is (not empty, no blank, brace, quote, backslash or comma, not
// null). Nothing when it is not such a literal.
std::optional<std::vector<std::string>> arrayElements(std::string_view literal)
{
    if (literal.size() < 2 || literal.front() != '{' || literal.back() != '}')
        return std::nullopt;
    std::vector<std::string> elements;
    const std::size_t end = literal.size() - 1;
    std::size_t i = 1;
    while (i < end) {
        std::string element;
        if (literal[i] == '"') {
            for (++i;; ++i) {
                if (i >= end)
                    return std::nullopt;
                if (literal[i] == '"')
                    break;
                if (literal[i] == '\\' && ++i >= end)
                    return std::nullopt;
                element += literal[i];
            }
            ++i;
        } else {
            const std::size_t comma = std::min(literal.find(',', i), end);
            element = std::string(literal.substr(i, comma - i));
            std::string lowered = element;
            std::transform(
                lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
            if (element.empty() || lowered == "null" || element.find_first_of("{}\"\\ \t\n\r\v\f") != std::string::npos)
                return std::nullopt;
            i = comma;
        }
        elements.push_back(std::move(element));
        if (i < end && literal[i++] != ',')
            return std::nullopt;
        if (i == end && literal[i - 1] == ',')
            return std::nullopt;
    }
    return elements;
}

// The statement's text holds the request's text only as quoted names from `names`, and its
// parameters are all used.
void checkStatement(const std::string &sql, std::size_t params, const std::set<std::string> &names)
{
    // libpq sends a statement up to its first NUL.
    require(sql.find('\0') == std::string::npos);
    std::vector<bool> used(params, false);
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '"') {
            std::string name;
            for (++i;; ++i) {
                require(i < sql.size());
                if (sql[i] == '"') {
                    if (i + 1 < sql.size() && sql[i + 1] == '"') {
                        name += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += sql[i];
            }
            require(names.count(name) == 1);
        } else if (c == '\'' || sql.compare(i, 2, "E'") == 0) {
            // The builder's own literals: an empty array, the pieces a wide row and its array are
            // joined with, and the encoding a wide row's pieces are cut in.
            static const std::string_view kLiterals[] = {"'[]'", "'['", "']'", "','", "E', \\n '", "'UTF8'"};
            const auto literal = std::find_if(std::begin(kLiterals), std::end(kLiterals),
                [&](std::string_view known) { return sql.compare(i, known.size(), known) == 0; });
            require(literal != std::end(kLiterals));
            i += literal->size();
        } else if (c == '$') {
            std::size_t n = 0;
            const std::size_t start = ++i;
            while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])))
                n = n * 10 + static_cast<std::size_t>(sql[i++] - '0');
            require(i > start && n >= 1 && n <= params);
            used[n - 1] = true;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::size_t start = i;
            while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_'))
                ++i;
            require(builderWords().count(std::string_view(sql).substr(start, i - start)) == 1);
        } else {
            require(std::string_view(" ,.()*=<>12|:-").find(c) != std::string_view::npos);
            ++i;
        }
    }
    require(std::all_of(used.begin(), used.end(), [](bool u) { return u; }));
}

void check(std::string_view input)
{
    httplib::Request req;
    std::size_t lineEnd = input.find('\n');
    const std::string_view line = input.substr(0, lineEnd);
    const std::size_t space = line.find(' ');
    req.method = space == std::string_view::npos ? "GET" : std::string(line.substr(0, space));
    req.target = std::string(space == std::string_view::npos ? line : line.substr(space + 1));
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = input.find('\n', start);
        const std::string_view header
            = input.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        const std::size_t colon = header.find(':');
        if (colon != std::string_view::npos)
            req.headers.emplace(std::string(header.substr(0, colon)), trimCopy(header.substr(colon + 1)));
    }
    const std::string path = req.target.substr(0, req.target.find('?'));
    const std::string resource = path.rfind("/rest/v1/", 0) == 0 ? path.substr(9) : path;

    RestSqlBuilder builder(schema());
    try {
        const Preferences prefs = parsePreferences(req);
        const TableInfo &table = builder.requireTable(resource);
        const RequestShape shape = parseShape(parseQueryString(req.target), req);

        require(selectDepth(shape.select) <= kMaxEmbedDepth);
        std::vector<const Filter *> values;
        for (const FilterTree &tree : shape.trees) {
            const std::size_t before = values.size();
            require(collectLeaves(tree, values) <= kMaxLogicDepth);
            require(values.size() - before <= static_cast<std::size_t>(kMaxLogicConditions));
        }
        for (const Filter &filter : shape.filters)
            values.push_back(&filter);

        const std::string sql = statement(builder, table, shape, prefs, req.method);

        std::set<std::string> names = {"public", "t0", "upd", "r", "_c", "_b"};
        for (const std::string &name : schema().tableNames()) {
            names.insert(name);
            for (const ColumnInfo &column : schema().table(name)->columns)
                names.insert(column.name);
        }
        for (int n = 1; n <= 2 * static_cast<int>(sql.size()); ++n) {
            if (sql.find("\"t" + std::to_string(n) + "\"") == std::string::npos
                && sql.find("\"e" + std::to_string(n) + "\"") == std::string::npos)
                break;
            names.insert("t" + std::to_string(n));
            names.insert("e" + std::to_string(n));
        }
        collectAliases(shape.select, names);
        const std::vector<PgParam> &params = builder.params();
        checkStatement(sql, params.size(), names);

        // Each value is a parameter as it was written (a pattern's "*" as "%"); an `in` list's values
        // are the elements of one array parameter.
        const auto bound = [&](std::string value) {
            return std::any_of(params.begin(), params.end(), [&](const PgParam &p) { return p.value == value; });
        };
        for (const Filter *filter : values) {
            if (filter->op == FilterOp::Is)
                continue;
            if (filter->op == FilterOp::In) {
                require(filter->values.empty() || std::any_of(params.begin(), params.end(), [&](const PgParam &p) {
                    return p.value && arrayElements(*p.value) == filter->values;
                }));
                continue;
            }
            for (std::string value : filter->values) {
                if (filter->op == FilterOp::Like || filter->op == FilterOp::Ilike)
                    std::replace(value.begin(), value.end(), '*', '%');
                require(bound(value));
            }
        }
        if (shape.limit)
            require(bound(std::to_string(*shape.limit)));
        if (shape.offset)
            require(bound(std::to_string(*shape.offset)));
    } catch (const ApiError &) {
        // Refused as the service refuses a request.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    quorvel::fuzz::ServerThread::run([input] { check(input); });
    return 0;
}

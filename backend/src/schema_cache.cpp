/*
 * Reads a schema's tables, columns, primary keys, foreign keys and functions from the PostgreSQL
 * catalogs into lookup maps, or builds the same maps from tables and keys already given. load runs
 * its catalog queries in a fixed order: the column query creates each table entry, and the key
 * query can only attach to those. Lookups hand out pointers into the cache's containers, or null
 * when a name is unknown. The file also quotes identifiers and parses millisecond duration
 * settings the way the server does.
 */
#include "schema_cache.h"

#include "pg_pool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include <locale.h>
#include <stdlib.h>

namespace quorvel::backend {

// Exact, case-sensitive linear search; the pointer stays valid only while `columns` is not
// resized.
const ColumnInfo *TableInfo::column(const std::string &name) const
{
    for (const ColumnInfo &c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string quoteIdent(const std::string &name)
{
    // Each embedded double quote is doubled, then the whole is wrapped, so a"b becomes "a""b".
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

// The blanks skipped around a setting's number and unit, tested directly so the process locale
// cannot widen them.
bool isPgSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// strtod in the C locale whatever the process's, as the server reads numbers.
double cLocaleStrtod(const char *text, char **end)
{
    // Created once, on the first call, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text, end, cLocale);
}

} // namespace

// As PostgreSQL's parse_int() reads a setting in milliseconds: an integer (decimal, 0x hex or 0
// octal, after any leading blanks) or, when it goes on with '.', 'e' or 'E', a number as strtod reads
// it; blanks; an optional unit of at most three letters, case as written; trailing blanks. A
// fraction is rounded to the next smaller unit, then to the millisecond (halves to even), and the
// result must fit an int and be at least 0, as statement_timeout must.
std::optional<std::chrono::milliseconds> durationSetting(const std::string &text)
{
    const char *const begin = text.c_str();
    char *end = nullptr;
    // Reset so that any ERANGE seen below comes from these calls alone.
    errno = 0;
    double value = static_cast<double>(std::strtol(begin, &end, 0));
    // For "1.5s", strtol stops at '.', so the whole text is read again by strtod, giving 1.5 with
    // `end` at 's'. An integer too large for long is read again the same way and then fails the
    // int bound below.
    if (*end == '.' || *end == 'e' || *end == 'E' || errno == ERANGE) {
        errno = 0;
        value = cLocaleStrtod(begin, &end);
    }
    // No digits at all, overflow, NaN, or a NUL byte inside the text (strlen stops short of
    // size()) each reject the setting.
    if (end == begin || errno == ERANGE || std::isnan(value) || text.size() != std::strlen(begin))
        return std::nullopt;
    const char *rest = end;
    while (isPgSpace(*rest))
        ++rest;
    if (*rest != '\0') {
        std::string unit;
        // At most three characters are taken, so a longer word leaves characters behind and fails
        // the check that follows.
        while (*rest != '\0' && !isPgSpace(*rest) && unit.size() < 3)
            unit += *rest++;
        while (isPgSpace(*rest))
            ++rest;
        if (*rest != '\0')
            return std::nullopt;
        // Each unit with the next smaller one, to which a fraction is rounded first.
        static const struct
        {
            const char *name;
            double milliseconds;
            double smaller;
        } kUnits[] = {{"d", 86400000, 3600000}, {"h", 3600000, 60000}, {"min", 60000, 1000}, {"s", 1000, 1},
            {"ms", 1, 0.001}, {"us", 0.001, 0}};
        const auto known = std::find_if(
            std::begin(kUnits), std::end(kUnits), [&](const auto &candidate) { return unit == candidate.name; });
        if (known == std::end(kUnits))
            return std::nullopt;
        value *= known->milliseconds;
        if (known->smaller > 0)
            value = std::nearbyint(value / known->smaller) * known->smaller;
    }
    // nearbyint in the default rounding mode sends halves to even: 2500us gives 2.5, then 2 ms.
    value = std::nearbyint(value);
    // Written as !(value >= 0) so that any value that is not at least zero, negative ones
    // included, is refused.
    if (!(value >= 0) || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(value));
}

SchemaCache SchemaCache::load(PgConnection &connection, const std::string &schema)
{
    SchemaCache cache;
    cache.m_schema = schema;

    const PgResult columns = connection.exec(R"sql(
        select c.relname, a.attname, format_type(a.atttypid, a.atttypmod), not a.attnotnull,
               a.atthasdef or a.attidentity <> '' or a.attgenerated <> ''
        from pg_class c
        join pg_namespace n on n.oid = c.relnamespace
        join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
        where n.nspname = $1 and c.relkind in ('r', 'v', 'p', 'm', 'f')
        order by c.relname, a.attnum)sql",
        {schema});
    for (int r = 0; r < columns.rows(); ++r) {
        // operator[] creates a table on its first column row. Rows come sorted by table, then
        // attribute number, so each `columns` list is in declared order.
        TableInfo &table = cache.m_tables[columns.text(r, 0)];
        table.name = columns.text(r, 0);
        // Column fields: name, formatted type, nullable (not attnotnull), and whether it has a
        // default, identity or generated value.
        table.columns.push_back({columns.text(r, 1), columns.text(r, 2), columns.boolean(r, 3), columns.boolean(r, 4)});
    }

    const PgResult keys = connection.exec(R"sql(
        select c.relname, a.attname
        from pg_constraint k
        join pg_class c on c.oid = k.conrelid
        join pg_namespace n on n.oid = c.relnamespace
        join lateral unnest(k.conkey) with ordinality as u(attnum, position) on true
        join pg_attribute a on a.attrelid = c.oid and a.attnum = u.attnum
        where n.nspname = $1 and k.contype = 'p'
        order by c.relname, u.position)sql",
        {schema});
    for (int r = 0; r < keys.rows(); ++r) {
        // Primary-key columns arrive in key position order. Rows for tables the column query did
        // not return are ignored.
        auto it = cache.m_tables.find(keys.text(r, 0));
        if (it != cache.m_tables.end())
            it->second.primaryKey.push_back(keys.text(r, 1));
    }

    // Only keys whose two tables are both in `schema` are kept. Each column list is a JSON array
    // in key order, so columns[i] pairs with refColumns[i].
    const PgResult fks = connection.exec(R"sql(
        select k.conname, c.relname, f.relname,
               (select json_agg(a.attname order by u.position)
                from unnest(k.conkey) with ordinality as u(attnum, position)
                join pg_attribute a on a.attrelid = k.conrelid and a.attnum = u.attnum)::text,
               (select json_agg(a.attname order by u.position)
                from unnest(k.confkey) with ordinality as u(attnum, position)
                join pg_attribute a on a.attrelid = k.confrelid and a.attnum = u.attnum)::text
        from pg_constraint k
        join pg_class c on c.oid = k.conrelid
        join pg_namespace n on n.oid = c.relnamespace
        join pg_class f on f.oid = k.confrelid
        join pg_namespace fn on fn.oid = f.relnamespace
        where k.contype = 'f' and n.nspname = $1 and fn.nspname = $1
        order by c.relname, k.conname)sql",
        {schema});
    for (int r = 0; r < fks.rows(); ++r) {
        ForeignKey fk;
        fk.name = fks.text(r, 0);
        fk.table = fks.text(r, 1);
        fk.refTable = fks.text(r, 2);
        fk.columns = nlohmann::json::parse(fks.text(r, 3)).get<std::vector<std::string>>();
        fk.refColumns = nlohmann::json::parse(fks.text(r, 4)).get<std::vector<std::string>>();
        cache.m_foreignKeys.push_back(std::move(fk));
    }

    // Input arguments only (in, inout, variadic); the last pronargdefaults of them have defaults.
    const PgResult functions = connection.exec(R"sql(
        select p.proname,
               coalesce((select json_agg(json_build_object('name', x.name, 'type', format_type(x.typ, null))
                                         order by x.position)
                         from (select u.position, coalesce(p.proargnames[u.position], '') as name, u.typ,
                                      coalesce(p.proargmodes[u.position], 'i') as mode
                               from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]))
                                    with ordinality as u(typ, position)) x
                         where x.mode in ('i', 'b', 'v')), '[]')::text,
               p.pronargdefaults,
               p.proretset, p.prorettype = 'void'::regtype,
               t.typtype = 'c' or p.prorettype = 'record'::regtype,
               p.provolatile in ('s', 'i'),
               (select substr(c, length('statement_timeout=') + 1) from unnest(p.proconfig) c
                where c like 'statement\_timeout=%' limit 1)
        from pg_proc p
        join pg_namespace n on n.oid = p.pronamespace
        join pg_type t on t.oid = p.prorettype
        where n.nspname = $1 and p.prokind = 'f'
        order by p.proname)sql",
        {schema});
    for (int r = 0; r < functions.rows(); ++r) {
        FunctionInfo f;
        f.name = functions.text(r, 0);
        for (const auto &arg : nlohmann::json::parse(functions.text(r, 1)))
            f.args.push_back({arg.at("name").get<std::string>(), arg.at("type").get<std::string>(), false});
        // The last `defaults` inputs get hasDefault. With 3 inputs and 1 default, only index 2
        // does. When the count exceeds the inputs, every input does.
        const auto defaults = static_cast<std::size_t>(functions.integer(r, 2));
        for (std::size_t i = f.args.size() > defaults ? f.args.size() - defaults : 0; i < f.args.size(); ++i)
            f.args[i].hasDefault = true;
        f.returnsSet = functions.boolean(r, 3);
        f.returnsVoid = functions.boolean(r, 4);
        f.returnsComposite = functions.boolean(r, 5);
        f.readOnly = functions.boolean(r, 6);
        // The first statement_timeout in the function's config, if any. A value durationSetting
        // refuses is stored as its empty result.
        if (const auto limit = functions.optionalText(r, 7))
            f.statementLimit = durationSetting(*limit);
        cache.m_functions.emplace(f.name, std::move(f));
    }
    return cache;
}

// Fills only tables and foreign keys. Primary keys come from the given TableInfo values, and no
// functions are added.
SchemaCache SchemaCache::fromTables(
    std::string schema, std::vector<TableInfo> tables, std::vector<ForeignKey> foreignKeys)
{
    SchemaCache cache;
    cache.m_schema = std::move(schema);
    for (TableInfo &table : tables) {
        // The name is copied before `table` is moved from. A repeated name keeps the first table,
        // since emplace does not overwrite.
        const std::string name = table.name;
        cache.m_tables.emplace(name, std::move(table));
    }
    cache.m_foreignKeys = std::move(foreignKeys);
    return cache;
}

const TableInfo *SchemaCache::table(const std::string &name) const
{
    auto it = m_tables.find(name);
    return it == m_tables.end() ? nullptr : &it->second;
}

std::vector<const FunctionInfo *> SchemaCache::functions(const std::string &name) const
{
    std::vector<const FunctionInfo *> out;
    // Every entry stored under `name`, in container order. Empty when there is none.
    auto [begin, end] = m_functions.equal_range(name);
    for (auto it = begin; it != end; ++it)
        out.push_back(&it->second);
    return out;
}

std::vector<std::string> SchemaCache::tableNames() const
{
    std::vector<std::string> out;
    for (const auto &[name, table] : m_tables)
        out.push_back(name);
    return out;
}

} // namespace quorvel::backend

#pragma once

#include "pg_pool.h"
#include "rest_query.h"
#include "schema_cache.h"

#include <string>
#include <vector>

namespace quorvel::backend {

// Turns parsed REST requests into SQL. Every table, column and relation name is looked up in the
// schema cache and written quoted; every value becomes a bound parameter ($n), so no part of a
// request can change the statement's shape. Unknown names throw the ApiError the REST layer gives.
class RestSqlBuilder
{
public:
    explicit RestSqlBuilder(const SchemaCache &cache);

    // A select list: its rows, read from rowsOf, become JSON through arrayOf and objectOf.
    struct SelectList
    {
        // What goes after SELECT; when wide, each row's JSON object as text, made in pieces from the
        // columns it reads (a row wider than a piece would cost row_to_json the square of its width).
        std::string sql;
        bool wide = false;
        // When wide, the table's columns the list reads, which is all its rows are read with.
        std::string columns;
    };

    // The select list for `table` read under `alias`, with embedded relations as sub-selects; the
    // select is sorted by `order`. Conditions of `!inner` embeds are appended to `innerConditions`.
    SelectList selectList(const TableInfo &table, const std::vector<SelectItem> &items, const std::string &alias,
        std::vector<std::string> &innerConditions, const std::vector<OrderTerm> &order = {});
    // The FROM item of the rows of `list`, made under `alias` by `source` (FROM, WHERE, ORDER BY,
    // LIMIT ...), read as `rows`. A wide list is made above its rows, from their columns: beside them,
    // each level of sub-select its text were carried through would cost PostgreSQL a copy of it.
    static std::string rowsOf(
        const SelectList &list, const std::string &alias, const std::string &source, const std::string &rows);
    // The rows of rowsOf as `rows`: a JSON array of their objects (NULL when there is none), as json
    // or, with `asText`, as its text.
    static std::string arrayOf(const SelectList &list, const std::string &rows, bool asText);
    // The one row of rowsOf as `row`: its JSON object.
    static std::string objectOf(const SelectList &list, const std::string &row);
    // "cond AND cond ..." (the filters, then the logic trees) or an empty string.
    std::string whereClause(const TableInfo &table, const std::vector<Filter> &filters, const std::string &alias,
        const std::vector<FilterTree> &trees = {});
    std::string orderClause(const TableInfo &table, const std::vector<OrderTerm> &order, const std::string &alias);

    std::string bind(std::string value);
    std::string bindNull();
    std::vector<PgParam> &params() { return m_params; }

    const TableInfo &requireTable(const std::string &name) const;
    const ColumnInfo &requireColumn(const TableInfo &table, const std::string &column) const;
    std::string qualifiedTable(const TableInfo &table) const;

private:
    struct Relationship
    {
        const ForeignKey *fk = nullptr;
        bool parentHoldsKey = false; // many-to-one: the parent row points at one child row
    };

    Relationship resolveRelationship(const TableInfo &parent, const SelectItem &item) const;
    // An embed's sub-select; the columns of `parent` it joins on are marked in `parentColumns`.
    std::string embed(const TableInfo &parent, const std::string &parentAlias, const SelectItem &item,
        std::vector<std::string> &innerConditions, std::vector<bool> &parentColumns);
    std::string nextAlias(const char *prefix);
    std::string condition(const TableInfo &table, const Filter &filter, const std::string &alias);
    std::string inCondition(const ColumnInfo &info, const std::string &column, const InList &list);
    std::string logicCondition(const TableInfo &table, const FilterTree &tree, const std::string &alias);

    const SchemaCache &m_cache;
    std::vector<PgParam> m_params;
    int m_aliasCounter = 0;
};

} // namespace quorvel::backend

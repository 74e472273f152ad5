#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::backend {

class PgConnection;

struct ColumnInfo
{
    std::string name;
    std::string type; // as format_type() writes it, e.g. "uuid", "text[]", "timestamp with time zone"
    bool nullable = true;
    bool hasDefault = false;
};

struct ForeignKey
{
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    std::string refTable;
    std::vector<std::string> refColumns;
};

struct TableInfo
{
    std::string name;
    std::vector<ColumnInfo> columns;
    std::vector<std::string> primaryKey;

    const ColumnInfo *column(const std::string &name) const;
};

struct FunctionArg
{
    std::string name;
    std::string type;
    bool hasDefault = false;
};

// A duration setting as PostgreSQL reads one ("20s", "3 s ", "1500", "1.5min", "0x10"; milliseconds
// without a unit), or nothing when the text is not one or not a statement limit PostgreSQL takes.
std::optional<std::chrono::milliseconds> durationSetting(const std::string &text);

struct FunctionInfo
{
    std::string name;
    std::vector<FunctionArg> args;
    bool returnsSet = false;
    bool returnsVoid = false;
    bool returnsComposite = false;
    bool readOnly = false; // stable or immutable
    // The function's own statement_timeout (`create function ... set statement_timeout = '20s'`):
    // a call through RPC runs under it instead of the service's limit, as on the hosted backend, up
    // to the service's most for functions (GatewayConfig::functionStatementLimitMax).
    std::optional<std::chrono::milliseconds> statementLimit;
};

// What the REST layer may expose: the tables, their keys and relations, and the functions of the
// API schema, read from the catalogue. Every identifier that reaches generated SQL is looked up here.
class SchemaCache
{
public:
    static SchemaCache load(PgConnection &connection, const std::string &schema = "public");
    // The given tables and relations, without functions: what SQL is built against where there is
    // no database to read (the query language's fuzz target).
    static SchemaCache fromTables(
        std::string schema, std::vector<TableInfo> tables, std::vector<ForeignKey> foreignKeys);

    const std::string &schema() const { return m_schema; }
    const TableInfo *table(const std::string &name) const;
    const std::vector<ForeignKey> &foreignKeys() const { return m_foreignKeys; }
    // Overloads of a function, by name.
    std::vector<const FunctionInfo *> functions(const std::string &name) const;
    std::vector<std::string> tableNames() const;

private:
    std::string m_schema;
    std::map<std::string, TableInfo> m_tables;
    std::vector<ForeignKey> m_foreignKeys;
    std::multimap<std::string, FunctionInfo> m_functions;
};

// "name" -> "\"name\"" with embedded quotes doubled; only ever applied to names found in the cache.
std::string quoteIdent(const std::string &name);

} // namespace quorvel::backend

#pragma once

#include "core/database/sql_value.h"
#include "core/utils/json.h"

#include <set>
#include <string>
#include <vector>

namespace quorvel {

// A stored row as JSON: integers and reals as numbers, texts as strings, null as null, blobs as
// base64 text. Column order is kept.
Json sqlRowToJson(const SqlRow &row);
// One stored value as sqlRowToJson writes it.
Json sqlValueToJson(const SqlValue &value);

// The columns of one query's rows, for turning its many rows into JSON as sqlRowToJson does, with
// the keys made once for all of them rather than once per row.
class SqlJsonColumns
{
public:
    explicit SqlJsonColumns(const QList<QString> &columns);
    // The columns of `rows` (none when there are none).
    static SqlJsonColumns of(const std::vector<SqlRow> &rows);

    // The position of `column`, or -1.
    int indexOf(const QString &column) const;
    // The row's first `count` columns (all of them when negative) as a JSON object.
    Json object(const SqlRow &row, int count = -1) const;

private:
    std::vector<std::string> m_keys;
    bool m_distinct = true;
    QList<QString> m_columns;
};

// A JSON value for a column: strings as text, whole numbers as integers, other numbers as reals,
// booleans as 0/1, null as null, arrays and objects as their JSON text.
SqlValue jsonToSqlValue(const Json &value);

// The members of a JSON object as a row to insert or update.
SqlRow jsonObjectToSqlRow(const Json &object);

// The same, for a row map whose keys become column names: only the `allowed` columns pass, so
// nothing but a known name ever reaches the SQL. Throws std::invalid_argument otherwise.
SqlRow jsonObjectToSqlRow(const Json &object, const std::set<std::string> &allowed);

} // namespace quorvel

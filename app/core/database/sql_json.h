#pragma once

#include "core/database/sql_value.h"
#include "core/utils/json.h"

#include <set>
#include <string>

namespace quorvel {

// A stored row as JSON: integers and reals as numbers, texts as strings, null as null, blobs as
// base64 text. Column order is kept.
Json sqlRowToJson(const SqlRow &row);

// A JSON value for a column: strings as text, whole numbers as integers, other numbers as reals,
// booleans as 0/1, null as null, arrays and objects as their JSON text.
SqlValue jsonToSqlValue(const Json &value);

// The members of a JSON object as a row to insert or update.
SqlRow jsonObjectToSqlRow(const Json &object);

// The same, for a row map whose keys become column names: only the `allowed` columns pass, so
// nothing but a known name ever reaches the SQL. Throws std::invalid_argument otherwise.
SqlRow jsonObjectToSqlRow(const Json &object, const std::set<std::string> &allowed);

} // namespace quorvel

#pragma once

#include <string_view>
#include <vector>

namespace quorvel::backend {

// One SQL file of backend/sql, compiled into the program.
struct EmbeddedSqlFile
{
    std::string_view name; // path below backend/sql, e.g. "schema/001_tables.sql"
    std::string_view sql;
};

// The schema files in installation order.
const std::vector<EmbeddedSqlFile> &embeddedSqlFiles();

} // namespace quorvel::backend

#include "core/database/sql_json.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {

Json sqlValueToJson(const SqlValue &value)
{
    switch (value.type()) {
    case SqlValue::Type::Null:
        return nullptr;
    case SqlValue::Type::Integer:
        return *value.integer();
    case SqlValue::Type::Real:
        return *value.real();
    case SqlValue::Type::Text:
        return *value.text();
    case SqlValue::Type::Blob:
        return QString::fromLatin1(value.blob()->toBase64());
    }
    return nullptr;
}

Json sqlRowToJson(const SqlRow &row)
{
    return SqlJsonColumns(row.columns()).object(row);
}

SqlJsonColumns::SqlJsonColumns(const QList<QString> &columns)
    : m_columns(columns)
{
    m_keys.reserve(size_t(columns.size()));
    for (const QString &column : columns)
        m_keys.push_back(column.toStdString());
    for (size_t i = 0; i < m_keys.size() && m_distinct; ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (m_keys[i] == m_keys[j]) {
                m_distinct = false;
                break;
            }
        }
    }
}

SqlJsonColumns SqlJsonColumns::of(const std::vector<SqlRow> &rows)
{
    return SqlJsonColumns(rows.empty() ? QList<QString>() : rows.front().columns());
}

int SqlJsonColumns::indexOf(const QString &column) const
{
    return int(m_columns.indexOf(column));
}

Json SqlJsonColumns::object(const SqlRow &row, int count) const
{
    const int columns = int(std::min(m_keys.size(), size_t(row.size())));
    const int taken = count < 0 ? columns : std::min(count, columns);
    Json out = Json::object();
    if (!m_distinct) {
        // A later column of the same name takes the first one's place.
        for (int i = 0; i < taken; ++i)
            out[m_keys[size_t(i)]] = sqlValueToJson(row.at(i));
        return out;
    }
    // Distinct names: each member is added, not looked for first.
    Json::object_t &members = out.get_ref<Json::object_t &>();
    members.reserve(size_t(taken));
    for (int i = 0; i < taken; ++i)
        members.Container::emplace_back(m_keys[size_t(i)], sqlValueToJson(row.at(i)));
    return out;
}

SqlValue jsonToSqlValue(const Json &value)
{
    if (value.is_null())
        return SqlValue();
    if (value.is_boolean())
        return SqlValue(qint64(value.get<bool>() ? 1 : 0));
    if (value.is_number_integer())
        return SqlValue(value.get<qint64>());
    if (value.is_number())
        return SqlValue(value.get<double>());
    if (value.is_string())
        return SqlValue(value.get<QString>());
    return SqlValue(dumpJson(value));
}

SqlRow jsonObjectToSqlRow(const Json &object)
{
    SqlRow row;
    for (auto it = object.begin(); it != object.end(); ++it)
        row.set(QString::fromStdString(it.key()), jsonToSqlValue(it.value()));
    return row;
}

SqlRow jsonObjectToSqlRow(const Json &object, const std::set<std::string> &allowed)
{
    if (!object.is_object())
        throw std::invalid_argument("a row must be a JSON object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(it.key()))
            throw std::invalid_argument("not a column of this table: " + it.key());
    }
    return jsonObjectToSqlRow(object);
}

} // namespace quorvel

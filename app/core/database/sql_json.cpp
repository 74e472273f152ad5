#include "core/database/sql_json.h"

#include <stdexcept>

namespace quorvel {

Json sqlRowToJson(const SqlRow &row)
{
    Json out = Json::object();
    const QList<QString> &columns = row.columns();
    for (int i = 0; i < row.size(); ++i) {
        const SqlValue &value = row.at(i);
        const std::string key = columns.at(i).toStdString();
        switch (value.type()) {
        case SqlValue::Type::Null:
            out[key] = nullptr;
            break;
        case SqlValue::Type::Integer:
            out[key] = *value.integer();
            break;
        case SqlValue::Type::Real:
            out[key] = *value.real();
            break;
        case SqlValue::Type::Text:
            out[key] = *value.text();
            break;
        case SqlValue::Type::Blob:
            out[key] = QString::fromLatin1(value.blob()->toBase64());
            break;
        }
    }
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

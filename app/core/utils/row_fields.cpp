#include "core/utils/row_fields.h"

#include "core/utils/date_time.h"

#include <stdexcept>

namespace quorvel::row_fields {

namespace {

[[noreturn]] void fail(const char *key, const char *what)
{
    throw std::runtime_error(std::string(key) + " " + what);
}

} // namespace

std::optional<QString> textOrNone(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        fail(key, "is not a text");
    return it->get<QString>();
}

QString text(const Json &row, const char *key)
{
    const auto value = textOrNone(row, key);
    if (!value)
        fail(key, "is missing");
    return *value;
}

std::optional<double> numberOrNone(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        fail(key, "is not a number");
    return it->get<double>();
}

double number(const Json &row, const char *key)
{
    const auto value = numberOrNone(row, key);
    if (!value)
        fail(key, "is missing");
    return *value;
}

QDateTime time(const Json &row, const char *key)
{
    const auto parsed = parseIsoDateTime(text(row, key));
    if (!parsed)
        fail(key, "is not a date and time");
    return *parsed;
}

std::optional<bool> flagOrNone(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return std::nullopt;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    fail(key, "is not a flag");
}

} // namespace quorvel::row_fields

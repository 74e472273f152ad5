#pragma once

// JSON with nlohmann::json. `Json` keeps keys in insertion order, for every format whose key
// order matters (wire payloads, manifests); QString converts both ways.

#include <QString>

#include "core/utils/json_fwd.h"

#include <nlohmann/json.hpp>

namespace nlohmann {
template<>
struct adl_serializer<QString>
{
    template<typename BasicJsonType>
    static void to_json(BasicJsonType &j, const QString &s)
    {
        j = s.toStdString();
    }
    template<typename BasicJsonType>
    static void from_json(const BasicJsonType &j, QString &s)
    {
        s = QString::fromStdString(j.template get<std::string>());
    }
};
} // namespace nlohmann

// The JSON class is compiled once, in json.cpp, rather than in every source that uses it.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace quorvel {

// Compact text of a value, keys in their order.
QString dumpJson(const Json &value);

// The deepest nesting parseJson reads. What the server and this program write nests a handful of
// levels; every walk of a value (dump, copy, compare) recurses once per level, so a deeper text
// (a bad answer, a damaged file) is refused while it is read instead of overflowing the stack.
constexpr int kMaxJsonDepth = 256;

// Parses text; throws nlohmann::json::parse_error on bad input, also on text nested deeper than
// kMaxJsonDepth.
Json parseJson(const QString &text);
Json parseJson(const QByteArray &bytes);

// A string member, or `fallback` when it is missing, null or not a string.
QString jsonString(const Json &object, const char *key, const QString &fallback = {});

} // namespace quorvel

#pragma once

// JSON with nlohmann::json. `Json` keeps keys in insertion order, for every format whose key
// order matters (wire payloads, manifests); QString converts both ways.

#include <QString>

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

namespace quorvel {

using Json = nlohmann::ordered_json;

// Compact text of a value, keys in their order.
inline QString dumpJson(const Json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Parses text; throws nlohmann::json::parse_error on bad input.
inline Json parseJson(const QString &text)
{
    return Json::parse(text.toStdString());
}

inline Json parseJson(const QByteArray &bytes)
{
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

// A string member, or `fallback` when it is missing, null or not a string.
inline QString jsonString(const Json &object, const char *key, const QString &fallback = {})
{
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace quorvel

#include "core/utils/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace quorvel {

QString dumpJson(const Json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Json parseJson(const QString &text)
{
    return Json::parse(text.toStdString());
}

Json parseJson(const QByteArray &bytes)
{
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

QString jsonString(const Json &object, const char *key, const QString &fallback)
{
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace quorvel

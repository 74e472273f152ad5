#include "core/utils/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace quorvel {

namespace {

// The library's parser keeps its own stack of open values, so reading is not recursive; the
// callback sees each array or object as it opens, with the number of values around it, and stops
// the read before anything deeper is built.
Json parseBounded(const char *begin, const char *end)
{
    return Json::parse(begin, end, [](int depth, Json::parse_event_t event, Json &) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= kMaxJsonDepth)
            throw Json::parse_error::create(
                101, 0, "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
        return true;
    });
}

} // namespace

QString dumpJson(const Json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Json parseJson(const QString &text)
{
    return parseJson(text.toUtf8());
}

Json parseJson(const QByteArray &bytes)
{
    return parseBounded(bytes.constData(), bytes.constData() + bytes.size());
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

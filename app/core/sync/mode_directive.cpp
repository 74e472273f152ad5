#include "core/sync/mode_directive.h"

#include "core/utils/date_time.h"

namespace quorvel {

namespace {

DirectedMode modeFrom(const Json &object)
{
    const auto it = object.find("mode");
    if (it == object.end() || !it->is_string())
        return DirectedMode::unknown;
    const std::string mode = it->get<std::string>();
    if (mode == "offline")
        return DirectedMode::offline;
    if (mode == "online")
        return DirectedMode::online;
    return DirectedMode::unknown;
}

std::optional<QDateTime> timeFrom(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const auto parsed = parseIsoDateTime(QString::fromStdString(it->get<std::string>()));
    if (!parsed)
        return std::nullopt;
    return parsed->toUTC();
}

std::optional<QString> textFrom(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

Json timeJson(const std::optional<QDateTime> &time)
{
    return time ? Json(toIsoUtc(*time)) : Json(nullptr);
}

} // namespace

QString directedModeName(DirectedMode mode)
{
    switch (mode) {
    case DirectedMode::offline:
        return QStringLiteral("offline");
    case DirectedMode::online:
        return QStringLiteral("online");
    case DirectedMode::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

ModeDirective ModeDirective::fromServer(const Json &answer, const QDateTime &receivedAt)
{
    ModeDirective directive;
    directive.checkedAt = receivedAt.toUTC();
    if (!answer.is_object())
        return directive;
    directive.mode = modeFrom(answer);
    directive.serverTime = timeFrom(answer, "serverTime");
    const auto migration = answer.find("migration");
    if (migration != answer.end() && migration->is_object()) {
        directive.migrationState = textFrom(*migration, "state");
        directive.migrationVerifiedAt = timeFrom(*migration, "verifiedAt");
    }
    return directive;
}

Json ModeDirective::toJson() const
{
    Json json = Json::object();
    json["mode"] = directedModeName(mode);
    json["serverTime"] = timeJson(serverTime);
    json["migrationState"] = migrationState ? Json(*migrationState) : Json(nullptr);
    json["migrationVerifiedAt"] = timeJson(migrationVerifiedAt);
    json["checkedAt"] = toIsoUtc(checkedAt);
    return json;
}

QString ModeDirective::encode() const
{
    return dumpJson(toJson());
}

std::optional<ModeDirective> ModeDirective::decode(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    try {
        const Json json = parseJson(*text);
        if (!json.is_object())
            return std::nullopt;
        const auto checkedAt = timeFrom(json, "checkedAt");
        if (!checkedAt)
            return std::nullopt;
        ModeDirective directive;
        directive.mode = modeFrom(json);
        directive.serverTime = timeFrom(json, "serverTime");
        directive.migrationState = textFrom(json, "migrationState");
        directive.migrationVerifiedAt = timeFrom(json, "migrationVerifiedAt");
        directive.checkedAt = *checkedAt;
        return directive;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace quorvel

#include "core/backend/auth_session.h"

namespace quorvel {

std::optional<AuthUser> AuthUser::fromJson(const Json &json)
{
    const QString id = jsonString(json, "id");
    if (id.isEmpty())
        return std::nullopt;
    AuthUser user;
    user.id = id;
    user.email = jsonString(json, "email");
    auto metadata = json.find("user_metadata");
    if (metadata != json.end() && metadata->is_object())
        user.userMetadata = *metadata;
    user.raw = json;
    return user;
}

std::optional<AuthSession> AuthSession::fromJson(const Json &json, const QDateTime &now)
{
    if (!json.is_object())
        return std::nullopt;
    AuthSession session;
    session.accessToken = jsonString(json, "access_token");
    session.refreshToken = jsonString(json, "refresh_token");
    session.tokenType = jsonString(json, "token_type", QStringLiteral("bearer"));
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty())
        return std::nullopt;
    auto userIt = json.find("user");
    if (userIt == json.end())
        return std::nullopt;
    auto user = AuthUser::fromJson(*userIt);
    if (!user)
        return std::nullopt;
    session.user = std::move(*user);

    auto expiresIn = json.find("expires_in");
    if (expiresIn != json.end() && expiresIn->is_number())
        session.expiresIn = expiresIn->get<qint64>();
    auto expiresAt = json.find("expires_at");
    if (expiresAt != json.end() && expiresAt->is_number())
        session.expiresAt = expiresAt->get<qint64>();
    else if (session.expiresIn > 0)
        session.expiresAt = now.toSecsSinceEpoch() + session.expiresIn;
    else
        return std::nullopt;
    return session;
}

Json AuthSession::toJson() const
{
    return Json {{"access_token", accessToken}, {"token_type", tokenType}, {"expires_in", expiresIn},
        {"expires_at", expiresAt}, {"refresh_token", refreshToken}, {"user", user.raw}};
}

QString AuthSession::encode() const
{
    return dumpJson(toJson());
}

std::optional<AuthSession> AuthSession::decode(const QString &text, const QDateTime &now)
{
    try {
        return fromJson(parseJson(text), now);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace quorvel

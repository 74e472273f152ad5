#pragma once

#include "core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel {

struct AuthUser
{
    QString id;
    QString email; // empty when the account has none
    Json userMetadata = Json::object();
    Json raw = Json::object(); // the user object as the service sent it

    // Reads a user object; none when it has no id.
    static std::optional<AuthUser> fromJson(const Json &json);
};

struct AuthSession
{
    QString accessToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; // seconds since the epoch
    QString refreshToken;
    AuthUser user;

    // Reads a token answer or a stored session. `now` fills expires_at when only expires_in
    // was given. None when a token, the user or the expiry is missing.
    static std::optional<AuthSession> fromJson(const Json &json, const QDateTime &now);
    Json toJson() const;

    // The text kept by the session store, and back.
    QString encode() const;
    static std::optional<AuthSession> decode(const QString &text, const QDateTime &now);

    bool expiresWithin(qint64 seconds, const QDateTime &now) const
    {
        return expiresAt - now.toSecsSinceEpoch() <= seconds;
    }
};

// The answer of a sign-in or sign-up: a session when the account is signed in, and the user.
struct AuthResponse
{
    std::optional<AuthSession> session;
    std::optional<AuthUser> user;
};

} // namespace quorvel

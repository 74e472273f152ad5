#pragma once

// Who is signed in to the backend, as the rest of the app depends on it. Whatever reads the
// signed-in user (every remote data source) watches this value, so a sign-in, a sign-out or a
// session that comes back for another account rebuilds it and everything built from it: nothing
// of one lab's data or state survives into the next account's session.

#include "core/di/app_container.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace quorvel {

class AuthClient;

class SignedInUserNotifier : public QObject
{
    Q_OBJECT
public:
    // `userId`: who is signed in as the value is built; no change to tell anyone about.
    explicit SignedInUserNotifier(AppContainer &container, std::optional<QString> userId = std::nullopt);

    const std::optional<QString> &userId() const { return m_userId; }

    // Follows the sessions of `auth` from now on (the backend client of the run); idempotent.
    void follow(AuthClient &auth);
    // A change rebuilds every provider built from this one.
    void setUserId(std::optional<QString> userId);

Q_SIGNALS:
    void changed();

private:
    AppContainer &m_container;
    std::optional<QString> m_userId;
    QPointer<AuthClient> m_followed;
    QMetaObject::Connection m_connection;
};

extern const Provider<SignedInUserNotifier> signedInUserProvider;

// The signed-in user's id, or none; the provider being built then depends on the session.
std::optional<QString> watchSignedInUser(AppContainer &container);

// Makes the provider being built depend on the whole session: the data mode, the offline owner
// and the signed-in user. For state that belongs to one lab, whichever mode serves it.
void watchSession(AppContainer &container);

} // namespace quorvel

#include "core/auth/signed_in_user.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/backend/backend_client.h"
#include "core/config/supabase_bootstrap.h"

namespace quorvel {

SignedInUserNotifier::SignedInUserNotifier(AppContainer &container, std::optional<QString> userId)
    : m_container(container)
    , m_userId(std::move(userId))
{ }

void SignedInUserNotifier::follow(AuthClient &auth)
{
    if (m_followed != &auth) {
        disconnect(m_connection);
        m_followed = &auth;
        m_connection = connect(&auth, &AuthClient::authStateChanged, this, [this] {
            if (m_followed) {
                const auto user = m_followed->currentUser();
                setUserId(user ? std::optional<QString>(user->id) : std::nullopt);
            }
        });
    }
    const auto user = auth.currentUser();
    setUserId(user ? std::optional<QString>(user->id) : std::nullopt);
}

void SignedInUserNotifier::setUserId(std::optional<QString> userId)
{
    if (userId == m_userId)
        return;
    m_userId = std::move(userId);
    m_container.invalidateDependents(signedInUserProvider);
    Q_EMIT changed();
}

const Provider<SignedInUserNotifier> signedInUserProvider("signedInUserProvider", [](AppContainer &c) {
    std::shared_ptr<BackendClient> client;
    try {
        client = c.read(supabaseClientProvider);
    } catch (...) {
        // Nobody is signed in before the client exists; its set-up rebuilds this value.
        return std::make_shared<SignedInUserNotifier>(c);
    }
    // The session at hand is where the value starts: announcing it as a change would drop what
    // is being built from this value right now, and with it the record that it depends on it.
    const auto user = client->auth().currentUser();
    auto notifier = std::make_shared<SignedInUserNotifier>(c, user ? std::optional<QString>(user->id) : std::nullopt);
    notifier->follow(client->auth());
    return notifier;
});

std::optional<QString> watchSignedInUser(AppContainer &container)
{
    return container.read(signedInUserProvider)->userId();
}

void watchSession(AppContainer &container)
{
    watchDataMode(container);
    container.read(offlineOwnerProvider);
    watchSignedInUser(container);
}

} // namespace quorvel

#pragma once

// The backend client's session store: the session survives the run only while the user's
// "Remember me" choice is on. The choice lives in the preferences, the session itself in the
// secure store.

#include "core/backend/session_store.h"
#include "core/di/app_container.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"

#include <memory>

namespace quorvel {

class RememberMeLocalStorage : public SessionStore
{
public:
    static constexpr const char *kRememberMeKey = "quorvel_remember_me";
    static constexpr const char *kSessionKey = "SUPABASE_PERSIST_SESSION_KEY";

    RememberMeLocalStorage(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<PreferencesStore> preferences);

    QCoro::Task<bool> hasAccessToken() override;
    // The stored session while remember-me is on. With it off, a session left by an earlier run
    // is removed and none is given: a sign-in without remember-me must never be resumed.
    QCoro::Task<std::optional<QString>> accessToken() override;
    // Stores the session while remember-me is on; with it off, removes any stored session.
    QCoro::Task<> persistSession(QString sessionText) override;
    // Removes the stored session and the remember-me choice.
    QCoro::Task<> removePersistedSession() override;

    QCoro::Task<> setRememberMe(bool enabled);
    QCoro::Task<bool> isRememberMeEnabled();
    // Whether a session can be remembered on this PC at all: false when the secure store cannot
    // keep anything (a desktop without a Secret Service). Never fails.
    QCoro::Task<bool> canRemember();

    // What the user is told when a sign-in cannot be remembered on this PC.
    static QString cannotRememberMessage();

private:
    std::shared_ptr<SecureStore> m_secureStore;
    std::shared_ptr<PreferencesStore> m_preferences;
};

extern const Provider<RememberMeLocalStorage> rememberMeLocalStorageProvider;

} // namespace quorvel

#include "core/storage/remember_me_local_storage.h"

#include "core/diagnostics/startup_diagnostics.h"

namespace quorvel {

namespace {
const QString rememberMeKey()
{
    return QString::fromLatin1(RememberMeLocalStorage::kRememberMeKey);
}
const QString sessionKey()
{
    return QString::fromLatin1(RememberMeLocalStorage::kSessionKey);
}
} // namespace

RememberMeLocalStorage::RememberMeLocalStorage(
    std::shared_ptr<SecureStore> secureStore, std::shared_ptr<PreferencesStore> preferences)
    : m_secureStore(std::move(secureStore))
    , m_preferences(std::move(preferences))
{ }

QCoro::Task<bool> RememberMeLocalStorage::hasAccessToken()
{
    const std::optional<QString> session = co_await accessToken();
    co_return session.has_value();
}

QCoro::Task<std::optional<QString>> RememberMeLocalStorage::accessToken()
{
    const bool remember = co_await isRememberMeEnabled();
    if (!remember) {
        co_await m_secureStore->remove(sessionKey());
        co_return std::nullopt;
    }
    const std::optional<QString> session = co_await m_secureStore->read(sessionKey());
    co_return session;
}

QCoro::Task<> RememberMeLocalStorage::persistSession(QString sessionText)
{
    const bool remember = co_await isRememberMeEnabled();
    if (remember)
        co_await m_secureStore->write(sessionKey(), sessionText);
    else
        co_await m_secureStore->remove(sessionKey());
}

QCoro::Task<> RememberMeLocalStorage::removePersistedSession()
{
    // The flag goes even when the secure store fails, so the next run cannot resume.
    std::exception_ptr failure;
    try {
        co_await m_secureStore->remove(sessionKey());
    } catch (...) {
        failure = std::current_exception();
    }
    m_preferences->remove(rememberMeKey());
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> RememberMeLocalStorage::setRememberMe(bool enabled)
{
    m_preferences->setBool(rememberMeKey(), enabled);
    co_return;
}

QCoro::Task<bool> RememberMeLocalStorage::isRememberMeEnabled()
{
    co_return m_preferences->getBool(rememberMeKey()).value_or(false);
}

QCoro::Task<bool> RememberMeLocalStorage::canRemember()
{
    QCoro::Task<std::optional<QString>> checking = secureStoreProblem(m_secureStore);
    const std::optional<QString> problem = co_await std::move(checking);
    if (problem)
        StartupDiagnostics::log(QStringLiteral("RememberMeLocalStorage: no usable secure store: ") + *problem);
    co_return !problem;
}

QString RememberMeLocalStorage::cannotRememberMessage()
{
    return QStringLiteral("Quorvel cannot remember your sign-in on this PC: %1. You will need to sign in each time "
                          "you open Quorvel.")
        .arg(missingSecureStoreReason());
}

const Provider<RememberMeLocalStorage> rememberMeLocalStorageProvider(
    "rememberMeLocalStorageProvider", [](AppContainer &c) {
        return std::make_shared<RememberMeLocalStorage>(c.read(secureStoreProvider), c.read(preferencesStoreProvider));
    });

} // namespace quorvel

#pragma once

// The authentication part of the backend client (the /auth/v1 interface): password sign-in,
// sign-up with user metadata, password-reset mail, sign-out and the current user. It holds the
// one session of the process, keeps it in the session store, and renews it before it expires:
// before any request that would carry an access token about to expire, and on a timer.

#include "core/async/shared_task.h"
#include "core/backend/auth_session.h"
#include "core/backend/backend_errors.h"
#include "core/backend/http_transport.h"
#include "core/utils/json.h"

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class BackendClient;

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated };

class AuthClient : public QObject
{
    Q_OBJECT
public:
    // A session is renewed when it expires within this many seconds.
    static constexpr qint64 kRefreshMarginSeconds = 60;
    // After a renewal that could not reach the service, the next try comes this much later.
    static constexpr std::chrono::seconds kRetryInterval {30};

    ~AuthClient() override;

    const std::optional<AuthSession> &currentSession() const { return m_session; }
    std::optional<AuthUser> currentUser() const;

    // grant_type=password with exactly these texts. Replaces any current session.
    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    // Creates an account with `data` as its user metadata. The answer carries a session only
    // when the account may sign in at once; that session becomes the current one.
    QCoro::Task<AuthResponse> signUp(QString email, QString password, Json data = Json::object());
    // Forgets the session on this PC (memory and store) first, then tells the service. A failure
    // of the service's sign-out is still thrown, but the session is gone either way.
    QCoro::Task<> signOut();
    QCoro::Task<> resetPasswordForEmail(QString email, std::optional<QString> redirectTo = std::nullopt);
    // The signed-in user as the service knows it now.
    QCoro::Task<AuthUser> getUser();
    // Renews the session with its refresh token (one renewal at a time; callers share it).
    QCoro::Task<AuthSession> refreshSession();
    // Completes a PKCE flow started by sign-up or reset mail on this PC.
    QCoro::Task<AuthResponse> exchangeCodeForSession(QString authCode);
    // Takes the stored session back, renewing it when it has expired. A session that cannot be
    // read, or that the service refuses, is removed; one that cannot be renewed for lack of
    // network is kept and renewed later.
    QCoro::Task<> recoverSession();

    // What a request sends after "Bearer ": the session's access token (renewed first when it is
    // about to expire) or, without a session, the publishable key. Throws NoActiveSessionError
    // when the renewal ended the session.
    QCoro::Task<QString> bearerToken();

Q_SIGNALS:
    void authStateChanged(quorvel::AuthChangeEvent event);

private:
    friend class BackendClient;
    explicit AuthClient(BackendClient &client);

    using QueryItems = QList<std::pair<QString, QString>>;
    QCoro::Task<Json> call(
        QByteArray method, QString path, QueryItems query, std::optional<Json> body, std::optional<QString> bearer);
    QCoro::Task<AuthSession> renewCurrent();
    QCoro::Task<> autoRefreshTick(quint64 generation);
    QCoro::Task<> applySession(AuthSession session, AuthChangeEvent event);
    QCoro::Task<> forgetSession();
    QCoro::Task<> storeOperation(std::function<QCoro::Task<>()> operation, QString what);
    void scheduleRefresh(std::chrono::milliseconds delay);
    void scheduleRefreshBeforeExpiry();
    std::optional<std::pair<QString, QString>> pkceChallenge();

    BackendClient &m_client;
    std::optional<AuthSession> m_session;
    quint64 m_generation = 0;
    SharedTask<AuthSession> m_renewal;
    SerialQueue m_storeQueue;
    std::optional<QString> m_pkceVerifier;
};

} // namespace quorvel

#include "core/backend/auth_client.h"

#include "core/async/settled.h"
#include "core/backend/backend_client.h"
#include "core/diagnostics/startup_diagnostics.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace quorvel {

namespace {

const QByteArray kPost = QByteArrayLiteral("POST");
const QByteArray kGet = QByteArrayLiteral("GET");

bool isRetryableStatus(int status)
{
    return status == 502 || status == 503 || status == 504;
}

// The error of a failed answer of the authentication service. The service has written its
// message under several names over its versions.
[[noreturn]] void throwAuthError(const HttpResponse &response)
{
    Json body;
    try {
        body = parseJson(response.body);
    } catch (const std::exception &) { }
    QString message;
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        message = jsonString(body, key);
        if (!message.isEmpty())
            break;
    }
    QString code = jsonString(body, "error_code");
    if (code.isEmpty() && !jsonString(body, "error_description").isEmpty())
        code = jsonString(body, "error");

    if (isRetryableStatus(response.status)) {
        QString text = QStringLiteral("Network request failed: the server answered HTTP %1").arg(response.status);
        if (!message.isEmpty())
            text += QStringLiteral(" (%1)").arg(message);
        throw AuthRetryableFetchError(text, response.status, std::nullopt);
    }
    if (!message.isEmpty())
        throw AuthApiError(message, response.status, code);
    if (response.status == 429)
        throw AuthApiError(QStringLiteral("Too many requests"), 429, QStringLiteral("over_request_rate_limit"));
    throw BackendProtocolError(
        QStringLiteral("The server answered with an unexpected response (HTTP %1).").arg(response.status),
        response.status);
}

// A refusal of the refresh token by the service itself ends the session; anything else (no
// network, a server error) does not.
bool endsSession(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthApiError &e) {
        return e.status() >= 400 && e.status() < 500;
    } catch (...) {
        return false;
    }
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

AuthClient::AuthClient(BackendClient &client)
    : m_client(client)
    , m_renewal([this] { return renewCurrent(); }, SharedTask<AuthSession>::Policy::SingleFlight)
{ }

AuthClient::~AuthClient() = default;

std::optional<AuthUser> AuthClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<Json> AuthClient::call(
    QByteArray method, QString path, QueryItems query, std::optional<Json> body, std::optional<QString> bearer)
{
    HttpRequest request;
    request.method = method;
    QByteArray queryText;
    for (const auto &[key, value] : query) {
        if (!queryText.isEmpty())
            queryText += '&';
        queryText += percentEncode(key) + '=' + percentEncode(value);
    }
    request.url = m_client.endpoint(QStringLiteral("/auth/v1") + path);
    if (!queryText.isEmpty())
        request.url.setQuery(QString::fromLatin1(queryText), QUrl::StrictMode);
    request.setHeader("apikey", m_client.options().key.toUtf8());
    request.setHeader("Authorization", "Bearer " + bearer.value_or(m_client.options().key).toUtf8());
    request.setHeader("Accept", "application/json");
    request.timeout = std::chrono::milliseconds(0); // the client's default
    if (body) {
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
        request.body = dumpJson(*body).toUtf8();
    }

    HttpResponse response;
    std::optional<TransportError> failure;
    try {
        response = co_await m_client.sendRaw(std::move(request));
    } catch (const TransportError &e) {
        failure = e;
    }
    if (failure) {
        throw AuthRetryableFetchError(
            QStringLiteral("Network request failed: ") + failure->message(), 0, failure->kind());
    }
    if (!response.isSuccess())
        throwAuthError(response);
    co_return parseAnswerBody(response);
}

QCoro::Task<AuthResponse> AuthClient::signInWithPassword(QString email, QString password)
{
    auto keep = m_client.shared_from_this();
    const Json body {{"email", email}, {"password", password}};
    const QueryItems query {{QStringLiteral("grant_type"), QStringLiteral("password")}};
    const Json answer = co_await call(kPost, QStringLiteral("/token"), query, body, std::nullopt);
    auto session = AuthSession::fromJson(answer, m_client.clock().now());
    if (!session)
        throw BackendProtocolError(QStringLiteral("The sign-in answer did not carry a session."), 200);
    co_await applySession(*session, AuthChangeEvent::signedIn);
    co_return AuthResponse {session, session->user};
}

QCoro::Task<AuthResponse> AuthClient::signUp(QString email, QString password, Json data)
{
    auto keep = m_client.shared_from_this();
    Json body {{"email", email}, {"password", password}, {"data", data.is_object() ? data : Json::object()}};
    if (auto challenge = pkceChallenge()) {
        body["code_challenge"] = challenge->first;
        body["code_challenge_method"] = challenge->second;
    }
    const QueryItems noQuery;
    const Json answer = co_await call(kPost, QStringLiteral("/signup"), noQuery, body, std::nullopt);
    AuthResponse response;
    if (answer.is_object() && answer.contains("access_token")) {
        response.session = AuthSession::fromJson(answer, m_client.clock().now());
        if (!response.session)
            throw BackendProtocolError(QStringLiteral("The sign-up answer could not be read."), 200);
        response.user = response.session->user;
        co_await applySession(*response.session, AuthChangeEvent::signedIn);
    } else {
        // Without a session the answer is the new user itself (the e-mail must be confirmed).
        response.user = AuthUser::fromJson(answer.is_object() && answer.contains("user") ? answer["user"] : answer);
    }
    co_return response;
}

QCoro::Task<> AuthClient::signOut()
{
    auto keep = m_client.shared_from_this();
    const std::optional<AuthSession> session = m_session;
    // This PC forgets the session first, whatever the service answers: a shared PC must never
    // resume the previous user.
    co_await forgetSession();
    if (!session)
        co_return;
    std::exception_ptr failure;
    const QueryItems query {{QStringLiteral("scope"), QStringLiteral("local")}};
    try {
        const Json answer = co_await call(kPost, QStringLiteral("/logout"), query, std::nullopt, session->accessToken);
        Q_UNUSED(answer);
    } catch (const AuthApiError &e) {
        // The session was already gone on the server (expired or revoked).
        if (e.status() != 401 && e.status() != 403 && e.status() != 404)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AuthClient::resetPasswordForEmail(QString email, std::optional<QString> redirectTo)
{
    auto keep = m_client.shared_from_this();
    Json body {{"email", email}};
    if (auto challenge = pkceChallenge()) {
        body["code_challenge"] = challenge->first;
        body["code_challenge_method"] = challenge->second;
    }
    QueryItems query;
    if (redirectTo)
        query.append({QStringLiteral("redirect_to"), *redirectTo});
    const Json answer = co_await call(kPost, QStringLiteral("/recover"), query, body, std::nullopt);
    Q_UNUSED(answer);
}

QCoro::Task<AuthUser> AuthClient::getUser()
{
    auto keep = m_client.shared_from_this();
    if (!m_session)
        throw AuthSessionMissingError();
    const QString token = co_await bearerToken();
    const quint64 generation = m_generation;
    const QueryItems noQuery;
    const Json answer = co_await call(kGet, QStringLiteral("/user"), noQuery, std::nullopt, token);
    auto user = AuthUser::fromJson(answer);
    if (!user)
        throw BackendProtocolError(QStringLiteral("The user answer could not be read."), 200);
    if (m_session && generation == m_generation) {
        m_session->user = *user;
        Q_EMIT authStateChanged(AuthChangeEvent::userUpdated);
    }
    co_return *user;
}

QCoro::Task<AuthSession> AuthClient::refreshSession()
{
    auto keep = m_client.shared_from_this();
    co_return co_await m_renewal.get();
}

QCoro::Task<AuthSession> AuthClient::renewCurrent()
{
    auto keep = m_client.shared_from_this();
    if (!m_session)
        throw AuthSessionMissingError();
    const QString refreshToken = m_session->refreshToken;
    const quint64 generation = m_generation;

    const QueryItems query {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
    const Json body {{"refresh_token", refreshToken}};
    const Settled<Json> answer = co_await settled(call(kPost, QStringLiteral("/token"), query, body, std::nullopt));
    if (!answer) {
        if (endsSession(answer.error()) && generation == m_generation) {
            StartupDiagnostics::log(QStringLiteral("AuthClient: the session could not be renewed and has ended: ")
                + errorMessage(answer.error()));
            co_await forgetSession();
        }
        std::rethrow_exception(answer.error());
    }
    auto session = AuthSession::fromJson(answer.value(), m_client.clock().now());
    if (!session)
        throw BackendProtocolError(QStringLiteral("The session renewal answer could not be read."), 200);
    // A sign-in or sign-out in the meantime wins over this renewal.
    if (generation == m_generation)
        co_await applySession(*session, AuthChangeEvent::tokenRefreshed);
    co_return *session;
}

QCoro::Task<AuthResponse> AuthClient::exchangeCodeForSession(QString authCode)
{
    auto keep = m_client.shared_from_this();
    if (!m_pkceVerifier)
        throw AuthApiError(QStringLiteral("Code verifier could not be found in local storage."), 400);
    const QString verifier = *m_pkceVerifier;
    const QueryItems query {{QStringLiteral("grant_type"), QStringLiteral("pkce")}};
    const Json body {{"auth_code", authCode}, {"code_verifier", verifier}};
    const Json answer = co_await call(kPost, QStringLiteral("/token"), query, body, std::nullopt);
    m_pkceVerifier.reset();
    auto session = AuthSession::fromJson(answer, m_client.clock().now());
    if (!session)
        throw BackendProtocolError(QStringLiteral("The sign-in answer did not carry a session."), 200);
    co_await applySession(*session, AuthChangeEvent::signedIn);
    co_return AuthResponse {session, session->user};
}

QCoro::Task<> AuthClient::recoverSession()
{
    auto keep = m_client.shared_from_this();
    std::optional<QString> text;
    try {
        text = co_await m_client.sessionStore().accessToken();
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("AuthClient: the remembered session could not be read (non-fatal): ")
            + errorTypeName(std::current_exception()));
        text.reset();
    }
    if (!text)
        co_return;
    auto session = AuthSession::decode(*text, m_client.clock().now());
    if (!session) {
        StartupDiagnostics::log(
            QStringLiteral("AuthClient: the remembered session is damaged and was removed (non-fatal)"));
        // Named, not in the co_await: GCC 12 destroys a capturing lambda there twice.
        std::function<QCoro::Task<>()> remove
            = [store = &m_client.sessionStore()] { return store->removePersistedSession(); };
        co_await storeOperation(std::move(remove), QStringLiteral("removing the damaged session"));
        co_return;
    }
    m_session = std::move(*session);
    ++m_generation;
    // An expired session is renewed now; one the service refuses is removed, one that cannot be
    // renewed for lack of network is kept and renewed later.
    if (m_client.options().autoRefreshToken && m_session->expiresWithin(kRefreshMarginSeconds, m_client.clock().now()))
        co_await autoRefreshTick(m_generation);
    else
        scheduleRefreshBeforeExpiry();
    if (m_session)
        Q_EMIT authStateChanged(AuthChangeEvent::initialSession);
}

QCoro::Task<QString> AuthClient::bearerToken()
{
    auto keep = m_client.shared_from_this();
    if (!m_session)
        co_return m_client.options().key;
    if (m_client.options().autoRefreshToken
        && m_session->expiresWithin(kRefreshMarginSeconds, m_client.clock().now())) {
        const Settled<AuthSession> renewed = co_await settled(m_renewal.get());
        if (!renewed) {
            if (!m_session)
                throw NoActiveSessionError();
            // Still valid for a while: use it. Expired: the request would be refused anyway.
            if (m_session->expiresWithin(0, m_client.clock().now()))
                std::rethrow_exception(renewed.error());
        }
    }
    if (!m_session)
        throw NoActiveSessionError();
    // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the member.
    co_return QString(m_session->accessToken);
}

QCoro::Task<> AuthClient::applySession(AuthSession session, AuthChangeEvent event)
{
    m_session = std::move(session);
    ++m_generation;
    scheduleRefreshBeforeExpiry();
    Q_EMIT authStateChanged(event);
    std::function<QCoro::Task<>()> persist
        = [store = &m_client.sessionStore(), text = m_session->encode()] { return store->persistSession(text); };
    co_await storeOperation(std::move(persist), QStringLiteral("keeping the session"));
}

QCoro::Task<> AuthClient::forgetSession()
{
    const bool had = m_session.has_value();
    m_session.reset();
    ++m_generation;
    if (had)
        Q_EMIT authStateChanged(AuthChangeEvent::signedOut);
    std::function<QCoro::Task<>()> remove
        = [store = &m_client.sessionStore()] { return store->removePersistedSession(); };
    co_await storeOperation(std::move(remove), QStringLiteral("removing the session"));
}

QCoro::Task<> AuthClient::storeOperation(std::function<QCoro::Task<>()> operation, QString what)
{
    // One store operation after another, in call order, so that a removal is never overtaken
    // by an earlier write. A store that fails costs only the remembering, never the sign-in.
    try {
        co_await m_storeQueue.run<void>(std::move(operation));
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("AuthClient: ") + what + QStringLiteral(" failed (non-fatal): ")
            + describeError(std::current_exception()));
    }
}

void AuthClient::scheduleRefreshBeforeExpiry()
{
    if (!m_session)
        return;
    // At most a day ahead: timers do not take arbitrarily long delays. A timer that fires before
    // the session needs renewing only sets the next one.
    const qint64 seconds = m_session->expiresAt - kRefreshMarginSeconds - m_client.clock().now().toSecsSinceEpoch();
    scheduleRefresh(std::chrono::seconds(std::clamp<qint64>(seconds, 0, 24 * 3600)));
}

void AuthClient::scheduleRefresh(std::chrono::milliseconds delay)
{
    if (!m_client.options().autoRefreshToken || !m_session)
        return;
    const quint64 generation = m_generation;
    m_client.clock().singleShot(delay, this, [this, generation] {
        if (generation == m_generation)
            fireAndForget(autoRefreshTick(generation), QStringLiteral("AuthClient: automatic session renewal"));
    });
}

QCoro::Task<> AuthClient::autoRefreshTick(quint64 generation)
{
    auto keep = m_client.shared_from_this();
    if (m_session && !m_session->expiresWithin(kRefreshMarginSeconds, m_client.clock().now())) {
        scheduleRefreshBeforeExpiry();
        co_return;
    }
    bool renewed = false;
    try {
        const AuthSession session = co_await m_renewal.get();
        Q_UNUSED(session);
        renewed = true;
    } catch (...) {
        if (m_session) {
            StartupDiagnostics::log(QStringLiteral("AuthClient: session renewal failed, trying again in %1 s "
                                                   "(non-fatal): %2")
                                        .arg(kRetryInterval.count())
                                        .arg(errorTypeName(std::current_exception())));
        }
    }
    // A successful renewal scheduled the next one; a failed one that kept the session tries
    // again soon.
    if (!renewed && m_session && generation == m_generation)
        scheduleRefresh(kRetryInterval);
}

std::optional<std::pair<QString, QString>> AuthClient::pkceChallenge()
{
    if (m_client.options().authFlow != AuthFlowType::pkce)
        return std::nullopt;
    QByteArray random(56, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QString verifier = base64Url(random);
    m_pkceVerifier = verifier;
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return std::make_pair(base64Url(digest), QStringLiteral("s256"));
}

} // namespace quorvel

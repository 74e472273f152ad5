#include "core/backend/backend_client.h"

#include <stdexcept>

namespace quorvel {

namespace {
const QByteArray kClientInfo = QByteArrayLiteral("quorvel-desktop/" QUORVEL_VERSION);
}

std::shared_ptr<BackendClient> BackendClient::create(BackendClientOptions options,
    std::shared_ptr<HttpTransport> transport, std::shared_ptr<SessionStore> sessionStore, Clock &clock)
{
    return std::shared_ptr<BackendClient>(
        new BackendClient(std::move(options), std::move(transport), std::move(sessionStore), clock));
}

BackendClient::BackendClient(BackendClientOptions options, std::shared_ptr<HttpTransport> transport,
    std::shared_ptr<SessionStore> sessionStore, Clock &clock)
    : m_options(std::move(options))
    , m_transport(std::move(transport))
    , m_sessionStore(sessionStore ? std::move(sessionStore) : std::make_shared<EphemeralSessionStore>())
    , m_clock(clock)
    , m_auth(new AuthClient(*this))
{
    while (m_options.url.endsWith(QLatin1Char('/')))
        m_options.url.chop(1);
}

BackendClient::~BackendClient() = default;

QCoro::Task<> BackendClient::initialize()
{
    auto self = shared_from_this();
    co_await m_auth->recoverSession();
}

PostgrestQuery BackendClient::from(const QString &table)
{
    if (!isSafeIdentifier(table))
        throw std::invalid_argument("a table name must be a plain identifier");
    return PostgrestQuery(shared_from_this(), table);
}

PostgrestQuery BackendClient::rpc(const QString &function, Json params)
{
    if (!isSafeIdentifier(function))
        throw std::invalid_argument("a remote procedure name must be a plain identifier");
    if (!params.is_object())
        throw std::invalid_argument("remote procedure parameters must be an object");
    return PostgrestQuery(shared_from_this(), QStringLiteral("rpc/") + function).insert(std::move(params));
}

StorageClient BackendClient::storage()
{
    return StorageClient(shared_from_this());
}

FunctionsClient BackendClient::functions()
{
    return FunctionsClient(shared_from_this());
}

QString BackendClient::requireUserId() const
{
    const auto user = m_auth->currentUser();
    if (!user || user->id.isEmpty())
        throw NoActiveSessionError();
    return user->id;
}

QUrl BackendClient::endpoint(const QString &path) const
{
    // Paths are built from checked names and percent-encoded segments; parse them strictly so
    // nothing is decoded again.
    return QUrl::fromEncoded((m_options.url + path).toUtf8(), QUrl::StrictMode);
}

QCoro::Task<HttpResponse> BackendClient::send(HttpRequest request)
{
    auto self = shared_from_this();
    const QString token = co_await m_auth->bearerToken();
    request.setHeader("apikey", m_options.key.toUtf8());
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    co_return co_await sendRaw(std::move(request));
}

QCoro::Task<HttpResponse> BackendClient::sendRaw(HttpRequest request)
{
    auto self = shared_from_this();
    if (request.timeout <= std::chrono::milliseconds(0))
        request.timeout = m_options.requestTimeout;
    request.setHeader("X-Client-Info", kClientInfo);
    co_return co_await sendHttpRequest(m_transport, std::move(request), m_clock);
}

Json parseAnswerBody(const HttpResponse &response)
{
    if (response.body.trimmed().isEmpty())
        return Json();
    try {
        return parseJson(response.body);
    } catch (const std::exception &) {
        throw BackendProtocolError(
            QStringLiteral("The server sent an answer that could not be read."), response.status);
    }
}

} // namespace quorvel

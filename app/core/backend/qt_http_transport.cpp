#include "core/backend/qt_http_transport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTimer>

namespace quorvel {

struct QtHttpTransport::ServerSigns
{
    struct Server
    {
        qint64 lastSignAt = -1; // when a request to it last showed its connection (ms on `clock`)
        int connectedInFlight = 0; // requests to it in flight over a connection made
    };

    ServerSigns() { clock.start(); }
    qint64 now() const { return clock.elapsed(); }

    QElapsedTimer clock;
    QHash<QString, Server> servers;
};

namespace {

// Qt opens at most this many connections to one server at a time; further requests wait for one.
constexpr int kConnectionsPerServer = 6;

QString serverOf(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host(), QString::number(url.port(defaultPort)));
}

// How far one request has got with its connection.
struct ConnectState
{
    qint64 since = 0; // when its connect limit started (ms on ServerSigns::clock)
    bool connected = false;
    bool ranOut = false;
    bool over = false; // finished: a late sign counts no more
};

TransportErrorKind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return TransportErrorKind::hostNotFound;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return TransportErrorKind::connectionRefused;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return TransportErrorKind::connectionClosed;
    case QNetworkReply::SslHandshakeFailedError:
        return TransportErrorKind::secureConnection;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return TransportErrorKind::timedOut;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return TransportErrorKind::networkUnreachable;
    case QNetworkReply::OperationCanceledError:
        return TransportErrorKind::cancelled;
    default:
        return TransportErrorKind::other;
    }
}

} // namespace

QtHttpTransport::QtHttpTransport(QObject *parent, std::chrono::milliseconds connectLimit)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_connectLimit(connectLimit)
    , m_signs(std::make_shared<ServerSigns>())
{
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtHttpTransport::~QtHttpTransport() = default;

HttpCall QtHttpTransport::start(const HttpRequest &request)
{
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    // An empty body goes without an upload device: with one, even an empty one, Qt 6.4 never tells
    // that the request was sent (requestSent), which the connect limit below reads. Its length is
    // said all the same, as Qt says it for a device.
    QNetworkReply *reply = nullptr;
    if (request.body.isEmpty()) {
        if (!networkRequest.hasRawHeader("Content-Length"))
            networkRequest.setRawHeader("Content-Length", "0");
        reply = m_manager->sendCustomRequest(networkRequest, request.method);
    } else {
        reply = m_manager->sendCustomRequest(networkRequest, request.method, request.body);
    }

    HttpCall call;
    Completion<HttpResponse> completion = call.response;
    const QString host = request.url.host();
    auto tlsDetail = std::make_shared<QString>();

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [tlsDetail](const QList<QSslError> &errors) {
        if (!errors.isEmpty() && tlsDetail->isEmpty())
            *tlsDetail = errors.first().errorString();
    });

    // The connect limit. Qt tells no request plainly that its connection is made, and the start of
    // a connection (socketStartedConnecting) is told to one request waiting for that server,
    // whichever ends up using it. So the limit runs from the start, and any sign that this request
    // went out or that something came back ends it: written on a connection (requestSent,
    // uploadProgress), TLS done (encrypted), an answer begun (metaDataChanged, readyRead,
    // downloadProgress). When it runs out, a server that shows its connections work (as many busy
    // as Qt opens to it, or a sign from it since) means this request only waits its turn for a
    // connection: its own attempt gets the limit anew. Otherwise the request is given up as never
    // connected.
    std::shared_ptr<ServerSigns> signs = m_signs;
    const QString server = serverOf(request.url);
    auto connecting = std::make_shared<ConnectState>();
    connecting->since = signs->now();
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    limit->setInterval(m_connectLimit);
    const auto connected = [signs, server, connecting, limit] {
        if (connecting->over)
            return;
        ServerSigns::Server &known = signs->servers[server];
        known.lastSignAt = signs->now();
        if (connecting->connected)
            return;
        connecting->connected = true;
        ++known.connectedInFlight;
        limit->stop();
    };
    QObject::connect(reply, &QNetworkReply::requestSent, limit, connected);
    QObject::connect(reply, &QNetworkReply::encrypted, limit, connected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, limit, connected);
    QObject::connect(reply, &QNetworkReply::readyRead, limit, connected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, limit, [connected](qint64 sent, qint64) {
        if (sent > 0)
            connected();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, limit, [connected](qint64 received, qint64) {
        if (received > 0)
            connected();
    });
    QObject::connect(limit, &QTimer::timeout, limit, [reply, limit, signs, server, connecting] {
        // Decided after what the network thread has already sent: a sign that waited in the queue
        // while this thread was busy still counts.
        QMetaObject::invokeMethod(
            limit,
            [reply, limit, signs, server, connecting] {
                if (connecting->connected || connecting->over)
                    return;
                const ServerSigns::Server known = signs->servers.value(server);
                if (known.connectedInFlight >= kConnectionsPerServer || known.lastSignAt >= connecting->since) {
                    connecting->since = signs->now();
                    limit->start();
                    return;
                }
                connecting->ranOut = true;
                reply->abort();
            },
            Qt::QueuedConnection);
    });
    limit->start();
    const std::chrono::milliseconds connectLimit = m_connectLimit;

    QObject::connect(reply, &QNetworkReply::finished, reply,
        [reply, completion, host, tlsDetail, signs, server, connecting, connectLimit]() mutable {
            reply->deleteLater();
            connecting->over = true;
            if (connecting->connected)
                --signs->servers[server].connectedInFlight;
            if (connecting->ranOut) {
                const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(connectLimit).count();
                completion.setError(std::make_exception_ptr(TransportError(TransportErrorKind::connectTimedOut,
                    transportErrorMessage(TransportErrorKind::connectTimedOut, host,
                        QStringLiteral("no connection within %1 s").arg(seconds)))));
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid() && status.toInt() > 0) {
                HttpResponse response;
                response.status = status.toInt();
                for (const auto &pair : reply->rawHeaderPairs())
                    response.headers.append(pair);
                response.body = reply->readAll();
                completion.setValue(std::move(response));
                return;
            }
            const TransportErrorKind kind = kindOf(reply->error());
            QString detail;
            if (kind == TransportErrorKind::secureConnection)
                detail = tlsDetail->isEmpty() ? reply->errorString() : *tlsDetail;
            else if (kind == TransportErrorKind::other)
                detail = QStringLiteral("network error %1").arg(int(reply->error()));
            completion.setError(
                std::make_exception_ptr(TransportError(kind, transportErrorMessage(kind, host, detail))));
        });

    call.abort = [guard = QPointer<QNetworkReply>(reply)] {
        if (guard)
            guard->abort();
    };
    return call;
}

} // namespace quorvel

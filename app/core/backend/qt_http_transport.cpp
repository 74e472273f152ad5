#include "core/backend/qt_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTimer>

namespace quorvel {

namespace {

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

    QNetworkReply *reply = m_manager->sendCustomRequest(networkRequest, request.method, request.body);

    HttpCall call;
    Completion<HttpResponse> completion = call.response;
    const QString host = request.url.host();
    auto tlsDetail = std::make_shared<QString>();

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [tlsDetail](const QList<QSslError> &errors) {
        if (!errors.isEmpty() && tlsDetail->isEmpty())
            *tlsDetail = errors.first().errorString();
    });
    // Making the connection has its own limit: it runs from the moment the socket starts to
    // connect (a request queued behind others for the same host waits without it) until the
    // request is on its way or anything comes back. When it runs out first, the request is given
    // up as never connected.
    auto *connectTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    connectTimer->setInterval(m_connectLimit);
    auto connected = std::make_shared<bool>(false);
    auto connectRanOut = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, connectTimer, [connectTimer, connected] {
        if (!*connected && !connectTimer->isActive())
            connectTimer->start();
    });
    QObject::connect(connectTimer, &QTimer::timeout, reply, [reply, connectRanOut] {
        *connectRanOut = true;
        reply->abort();
    });
    const auto onConnected = [connectTimer, connected] {
        *connected = true;
        connectTimer->stop();
    };
    QObject::connect(reply, &QNetworkReply::requestSent, connectTimer, onConnected);
    QObject::connect(reply, &QNetworkReply::encrypted, connectTimer, onConnected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, connectTimer, onConnected);
    QObject::connect(reply, &QNetworkReply::readyRead, connectTimer, onConnected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, connectTimer, [onConnected](qint64 sent, qint64) {
        if (sent > 0)
            onConnected();
    });
    const std::chrono::milliseconds connectLimit = m_connectLimit;

    QObject::connect(reply, &QNetworkReply::finished, reply,
        [reply, completion, host, tlsDetail, connectRanOut, connectLimit]() mutable {
            reply->deleteLater();
            if (*connectRanOut) {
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

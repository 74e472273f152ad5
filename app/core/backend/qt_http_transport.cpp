#include "core/backend/qt_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>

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

QtHttpTransport::QtHttpTransport(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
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
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion, host, tlsDetail]() mutable {
        reply->deleteLater();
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
        completion.setError(std::make_exception_ptr(TransportError(kind, transportErrorMessage(kind, host, detail))));
    });

    call.abort = [guard = QPointer<QNetworkReply>(reply)] {
        if (guard)
            guard->abort();
    };
    return call;
}

} // namespace quorvel

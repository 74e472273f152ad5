#include "core/backend/http_transport.h"

#include "core/async/shared_task.h"

namespace quorvel {

QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&name](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

QCoro::Task<HttpResponse> sendHttpRequest(std::shared_ptr<HttpTransport> transport, HttpRequest request, Clock &clock)
{
    HttpCall call = transport->start(request);
    try {
        co_return co_await withTimeout(call.response, request.timeout, clock);
    } catch (const TimeoutError &) {
        if (call.abort)
            call.abort();
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(request.timeout).count();
    throw TransportError(TransportErrorKind::timedOut,
        transportErrorMessage(
            TransportErrorKind::timedOut, request.url.host(), QStringLiteral("no answer within %1 s").arg(seconds)));
}

QString transportErrorMessage(TransportErrorKind kind, const QString &host, const QString &detail)
{
    const QString at = host.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(host);
    const QString more = detail.isEmpty() ? QString() : QStringLiteral(": ") + detail;
    switch (kind) {
    case TransportErrorKind::hostNotFound:
        return QStringLiteral("Failed host lookup: '%1'").arg(host) + more;
    case TransportErrorKind::connectionRefused:
        return QStringLiteral("Connection refused") + at + more;
    case TransportErrorKind::connectionClosed:
        return QStringLiteral("Connection closed before the answer was complete") + at + more;
    case TransportErrorKind::secureConnection:
        return QStringLiteral("TLS handshake failed") + at + more;
    case TransportErrorKind::timedOut:
    case TransportErrorKind::connectTimedOut:
        return QStringLiteral("Connection timed out") + at + more;
    case TransportErrorKind::networkUnreachable:
        return QStringLiteral("Network is unreachable") + at + more;
    case TransportErrorKind::cancelled:
        return QStringLiteral("Request cancelled") + at + more;
    case TransportErrorKind::other:
        break;
    }
    return QStringLiteral("Network request failed") + at + more;
}

QByteArray percentEncode(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

} // namespace quorvel

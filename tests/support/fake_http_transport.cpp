#include "support/fake_http_transport.h"

#include <QCoreApplication>
#include <QTimer>

namespace quorvel::test {

FakeHttpTransport::Reply FakeHttpTransport::Reply::json(int status, const Json &body, HttpHeaders headers)
{
    Reply reply;
    reply.response.status = status;
    reply.response.headers = std::move(headers);
    reply.response.headers.append({QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")});
    reply.response.body = dumpJson(body).toUtf8();
    return reply;
}

FakeHttpTransport::Reply FakeHttpTransport::Reply::raw(int status, QByteArray body, QByteArray contentType)
{
    Reply reply;
    reply.response.status = status;
    if (!contentType.isEmpty())
        reply.response.headers.append({QByteArray("Content-Type"), contentType});
    reply.response.body = std::move(body);
    return reply;
}

FakeHttpTransport::Reply FakeHttpTransport::Reply::failure(TransportErrorKind kind)
{
    Reply reply;
    reply.kind = Kind::fail;
    reply.error = kind;
    return reply;
}

FakeHttpTransport::Reply FakeHttpTransport::Reply::hang()
{
    Reply reply;
    reply.kind = Kind::hang;
    return reply;
}

FakeHttpTransport::Reply FakeHttpTransport::Reply::after(std::chrono::milliseconds wait) const
{
    Reply reply = *this;
    reply.delay = wait;
    return reply;
}

void FakeHttpTransport::on(const QByteArray &method, const QString &pathPrefix, Handler handler)
{
    m_rules.prepend(Rule {method, pathPrefix, std::move(handler)});
}

void FakeHttpTransport::on(const QByteArray &method, const QString &pathPrefix, Reply reply)
{
    on(method, pathPrefix, [reply](const HttpRequest &) { return reply; });
}

HttpCall FakeHttpTransport::start(const HttpRequest &request)
{
    m_requests.append(request);
    Reply reply;
    bool matched = false;
    for (const Rule &rule : m_rules) {
        if ((rule.method.isEmpty() || rule.method == request.method)
            && request.url.path().startsWith(rule.pathPrefix)) {
            reply = rule.handler(request);
            matched = true;
            break;
        }
    }
    if (!matched && m_passThrough)
        return m_passThrough->start(request);
    if (!matched) {
        reply = m_fallback ? m_fallback(request)
                           : Reply::json(404, Json {{"code", "PGRST205"}, {"message", "no rule for this request"}});
    }

    HttpCall call;
    Completion<HttpResponse> completion = call.response;
    m_calls.append(completion);
    auto aborted = m_aborted;
    call.abort = [completion, aborted]() mutable {
        if (completion.isDone())
            return;
        ++*aborted;
        completion.setError(std::make_exception_ptr(
            TransportError(TransportErrorKind::cancelled, transportErrorMessage(TransportErrorKind::cancelled, {}))));
    };
    if (reply.kind == Reply::Kind::hang)
        return call;

    const QString host = request.url.host();
    auto deliver = [completion, reply, host]() mutable {
        if (completion.isDone())
            return;
        if (reply.kind == Reply::Kind::fail) {
            completion.setError(
                std::make_exception_ptr(TransportError(reply.error, transportErrorMessage(reply.error, host))));
        } else {
            completion.setValue(reply.response);
        }
    };
    // Even an immediate answer comes from the event loop, as a real network answer would.
    if (reply.delay.count() <= 0)
        QTimer::singleShot(0, QCoreApplication::instance(), deliver);
    else
        m_clock.singleShot(reply.delay, nullptr, deliver);
    return call;
}

QList<HttpRequest> FakeHttpTransport::requestsTo(const QString &pathPrefix) const
{
    QList<HttpRequest> out;
    for (const HttpRequest &request : m_requests) {
        if (request.url.path().startsWith(pathPrefix))
            out.append(request);
    }
    return out;
}

int FakeHttpTransport::pendingCount() const
{
    int pending = 0;
    for (const auto &call : m_calls)
        pending += call.isDone() ? 0 : 1;
    return pending;
}

QList<std::pair<QString, QString>> queryItems(const QUrl &url)
{
    QList<std::pair<QString, QString>> items;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (query.isEmpty())
        return items;
    for (const QByteArray &part : query.split('&')) {
        const qsizetype eq = part.indexOf('=');
        const QByteArray key = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        items.append({QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value)});
    }
    return items;
}

QString queryValue(const QUrl &url, const QString &key)
{
    for (const auto &[k, v] : queryItems(url)) {
        if (k == key)
            return v;
    }
    return {};
}

} // namespace quorvel::test

#pragma once

// A transport for tests that answers by rule: with a status and body, with a transport failure
// (name not found, refused, cut, TLS, ...), never (a hang), or any of these after a delay.
// Delays run on the given clock, so a FakeClock makes them instant and exact.

#include "core/backend/http_transport.h"
#include "core/utils/json.h"

#include <QList>

#include <functional>
#include <memory>

namespace quorvel::test {

class FakeHttpTransport : public HttpTransport
{
public:
    struct Reply
    {
        enum class Kind { respond, fail, hang };
        Kind kind = Kind::respond;
        HttpResponse response;
        TransportErrorKind error = TransportErrorKind::other;
        std::chrono::milliseconds delay {0};

        static Reply json(int status, const Json &body, HttpHeaders headers = {});
        static Reply raw(int status, QByteArray body, QByteArray contentType = "text/html");
        static Reply failure(TransportErrorKind kind);
        static Reply hang();
        Reply after(std::chrono::milliseconds wait) const;
    };
    using Handler = std::function<Reply(const HttpRequest &)>;

    explicit FakeHttpTransport(Clock &clock = Clock::system())
        : m_clock(clock)
    { }

    // Answers requests of this method (or any, when empty) whose path starts with pathPrefix.
    // The rule added last is tried first.
    void on(const QByteArray &method, const QString &pathPrefix, Handler handler);
    void on(const QByteArray &method, const QString &pathPrefix, Reply reply);
    // Requests that match no rule get this (a 404 JSON error by default).
    void setFallback(Handler handler) { m_fallback = std::move(handler); }
    // Requests that match no rule go to this transport instead (a real backend behind a few
    // faked answers); they are still recorded.
    void setPassThrough(std::shared_ptr<HttpTransport> transport) { m_passThrough = std::move(transport); }

    HttpCall start(const HttpRequest &request) override;

    const QList<HttpRequest> &requests() const { return m_requests; }
    // The requests whose path starts with the prefix.
    QList<HttpRequest> requestsTo(const QString &pathPrefix) const;
    int abortedCount() const { return *m_aborted; }
    int pendingCount() const;
    void clearRequests() { m_requests.clear(); }

private:
    struct Rule
    {
        QByteArray method;
        QString pathPrefix;
        Handler handler;
    };

    Clock &m_clock;
    QList<Rule> m_rules;
    Handler m_fallback;
    std::shared_ptr<HttpTransport> m_passThrough;
    QList<HttpRequest> m_requests;
    QList<Completion<HttpResponse>> m_calls;
    std::shared_ptr<int> m_aborted = std::make_shared<int>(0);
};

// The decoded query items of a request URL, in order (keys may repeat).
QList<std::pair<QString, QString>> queryItems(const QUrl &url);
// The decoded value of the first query item with that key, or a null string.
QString queryValue(const QUrl &url, const QString &key);

} // namespace quorvel::test

#pragma once

// The HTTP layer under the backend client. A transport only moves bytes: it answers every HTTP
// status as a response and fails with TransportError only when no answer came. The time limit
// is applied above it (sendHttpRequest), through a Clock, so tests can make a transport hang and
// move time forward instead of waiting.

#include "core/async/clock.h"
#include "core/async/completion.h"
#include "core/backend/backend_errors.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <qcoro/qcorotask.h>

namespace quorvel {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// The value of a header (names compare without regard to case), or an empty array.
QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name);

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    std::chrono::milliseconds timeout {30000};

    QByteArray header(const QByteArray &name) const { return findHeader(headers, name); }
    // Sets a header, replacing any of the same name.
    void setHeader(const QByteArray &name, const QByteArray &value);
};

struct HttpResponse
{
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return findHeader(headers, name); }
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// One request in flight: its outcome, and a way to stop it.
struct HttpCall
{
    Completion<HttpResponse> response;
    std::function<void()> abort;
};

class HttpTransport
{
public:
    virtual ~HttpTransport() = default;

    // Starts the request. The call's response completes with the answer (whatever its status)
    // or fails with TransportError.
    virtual HttpCall start(const HttpRequest &request) = 0;
};

// Sends the request and waits at most request.timeout for the answer; on time-out the request
// is aborted and TransportError(timedOut) is thrown.
QCoro::Task<HttpResponse> sendHttpRequest(
    std::shared_ptr<HttpTransport> transport, HttpRequest request, Clock &clock = Clock::system());

// The message of a transport failure, in the words the login explanation recognises (such as
// "Failed host lookup" or "Connection refused").
QString transportErrorMessage(TransportErrorKind kind, const QString &host, const QString &detail = {});

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), so that no
// value can change the meaning of a URL.
QByteArray percentEncode(const QString &text);

} // namespace quorvel

#pragma once

#include "core/backend/http_transport.h"

#include <QObject>

class QNetworkAccessManager;

namespace quorvel {

// The real transport, over QNetworkAccessManager. Redirects are not followed (the backend's
// interfaces never redirect, and a redirect must not carry our tokens to another host) and TLS
// errors are never ignored.
//
// Making the connection has a limit of its own, apart from the request's: a dead network shows
// as no connection within `connectLimit` (TransportErrorKind::connectTimedOut), not as a server
// that took the whole request time to answer.
class QtHttpTransport final : public QObject, public HttpTransport
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectLimit {10000};

    explicit QtHttpTransport(QObject *parent = nullptr, std::chrono::milliseconds connectLimit = kConnectLimit);
    ~QtHttpTransport() override;

    HttpCall start(const HttpRequest &request) override;

private:
    QNetworkAccessManager *m_manager;
    std::chrono::milliseconds m_connectLimit;
};

} // namespace quorvel

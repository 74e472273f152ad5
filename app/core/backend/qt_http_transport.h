#pragma once

#include "core/backend/http_transport.h"

#include <QObject>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace quorvel {

// The real transport, over QNetworkAccessManager. Redirects are not followed (the backend's
// interfaces never redirect, and a redirect must not carry our tokens to another host) and TLS
// errors are never ignored.
//
// Making the connection has a limit of its own, apart from the request's: a request that shows no
// sign of a connection within `connectLimit` fails as TransportErrorKind::connectTimedOut (a dead
// network), while one that connected waits for its answer as long as the request may take.
class QtHttpTransport final : public QObject, public HttpTransport
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectLimit {10000};

    explicit QtHttpTransport(QObject *parent = nullptr, std::chrono::milliseconds connectLimit = kConnectLimit);
    ~QtHttpTransport() override;

    HttpCall start(const HttpRequest &request) override;

    // What the transport has seen of each server's connections; shared with the requests in flight.
    struct ServerSigns;

private:
    QNetworkAccessManager *m_manager;
    std::chrono::milliseconds m_connectLimit;
    std::shared_ptr<ServerSigns> m_signs;
};

} // namespace quorvel

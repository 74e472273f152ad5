#pragma once

#include "core/backend/http_transport.h"

#include <QObject>

class QNetworkAccessManager;

namespace quorvel {

// The real transport, over QNetworkAccessManager. Redirects are not followed (the backend's
// interfaces never redirect, and a redirect must not carry our tokens to another host) and TLS
// errors are never ignored.
class QtHttpTransport final : public QObject, public HttpTransport
{
    Q_OBJECT
public:
    explicit QtHttpTransport(QObject *parent = nullptr);
    ~QtHttpTransport() override;

    HttpCall start(const HttpRequest &request) override;

private:
    QNetworkAccessManager *m_manager;
};

} // namespace quorvel

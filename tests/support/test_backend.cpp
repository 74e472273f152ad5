#include "support/test_backend.h"

#ifdef QUORVEL_WITH_BACKEND

#include "core/backend/qt_http_transport.h"
#include "support/test_support.h"

#include <QUuid>

namespace quorvel::test {

namespace {

std::shared_ptr<BackendClient> clientOf(
    backend::testing::BackendFixture &backend, std::shared_ptr<HttpTransport> transport, Clock &clock)
{
    BackendClientOptions options;
    options.url = QString::fromStdString(backend.baseUrl());
    options.key = QString::fromStdString(backend.publishableKey());
    return BackendClient::create(
        options, transport ? std::move(transport) : std::make_shared<QtHttpTransport>(), nullptr, clock);
}

void signIn(BackendClient &client, const backend::testing::TestUser &user)
{
    runTask(client.auth().signInWithPassword(QString::fromStdString(user.email), QString::fromStdString(user.password)));
}

} // namespace

std::shared_ptr<BackendClient> anonymousClient(backend::testing::BackendFixture &backend, Clock &clock)
{
    return clientOf(backend, nullptr, clock);
}

std::shared_ptr<BackendClient> onlineClient(
    const backend::testing::TestUser *user, std::shared_ptr<HttpTransport> transport, Clock &clock)
{
    auto client = clientOf(backend::testing::BackendFixture::instance(), std::move(transport), clock);
    if (user)
        signIn(*client, *user);
    return client;
}

std::shared_ptr<BackendClient> signedInClient(
    backend::testing::BackendFixture &backend, const backend::testing::TestUser &user, Clock &clock)
{
    auto client = anonymousClient(backend, clock);
    signIn(*client, user);
    return client;
}

QString uniqueEmail(const char *prefix)
{
    return QStringLiteral("%1-%2@quorvel.test")
        .arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

} // namespace quorvel::test

#endif

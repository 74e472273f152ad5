#pragma once

// A backend client of the test backend (quorvel-backend, started by its fixture), signed in as
// a test user or signed out.

#ifdef QUORVEL_WITH_BACKEND

#include "core/backend/backend_client.h"
#include "core/backend/qt_http_transport.h"

#include "support/test_support.h"

#include "backend_fixture.h"

namespace quorvel::test {

// `transport` defaults to the network; `user` none leaves the client signed out.
inline std::shared_ptr<BackendClient> onlineClient(const backend::testing::TestUser *user,
    std::shared_ptr<HttpTransport> transport = nullptr, Clock &clock = Clock::system())
{
    auto &backend = backend::testing::BackendFixture::instance();
    BackendClientOptions options;
    options.url = QString::fromStdString(backend.baseUrl());
    options.key = QString::fromStdString(backend.publishableKey());
    auto client = BackendClient::create(
        options, transport ? std::move(transport) : std::make_shared<QtHttpTransport>(), nullptr, clock);
    if (user)
        runTask(client->auth().signInWithPassword(
            QString::fromStdString(user->email), QString::fromStdString(user->password)));
    return client;
}

} // namespace quorvel::test

#endif

#pragma once

// A client of the test backend over the real network stack, for the online halves of the
// repository contracts.

#ifdef QUORVEL_WITH_BACKEND

#include "core/backend/backend_client.h"
#include "core/backend/qt_http_transport.h"

#include "support/test_support.h"

#include "backend_fixture.h"

namespace quorvel::test {

// Signed in as `user` through the password grant.
inline std::shared_ptr<BackendClient> signedInClient(
    backend::testing::BackendFixture &backend, const backend::testing::TestUser &user)
{
    BackendClientOptions options;
    options.url = QString::fromStdString(backend.baseUrl());
    options.key = QString::fromStdString(backend.publishableKey());
    auto client = BackendClient::create(options, std::make_shared<QtHttpTransport>(), nullptr);
    runTask(
        client->auth().signInWithPassword(QString::fromStdString(user.email), QString::fromStdString(user.password)));
    return client;
}

} // namespace quorvel::test

#endif

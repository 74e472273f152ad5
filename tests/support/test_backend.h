#pragma once

// Clients of the throwaway quorvel-backend over the real network, and account addresses for it.

#ifdef QUORVEL_WITH_BACKEND

#include "core/async/clock.h"
#include "core/backend/backend_client.h"

#include "backend_fixture.h"

#include <QString>

#include <memory>

namespace quorvel::test {

// A client of `backend` that nobody has signed in to.
std::shared_ptr<BackendClient> anonymousClient(
    backend::testing::BackendFixture &backend, Clock &clock = Clock::system());

// A client of `backend` signed in as `user` with the password grant.
std::shared_ptr<BackendClient> signedInClient(
    backend::testing::BackendFixture &backend, const backend::testing::TestUser &user, Clock &clock = Clock::system());

// A client of the shared test service over `transport` (the network when none), signed in as
// `user` when one is given.
std::shared_ptr<BackendClient> onlineClient(const backend::testing::TestUser *user,
    std::shared_ptr<HttpTransport> transport = nullptr, Clock &clock = Clock::system());

// An e-mail address no account on the shared service has: `prefix`, a random part, a test domain.
QString uniqueEmail(const char *prefix);

} // namespace quorvel::test

#endif

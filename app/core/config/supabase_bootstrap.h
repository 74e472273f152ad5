#pragma once

// The one set-up of the backend client for the run: load the built-in configuration, log its
// summary, check the URL and key, create the client with the remember-me session store and
// take back a remembered session. Concurrent callers share one set-up; a failed set-up is
// forgotten so that the next call tries again; a caller that stops waiting does not stop it.

#include "core/async/shared_task.h"
#include "core/backend/backend_client.h"
#include "core/di/app_container.h"

#include <memory>

namespace quorvel {

// Reading the client before a set-up has succeeded.
class BackendNotInitializedError : public std::runtime_error
{
public:
    BackendNotInitializedError()
        : std::runtime_error("The backend client has not been set up yet.")
    { }
};

class SupabaseBootstrap
{
public:
    explicit SupabaseBootstrap(AppContainer &container);

    // Completes when the client is set up; fails with the set-up's error (ConfigError for a
    // configuration that cannot be used).
    QCoro::Task<> init();

    // The client once a set-up has succeeded, else null.
    std::shared_ptr<BackendClient> client() const { return m_client; }

private:
    QCoro::Task<> initialize();

    AppContainer &m_container;
    std::shared_ptr<BackendClient> m_client;
    SharedTask<void> m_setup;
};

extern const Provider<SupabaseBootstrap> supabaseBootstrapProvider;

// The backend client of the run. Building it logs "supabaseClientProvider READ (DataMode=...)";
// it fails with BackendNotInitializedError until the set-up has succeeded (and is tried again at
// the next read). It does not depend on the data mode.
extern const Provider<BackendClient> supabaseClientProvider;

// The transport under the client: the network, or a fake in tests.
extern const Provider<HttpTransport> httpTransportProvider;

} // namespace quorvel

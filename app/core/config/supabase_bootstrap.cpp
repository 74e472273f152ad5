#include "core/config/supabase_bootstrap.h"

#include "core/auth/data_mode.h"
#include "core/backend/qt_http_transport.h"
#include "core/config/dot_env.h"
#include "core/config/login_network_diagnosis.h"
#include "core/config/supabase_config_values.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/storage/remember_me_local_storage.h"

namespace quorvel {

SupabaseBootstrap::SupabaseBootstrap(AppContainer &container)
    : m_container(container)
    , m_setup([this] { return initialize(); })
{ }

QCoro::Task<> SupabaseBootstrap::init()
{
    return m_setup.get();
}

QCoro::Task<> SupabaseBootstrap::initialize()
{
    DotEnv::load();
    StartupDiagnostics::log(QStringLiteral("SupabaseBootstrap: ") + LoginNetworkDiagnosis::configSummary());

    BackendClientOptions options;
    options.url = SupabaseConfigValues::url();
    options.key = SupabaseConfigValues::publishableKey();
    options.authFlow = AuthFlowType::pkce;
    options.autoRefreshToken = true;

    auto client = BackendClient::create(
        options, m_container.read(httpTransportProvider), m_container.read(rememberMeLocalStorageProvider));
    co_await client->initialize();
    m_client = client;
    // Whatever tried to read the client before it existed is built again, now with it.
    m_container.invalidate(supabaseClientProvider);
}

const Provider<SupabaseBootstrap> supabaseBootstrapProvider(
    "supabaseBootstrapProvider", [](AppContainer &c) { return std::make_shared<SupabaseBootstrap>(c); });

const Provider<BackendClient> supabaseClientProvider("supabaseClientProvider", [](AppContainer &c) {
    // The mode is read from the process-wide flag, not watched: a change of mode must not
    // rebuild the client.
    const DataMode mode = isOnlineMode() ? DataMode::online : DataMode::offline;
    StartupDiagnostics::log(
        QStringLiteral("supabaseClientProvider READ (DataMode=") + dataModeLogText(mode) + QLatin1Char(')'));
    auto client = c.read(supabaseBootstrapProvider)->client();
    if (!client)
        throw BackendNotInitializedError();
    return client;
});

const Provider<HttpTransport> httpTransportProvider(
    "httpTransportProvider", [](AppContainer &) { return std::make_shared<QtHttpTransport>(); });

} // namespace quorvel

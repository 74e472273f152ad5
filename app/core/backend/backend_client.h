#pragma once

// Our client for the hosted backend's HTTP protocol (Supabase-compatible): authentication
// (/auth/v1), tables and remote procedures (/rest/v1), storage (/storage/v1) and server
// functions (/functions/v1). One client, with one session, serves the whole process.
//
//   auto rows = co_await client->from("tests").select("*,test_parameters(*)")
//                   .eq("owner_id", uid).order("updated_at", {.ascending = false}).execute();
//   auto row = co_await client->from("labs").update(values).eq("owner_id", uid).select().single();
//
// Every value goes into the URL percent-encoded, through the query builder; nothing is pasted.

#include "core/async/clock.h"
#include "core/backend/auth_client.h"
#include "core/backend/functions_client.h"
#include "core/backend/http_transport.h"
#include "core/backend/postgrest_query.h"
#include "core/backend/session_store.h"
#include "core/backend/storage_client.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>

namespace quorvel {

enum class AuthFlowType { implicit, pkce };

struct BackendClientOptions
{
    QString url; // the project's base address, without a trailing "/"
    QString key; // the publishable key
    AuthFlowType authFlow = AuthFlowType::pkce;
    bool autoRefreshToken = true;
    std::chrono::milliseconds requestTimeout {30000};
};

class BackendClient : public QObject, public std::enable_shared_from_this<BackendClient>
{
    Q_OBJECT
public:
    static std::shared_ptr<BackendClient> create(BackendClientOptions options, std::shared_ptr<HttpTransport> transport,
        std::shared_ptr<SessionStore> sessionStore, Clock &clock = Clock::system());
    ~BackendClient() override;

    const BackendClientOptions &options() const { return m_options; }
    AuthClient &auth() { return *m_auth; }
    const AuthClient &auth() const { return *m_auth; }

    // Takes back the session kept by the session store, if any. Never fails.
    QCoro::Task<> initialize();

    PostgrestQuery from(const QString &table);
    // POST /rest/v1/rpc/<function> with the parameter object.
    PostgrestQuery rpc(const QString &function, Json params = Json::object());
    StorageClient storage();
    FunctionsClient functions();

    std::optional<AuthUser> currentUser() const { return m_auth->currentUser(); }
    // The signed-in user's id; throws NoActiveSessionError without one, before any request.
    QString requireUserId() const;

    // The full address of a path under the project ("/rest/v1/labs").
    QUrl endpoint(const QString &path) const;

    // Sends a request with the key headers and the bearer token added (the access token of the
    // session, or the key), and the default time limit when the request has none.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // Sends a request exactly as built, with only the default time limit applied.
    QCoro::Task<HttpResponse> sendRaw(HttpRequest request);

    SessionStore &sessionStore() { return *m_sessionStore; }
    Clock &clock() { return m_clock; }

private:
    BackendClient(BackendClientOptions options, std::shared_ptr<HttpTransport> transport,
        std::shared_ptr<SessionStore> sessionStore, Clock &clock);

    BackendClientOptions m_options;
    std::shared_ptr<HttpTransport> m_transport;
    std::shared_ptr<SessionStore> m_sessionStore;
    Clock &m_clock;
    std::unique_ptr<AuthClient> m_auth;
};

// Reads a JSON answer body; an empty body gives null. Throws BackendProtocolError when the body
// is not JSON (an HTML page, an answer cut short).
Json parseAnswerBody(const HttpResponse &response);

} // namespace quorvel

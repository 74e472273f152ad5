#pragma once

// A throwaway quorvel-backend for tests: one PostgreSQL cluster (from a cached template, so start-up
// takes a fraction of a second) and one in-process gateway on a random loopback port, started on
// first use and stopped when the test process exits. Every test makes its own users, so tests share
// the service without seeing each other's rows.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::backend {
class Gateway;
struct GatewayConfig;
} // namespace quorvel::backend

namespace quorvel::backend::testing {

struct TestUser
{
    std::string id;
    std::string email;
    std::string password;
    std::string accessToken;
    std::string refreshToken;
};

struct HttpResult
{
    int status = 0; // 0: no answer
    std::string body;
    std::multimap<std::string, std::string> headers;

    nlohmann::json json() const; // the body parsed; throws when it is not JSON
    std::string header(const std::string &name) const;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedMessage
{
    std::string channel; // "sms", "whatsapp" or "support"
    std::string recipient;
    std::string message;
    std::string fileName;
    std::optional<std::string> caption;
    std::string document; // raw bytes
    std::string providerMessageId;
};

struct SentMail
{
    std::string templateName; // "confirmation" or "recovery"
    std::string token; // what the link carries; POST /auth/v1/verify takes it as token_hash
    std::string actionLink;
};

class BackendFixture
{
public:
    // The shared service; the first call starts it. Make that call on the main thread: the database
    // server is told to stop when the thread that started it ends.
    static BackendFixture &instance();
    ~BackendFixture();
    // The data folder of a cluster with the schema installed, made once per schema version; a
    // cluster of one's own starts from a copy of it (LocalClusterOptions::templateData).
    static std::filesystem::path clusterTemplate();

    // SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY for a client of this service.
    const std::string &baseUrl() const { return m_baseUrl; }
    const std::string &publishableKey() const { return m_publishableKey; }

    // Signs up a new account (a new lab) through /auth/v1/signup with a unique e-mail address.
    TestUser createUser(const std::string &labName = "Test Lab", const std::string &ownerName = "Test Owner",
        const std::string &mobileNumber = "+15550100");
    // Password sign-in; throws when it fails.
    TestUser signIn(const std::string &email, const std::string &password);
    // The operator account configured for this service (signed in on first use).
    const TestUser &operatorUser();
    // An access token for `user` signed with the service's secret, valid for `secondsFromNow`
    // (negative: already expired).
    std::string accessTokenFor(const TestUser &user, long long secondsFromNow) const;
    // The same claims signed with a secret the service does not know.
    std::string forgedAccessTokenFor(const TestUser &user) const;

    // HTTP to the service with the publishable key as apikey; `bearer` adds Authorization.
    HttpResult request(const std::string &method, const std::string &pathAndQuery, const std::string &body = {},
        const std::optional<std::string> &bearer = std::nullopt, const HttpHeaders &headers = {},
        const std::string &contentType = "application/json");

    // The same against another gateway, one started with startGateway.
    HttpResult requestTo(const Gateway &gateway, const std::string &method, const std::string &pathAndQuery,
        const std::string &body = {}, const std::optional<std::string> &bearer = std::nullopt,
        const HttpHeaders &headers = {}, const std::string &contentType = "application/json");

    // Makes a server function answer `status` with `body` instead of running; clear restores them.
    void setFunctionResponse(const std::string &function, int status, const std::string &body);
    void clearFunctionResponses();
    // The next `times` calls of `action` of a function that dispatches on actions (offline-sync)
    // answer `status` with `body` (JSON text); clearFunctionResponses removes them too.
    void addFunctionFault(
        const std::string &function, const std::string &action, int status, const std::string &body, int times = 1);

    // What the recording message provider stored for an owner, oldest first.
    std::vector<RecordedMessage> recordedMessages(const std::string &ownerId);
    // Mail the auth service recorded for an address, oldest first.
    std::vector<SentMail> sentMail(const std::string &email);

    // SQL as the database superuser, for arranging and inspecting state behind the API; values are
    // bound parameters. Rows come back as objects of text values (null for NULL).
    nlohmann::json adminQuery(const std::string &sql, const std::vector<std::optional<std::string>> &params = {});

    // Another gateway on the same database with adjusted settings (e-mail confirmation on, another
    // message provider, ...); it stops when the returned object is destroyed.
    std::unique_ptr<Gateway> startGateway(const std::function<void(GatewayConfig &)> &adjust);

    std::string adminConnInfo() const;
    std::string gatewayConnInfo() const;
    Gateway &gateway();

    BackendFixture(const BackendFixture &) = delete;
    BackendFixture &operator=(const BackendFixture &) = delete;

private:
    BackendFixture();
    struct State;
    std::unique_ptr<State> m_state;
    std::string m_baseUrl;
    std::string m_publishableKey;
};

} // namespace quorvel::backend::testing

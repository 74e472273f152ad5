#pragma once

#include "body_allowance.h"
#include "gateway_context.h"
#include "http_server.h"

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace quorvel::backend {

class AuthApi;
class FunctionsApi;
class RestApi;
class StorageApi;

struct OperatorAccount
{
    std::string email;
    std::string password;
};

// quorvel-backend's HTTP service: /auth/v1, /rest/v1, /storage/v1 and /functions/v1 behind one
// publishable key, over one PostgreSQL database whose schema is already installed.
class Gateway
{
public:
    explicit Gateway(GatewayConfig config);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Reads the schema, binds the listening socket and serves on a background thread.
    void start();
    void stop();
    int port() const { return m_port; }
    std::string baseUrl() const;

    // Makes the operators file's accounts, and only those, the operators. An address without an
    // account gets a new account, which the file then owns; an address whose account the file
    // created gets the file's password, and a changed password ends all of that account's
    // sessions. An address that belongs to any other account is not made an operator: one line on
    // `log` says so. Operators no longer in the file stop being operators (their accounts stay).
    void configureOperators(const std::vector<OperatorAccount> &operators, std::ostream &log = std::cerr);
    FunctionsApi &functions() { return *m_functions; }
    GatewayContext &context() { return *m_context; }

private:
    void dispatch(const httplib::Request &req, httplib::Response &res);
    // What a request may send, from its head (gatewayBodyAllowance).
    BodyAllowance bodyAllowance(const httplib::Request &head);
    // Whether the database knows the device token; throws when it cannot be asked.
    bool knownDevice(const std::string &token);
    // The server's own refusals (413, 431, 503, 500), in the error shape of the service asked.
    static void refuse(const httplib::Request &head, int status, httplib::Response &res);

    std::unique_ptr<GatewayContext> m_context;
    std::unique_ptr<RestApi> m_rest;
    std::unique_ptr<AuthApi> m_auth;
    std::unique_ptr<StorageApi> m_storage;
    std::unique_ptr<FunctionsApi> m_functions;
    std::unique_ptr<HttpServer> m_server;
    AllowanceChecks m_allowanceChecks;
    int m_port = 0;
    // How long stop() lets the requests being worked on finish before it cuts off their statements.
    static constexpr std::chrono::milliseconds kStopGrace {2000};
    // How long statements cancelled by a stop have to end before their connections are cut.
    static constexpr std::chrono::milliseconds kCancelGrace {300};
};

} // namespace quorvel::backend

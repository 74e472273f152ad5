#pragma once

#include "gateway_context.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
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

    // Makes exactly these accounts the operators: creates missing accounts, sets their passwords.
    void configureOperators(const std::vector<OperatorAccount> &operators);
    FunctionsApi &functions() { return *m_functions; }
    GatewayContext &context() { return *m_context; }

private:
    void dispatch(const httplib::Request &req, httplib::Response &res);

    std::unique_ptr<GatewayContext> m_context;
    std::unique_ptr<RestApi> m_rest;
    std::unique_ptr<AuthApi> m_auth;
    std::unique_ptr<StorageApi> m_storage;
    std::unique_ptr<FunctionsApi> m_functions;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace quorvel::backend

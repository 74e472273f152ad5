#pragma once

#include "api_error.h"
#include "gateway_context.h"

#include <httplib.h>

#include <string>

namespace quorvel::backend {

class PgConnection;

// The auth service's error body: {code, error_code, msg}, or {code, message} for clients that ask
// for the 2024-01-01 API version.
ApiError authError(const httplib::Request &req, int status, const std::string &errorCode, const std::string &message,
    const OrderedJson &extra = OrderedJson::object());

// /auth/v1: e-mail and password accounts with JWT access tokens and rotating refresh tokens, in
// the protocol of the hosted auth service (sign-up, token grants, user, logout, recover, verify).
class AuthApi
{
public:
    explicit AuthApi(GatewayContext &context);

    // `route` is the path below /auth/v1/, e.g. "token" or "user".
    void handle(const httplib::Request &req, httplib::Response &res, const std::string &route);

    // Creates an account outside the HTTP API (operator accounts from configuration); its e-mail
    // counts as confirmed. Returns the new user's id.
    std::string createConfirmedAccount(
        PgConnection &conn, const std::string &email, const std::string &password, const OrderedJson &userMetadata);
    // Gives the account `password` unless it has it already. A change ends every session of the
    // account (its refresh tokens go, its access tokens are refused from then on) and voids its
    // mailed links and pending sign-in codes. Returns whether the password changed.
    bool setPassword(PgConnection &conn, const std::string &userId, const std::string &password);

private:
    void signup(const httplib::Request &req, httplib::Response &res);
    void token(const httplib::Request &req, httplib::Response &res);
    void getUser(const httplib::Request &req, httplib::Response &res);
    void updateUser(const httplib::Request &req, httplib::Response &res);
    void logout(const httplib::Request &req, httplib::Response &res);
    void recover(const httplib::Request &req, httplib::Response &res);
    void verifyPost(const httplib::Request &req, httplib::Response &res);
    void verifyGet(const httplib::Request &req, httplib::Response &res);
    void settings(const httplib::Request &req, httplib::Response &res);

    OrderedJson passwordGrant(const httplib::Request &req, const OrderedJson &body);
    OrderedJson refreshGrant(const httplib::Request &req, const OrderedJson &body);
    OrderedJson pkceGrant(const httplib::Request &req, const OrderedJson &body);
    // Counts a failed sign-in for each key and drops the guard rows whose window has ended.
    void countFailures(PgConnection &conn, const std::vector<std::string> &keys);

    struct TokenUser
    {
        std::string userId;
        std::string sessionId;
    };
    // The verified access token of an auth request; throws the auth service's 401/403 answers.
    TokenUser requireUser(const httplib::Request &req, PgConnection &conn);

    OrderedJson loadUser(PgConnection &conn, const std::string &userId);
    OrderedJson issueSession(
        PgConnection &conn, const std::string &userId, const std::string &method, std::string sessionId = {});
    std::string hashPassword(PgConnection &conn, const std::string &password);
    // Records the mail that carries a one-time link; returns nothing the caller could leak.
    void sendLinkMail(PgConnection &conn, const std::string &userId, const std::string &email, const std::string &type,
        const OrderedJson &body);
    std::string safeRedirect(const std::string &requested) const;

    GatewayContext &m_context;
    std::string m_dummyHash; // compared against for unknown e-mails, so both cases cost the same
};

} // namespace quorvel::backend

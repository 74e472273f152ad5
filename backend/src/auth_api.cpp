/*
 * Serves the account endpoints under /auth/v1: sign-up, the password, refresh-token and PKCE
 * grants, reading and changing the signed-in user, logout, password recovery and e-mail link
 * verification. AuthApi::handle picks a handler from a table by path and method, and each handler
 * runs its database work through m_context.asService on a PgConnection. Refusals are ApiError
 * values built by authError in one of two body shapes chosen by the request's API version header.
 * Sessions, refresh tokens and one-time link tokens are stored only as rows keyed by a SHA-256
 * hash of the token the client holds. Sign-up and sign-in attempts are counted in
 * auth.sign_in_guards rows keyed by address, account or both.
 */
#include "auth_api.h"

#include "client_address.h"

#include "crypto.h"
#include "http_server.h"
#include "http_util.h"
#include "log_text.h"
#include "pg_pool.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

namespace quorvel::backend {

namespace {

// How long after a refresh token was revoked it may still be presented and continue its session;
// after that, presenting it ends the session.
constexpr int kRefreshReuseSeconds = 10;
// Seconds an e-mail link token stays valid after it was created, checked in both verify handlers.
constexpr int kLinkLifetimeSeconds = 3600;
// Seconds a PKCE auth code in auth.flow_state may wait before pkceGrant refuses it as expired.
constexpr int kFlowStateLifetimeSeconds = 300;
// A lab's details at sign-up are a few short fields; the metadata travels in every access token.
constexpr std::size_t kMaxUserMetadataBytes = 8192;
// The longest e-mail address an account may have.
constexpr std::size_t kMaxEmailLength = 255;

// The user as the auth service returns it (times in UTC with microseconds and "Z").
const std::string kUserJsonSql = R"sql(
    select json_build_object(
        'id', u.id,
        'aud', u.aud,
        'role', u.role,
        'email', u.email,
        'email_confirmed_at', to_char(u.email_confirmed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'phone', '',
        'confirmation_sent_at', to_char(u.confirmation_sent_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'recovery_sent_at', to_char(u.recovery_sent_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'confirmed_at', to_char(u.email_confirmed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'last_sign_in_at', to_char(u.last_sign_in_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'app_metadata', u.raw_app_meta_data,
        'user_metadata', u.raw_user_meta_data,
        'identities', json_build_array(json_build_object(
            'identity_id', u.id,
            'id', u.id,
            'user_id', u.id,
            'identity_data', json_build_object('email', u.email, 'email_verified', u.email_confirmed_at is not null,
                                               'phone_verified', false, 'sub', u.id),
            'provider', 'email',
            'last_sign_in_at', to_char(u.last_sign_in_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
            'created_at', to_char(u.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
            'updated_at', to_char(u.updated_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
            'email', u.email)),
        'created_at', to_char(u.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'updated_at', to_char(u.updated_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'is_anonymous', u.is_anonymous)::text
    from auth.users u
    where u.id = $1)sql";

// A body that is empty or only whitespace counts as an empty object, so endpoints that need no
// fields accept a bare POST.
OrderedJson parseBody(const httplib::Request &req)
{
    // trimCopy makes "  \n" count as empty as well as "".
    if (trimCopy(req.body).empty())
        return OrderedJson::object();
    // The authError thrown for a non-object body is an ApiError, not a JSON exception, so none of
    // the catch clauses below intercepts it.
    try {
        OrderedJson body = parseOutsideJson(req.body);
        // Valid JSON that is not an object, such as [1] or "x", is refused just like unparsable
        // text.
        if (!body.is_object())
            throw authError(req, 400, "bad_json", "Could not read the request body: expected a JSON object");
        return body;
    } catch (const JsonTooLarge &) {
        // Too large maps to 413; too deep and unparsable map to 400, and only the too-deep case
        // passes its exception text on to the client.
        throw authError(req, 413, "request_entity_too_large", "The request body is too large");
    } catch (const JsonTooDeep &error) {
        throw authError(req, 400, "bad_json", std::string("Could not parse request body as JSON: ") + error.what());
    } catch (const OrderedJson::exception &) {
        throw authError(req, 400, "bad_json", "Could not parse request body as JSON");
    }
}

// Absent and JSON null are treated the same: a required key is refused, an optional one reads as
// "". Callers cannot tell a present empty string from a missing key, and several of them refuse
// both.
std::string stringField(const httplib::Request &req, const OrderedJson &body, const char *key, bool required)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (required)
            throw authError(req, 400, "validation_failed", std::string("missing ") + key);
        return {};
    }
    // A number, object or boolean is refused rather than converted, so {"email": 5} is a 400.
    if (!it->is_string())
        throw authError(req, 400, "validation_failed", std::string(key) + " must be a string");
    std::string value = it->get<std::string>();
    // The database cannot store it, and a C string would end there: refused rather than cut short.
    if (value.find('\0') != std::string::npos)
        throw authError(req, 400, "validation_failed", std::string(key) + " must not contain NUL characters");
    return value;
}

std::string normalizeEmail(const httplib::Request &req, const std::string &raw)
{
    const std::string email = lowerCopy(trimCopy(raw));
    const std::size_t at = email.find('@');
    const bool valid = !email.empty() && email.size() <= kMaxEmailLength && at != std::string::npos && at > 0
        && email.find('@', at + 1) == std::string::npos && email.find('.', at + 2) != std::string::npos
        && email.back() != '.' && std::none_of(email.begin(), email.end(), [](unsigned char c) {
               // Whitespace, control bytes and the separators , ; < > would let one field stand
               // for several recipients or break a mail header.
               return std::isspace(c) || std::iscntrl(c) || c == ',' || c == ';' || c == '<' || c == '>';
           });
    if (!valid)
        throw authError(req, 400, "email_address_invalid", "Unable to validate email address: invalid format");
    return email;
}

// Lengths are in bytes, not characters, so a multi-byte character counts for more than one.
void checkPassword(const httplib::Request &req, const std::string &password)
{
    // The NUL check comes first so that such a password gets that message whatever its length.
    if (password.find('\0') != std::string::npos)
        throw authError(req, 400, "validation_failed", "password must not contain NUL characters");
    // The last argument is merged into the error body, for example
    // {"weak_password":{"reasons":["length"]}} next to code and message.
    if (password.size() < 6)
        throw authError(req, 422, "weak_password", "Password should be at least 6 characters.",
            {{"weak_password", {{"reasons", {"length"}}}}});
    // bcrypt reads only the first 72 bytes; a longer password would silently match its prefix.
    if (password.size() > 72)
        throw authError(req, 422, "validation_failed", "Password cannot be longer than 72 characters");
}

// One more attempt under a guard key within `window` (a key whose window has ended starts again):
// how many there are now, and the seconds until the window ends.
struct GuardCount
{
    // Failures inside the current window, including the one just counted.
    long long attempts = 0;
    // Whole seconds until the window of this key ends, rounded up.
    long long secondsLeft = 0;
};

// A single upsert counts the attempt and reports on it. If the stored window began less than
// `window` ago the count goes up by one and the start stays; otherwise both start again now. For
// example, with a 60-second window: a row started 20 s ago with 3 failures becomes 4 with 40
// seconds left, while one started 70 s ago becomes 1 with 60 seconds left.
GuardCount countAttempt(PgConnection &conn, const std::string &key, std::chrono::seconds window)
{
    const PgResult row = conn.exec(
        "insert into auth.sign_in_guards as g (key) values ($1) on conflict (key) do update set "
        "failures = case when g.window_started_at > now() - make_interval(secs => $2::int) "
        "then g.failures + 1 else 1 end, "
        "window_started_at = case when g.window_started_at > now() - make_interval(secs => $2::int) "
        "then g.window_started_at else now() end "
        "returning failures, ceil(extract(epoch from window_started_at + make_interval(secs => $2::int) - now()))::int",
        {key, std::to_string(window.count())});
    // Column 0 is the failure count and column 1 the seconds left, both from the RETURNING clause
    // of the upsert.
    return {row.integer(0, 0), row.integer(0, 1)};
}

// Keeps authError's status and body and adds a Retry-After header.
ApiError tooManyRequests(const httplib::Request &req, long long seconds)
{
    const ApiError tooMany = authError(req, 429, "over_request_rate_limit", "Request rate limit reached");
    // The wait is at least 1, so a window that has just ended (0 or a negative value) still tells
    // the client to wait one second rather than zero.
    return ApiError(tooMany.status(), tooMany.body(), {{"Retry-After", std::to_string(std::max(1LL, seconds))}});
}

// Takes a size in bytes of serialized JSON, so callers dump their metadata first.
void checkMetadataSize(const httplib::Request &req, std::size_t bytes)
{
    if (bytes > kMaxUserMetadataBytes)
        throw authError(req, 422, "validation_failed", "User metadata is too large (at most 8 KB).");
}

// The S256 PKCE challenge: base64url of the raw SHA-256 digest of the verifier, not of its hex
// form.
std::string s256Challenge(const std::string &verifier)
{
    return base64UrlEncode(sha256Raw(verifier));
}

} // namespace

// The header is compared as text, which orders values in this fixed-width form correctly; an
// absent header reads as "" and therefore selects the older format.
bool usesApiVersion2024(const httplib::Request &req)
{
    return req.get_header_value("X-Supabase-Api-Version") >= "2024-01-01";
}

// Newer clients get {code: error string, message}; older ones get {code: status number,
// error_code, msg}. Keys in `extra` are applied last and replace a key of the same name, for
// example when a 422 weak password adds its weak_password object.
ApiError authError(const httplib::Request &req, int status, const std::string &errorCode, const std::string &message,
    const OrderedJson &extra)
{
    OrderedJson body;
    std::vector<std::pair<std::string, std::string>> headers;
    if (usesApiVersion2024(req)) {
        body = {{"code", errorCode}, {"message", message}};
        // Newer clients are told which format the answer is in by having the header echoed back.
        headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    } else {
        body = {{"code", status}, {"error_code", errorCode}, {"msg", message}};
    }
    for (const auto &[key, value] : extra.items())
        body[key] = value;
    return ApiError(status, body, headers);
}

// The constructor needs a working database, since it computes a hash through asService.
AuthApi::AuthApi(GatewayContext &context)
    : m_context(context)
{
    // A bcrypt hash of a random secret at the configured cost. passwordGrant checks the given
    // password against it when no account matches, so a refusal for an unknown address takes about
    // as long as one for a wrong password.
    m_dummyHash = m_context.asService([&](PgConnection &conn) {
        return conn
            .exec("select extensions.crypt($1, extensions.gen_salt('bf', $2::int))",
                {randomToken(16), std::to_string(m_context.config().bcryptCost)})
            .text(0, 0);
    });
}

void AuthApi::handle(const httplib::Request &req, httplib::Response &res, const std::string &route)
{
    // One entry of the dispatch table: the path below /auth/v1, the HTTP method, and the member
    // handler to call.
    struct Route
    {
        const char *path;
        const char *method;
        void (AuthApi::*handler)(const httplib::Request &, httplib::Response &);
    };
    static constexpr Route kRoutes[] = {
        {"signup", "POST", &AuthApi::signup},
        {"token", "POST", &AuthApi::token},
        {"user", "GET", &AuthApi::getUser},
        {"user", "PUT", &AuthApi::updateUser},
        {"logout", "POST", &AuthApi::logout},
        {"recover", "POST", &AuthApi::recover},
        {"verify", "POST", &AuthApi::verifyPost},
        {"verify", "GET", &AuthApi::verifyGet},
        {"settings", "GET", &AuthApi::settings},
    };
    // The first entry that matches both path and method wins. A known path with another method
    // falls through to the 404 below, not a 405.
    for (const Route &r : kRoutes)
        if (route == r.path && req.method == r.method)
            return (this->*r.handler)(req, res);
    // health is answered here, without a handler and without the database.
    if (route == "health" && req.method == "GET") {
        sendJson(res, 200,
            OrderedJson {{"version", "quorvel-backend"}, {"name", "GoTrue"}, {"description", "Quorvel accounts"}});
        return;
    }
    throw authError(req, 404, "not_found", "Not Found");
}

// Hashes in the database with a fresh bcrypt salt at the configured cost, so each call gives a
// different string for the same password.
std::string AuthApi::hashPassword(PgConnection &conn, const std::string &password)
{
    return conn
        .exec("select extensions.crypt($1, extensions.gen_salt('bf', $2::int))",
            {password, std::to_string(m_context.config().bcryptCost)})
        .text(0, 0);
}

// Returns JSON null when the id has no row, not an exception. The object comes from kUserJsonSql,
// with every time stamp already formatted in UTC.
OrderedJson AuthApi::loadUser(PgConnection &conn, const std::string &userId)
{
    const PgResult result = conn.exec(kUserJsonSql, {userId});
    if (result.rows() == 0)
        return nullptr;
    return OrderedJson::parse(result.text(0, 0));
}

// An empty sessionId starts a new session row; a given one is kept and its updated_at touched,
// which is how a refresh stays in the same session. Each call also adds a new refresh token. The
// plain token is returned once, and only its SHA-256 hex is stored.
OrderedJson AuthApi::issueSession(
    PgConnection &conn, const std::string &userId, const std::string &method, std::string sessionId)
{
    if (sessionId.empty()) {
        sessionId = newUuid();
        conn.exec("insert into auth.sessions (id, user_id) values ($1, $2)", {sessionId, userId});
    } else {
        conn.exec("update auth.sessions set updated_at = now() where id = $1", {sessionId});
    }
    const std::string refreshToken = randomToken(24);
    conn.exec("insert into auth.refresh_tokens (token_hash, user_id, session_id) values ($1, $2, $3)",
        {sha256Hex(refreshToken), userId, sessionId});
    const OrderedJson user = loadUser(conn, userId);
    // The token is valid for the configured TTL from now: with now = 1000 and ttl = 3600, exp and
    // expires_at are both 4600 and expires_in is 3600.
    const std::int64_t now = nowEpochSeconds();
    const int ttl = m_context.config().accessTokenTtlSeconds;
    // The claims are a plain nlohmann::json. The metadata goes through dump and parse to turn the
    // ordered_json values of the user into that type.
    nlohmann::json claims = {{"aud", "authenticated"}, {"exp", now + ttl}, {"iat", now},
        {"iss", m_context.publicUrl() + "/auth/v1"}, {"sub", userId}, {"email", user.value("email", "")}, {"phone", ""},
        {"app_metadata", nlohmann::json::parse(user["app_metadata"].dump())},
        {"user_metadata", nlohmann::json::parse(user["user_metadata"].dump())}, {"role", "authenticated"},
        {"aal", "aal1"}, {"amr", nlohmann::json::array({{{"method", method}, {"timestamp", now}}})},
        {"session_id", sessionId}, {"is_anonymous", false}};
    // The JSON body of every successful grant and sign-in: tokens, the lifetimes and the user
    // object.
    return OrderedJson {{"access_token", m_context.jwt().sign(claims)}, {"token_type", "bearer"}, {"expires_in", ttl},
        {"expires_at", now + ttl}, {"refresh_token", refreshToken}, {"user", user}};
}

// A redirect is followed only if it begins with the site URL or the public URL; anything else,
// including an empty value, gives the site. The site is the configured siteUrl, or the public URL
// when that is empty.
std::string AuthApi::safeRedirect(const std::string &requested) const
{
    const std::string site = m_context.config().siteUrl.empty() ? m_context.publicUrl() : m_context.config().siteUrl;
    // The match is a plain prefix match on the text (rfind at position 0).
    if (!requested.empty() && (requested.rfind(site, 0) == 0 || requested.rfind(m_context.publicUrl(), 0) == 0))
        return requested;
    return site;
}

// Replaces the user's pending link of this type and queues a mail for it. The plain token travels
// only in the mail row and the link; auth.one_time_tokens keeps its hash.
void AuthApi::sendLinkMail(PgConnection &conn, const std::string &userId, const std::string &email,
    const std::string &type, const OrderedJson &body)
{
    const std::string token = randomToken(24);
    const auto challenge = body.find("code_challenge");
    const auto challengeMethod = body.find("code_challenge_method");
    PgParam challengeParam(std::nullopt);
    PgParam methodParam(std::nullopt);
    // A PKCE challenge is stored only if it is a non-empty string. Without one, both columns stay
    // NULL and verifyGet later hands out tokens instead of a code.
    if (challenge != body.end() && challenge->is_string() && !challenge->get<std::string>().empty()) {
        challengeParam = PgParam(challenge->get<std::string>());
        std::string m = challengeMethod != body.end() && challengeMethod->is_string()
            ? lowerCopy(challengeMethod->get<std::string>())
            : std::string("plain");
        // The method is lowercased, and anything but "s256" is stored as "plain". So "S256" counts
        // as s256, and a missing or unknown method means the verifier is compared as sent.
        methodParam = PgParam(m == "s256" ? std::string("s256") : std::string("plain"));
    }
    // Earlier links of the same type for this user stop working, so only the newest mail's link
    // can be used.
    conn.exec("delete from auth.one_time_tokens where user_id = $1 and token_type = $2", {userId, type});
    conn.exec(
        "insert into auth.one_time_tokens (user_id, token_type, token_hash, code_challenge, code_challenge_method) "
        "values ($1, $2, $3, $4, $5)",
        {userId, type, sha256Hex(token), challengeParam, methodParam});
    // Maps the stored type to the type the verify endpoint expects in its query: "confirmation"
    // becomes "signup", and every other value becomes "recovery".
    const std::string verifyType = type == "confirmation" ? "signup" : "recovery";
    // redirect_to is always the site from safeRedirect({}); the token is put into the link as it
    // is.
    const std::string link = m_context.publicUrl() + "/auth/v1/verify?token=" + token + "&type=" + verifyType
        + "&redirect_to=" + urlEncode(safeRedirect({}));
    conn.exec("insert into private.outgoing_mail (recipient, template, token, action_link) values ($1, $2, $3, $4)",
        {email, type, token, link});
    // Records when a confirmation or a recovery mail was last queued, in the column that belongs
    // to its type.
    conn.exec(type == "confirmation" ? "update auth.users set confirmation_sent_at = now() where id = $1"
                                     : "update auth.users set recovery_sent_at = now() where id = $1",
        {userId});
}

// Creates an account whose address counts as confirmed from the start, with the email provider in
// its app metadata, and returns the new id.
std::string AuthApi::createConfirmedAccount(
    PgConnection &conn, const std::string &email, const std::string &password, const OrderedJson &userMetadata)
{
    const std::string id = newUuid();
    conn.exec("insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_app_meta_data, "
              "raw_user_meta_data) values ($1, $2, $3, now(), '{\"provider\":\"email\",\"providers\":[\"email\"]}', "
              "$4::jsonb)",
        {id, email, hashPassword(conn, password), userMetadata.dump()});
    return id;
}

// Returns false without changing anything when the new password equals the current one. The row is
// locked with FOR UPDATE while the two are compared.
bool AuthApi::setPassword(PgConnection &conn, const std::string &userId, const std::string &password)
{
    // crypt of the candidate with the stored hash as salt equals that hash only for the same
    // password. coalesce turns a NULL hash into false, so an account without a password always
    // takes the new one.
    const PgResult current = conn.exec("select coalesce(extensions.crypt($2, encrypted_password) = encrypted_password, "
                                       "false) from auth.users where id = $1 for update",
        {userId, password});
    // A missing account is an internal error here, not an ApiError, so it does not become an auth
    // error body.
    if (current.rows() == 0)
        throw std::runtime_error("no account " + userId);
    if (current.boolean(0, 0))
        return false;
    conn.exec("update auth.users set encrypted_password = $2, updated_at = now() where id = $1",
        {userId, hashPassword(conn, password)});
    // Whoever knew the old password may hold sessions, links or codes made with it. Refresh tokens
    // belong to their session and go with it.
    conn.exec("delete from auth.sessions where user_id = $1", {userId});
    conn.exec("delete from auth.one_time_tokens where user_id = $1", {userId});
    conn.exec("delete from auth.flow_state where user_id = $1", {userId});
    return true;
}

// Refuses over-limit addresses first, then validates everything before the database. With
// confirmation on, an address that already has an account gets a decoy user instead of an error.
void AuthApi::signup(const httplib::Request &req, httplib::Response &res)
{
    // Every attempt counts, in a transaction of its own that a refusal below cannot roll back: a
    // refused sign-up still tells whether an address has an account, or tries a password rule.
    if (const int limit = m_context.config().signUpsPerAddress; limit > 0) {
        // Counted under "sign-up:" plus the remote address, in the sign-up window. Attempt number
        // limit + 1 within a window is the first one refused.
        const GuardCount signUps = m_context.asService([&](PgConnection &conn) {
            return countAttempt(conn, "sign-up:" + req.remote_addr, m_context.config().signUpWindow);
        });
        if (signUps.attempts > limit)
            throw tooManyRequests(req, signUps.secondsLeft);
    }
    OrderedJson body = parseBody(req);
    const OutsideJsonRelease release(body);
    const std::string email = normalizeEmail(req, stringField(req, body, "email", true));
    const std::string password = stringField(req, body, "password", true);
    checkPassword(req, password);
    OrderedJson metadata = OrderedJson::object();
    // data is optional; an absent or null value leaves the metadata as {}, while an array or
    // string is refused.
    if (const auto data = body.find("data"); data != body.end() && !data->is_null()) {
        if (!data->is_object())
            throw authError(req, 400, "validation_failed", "data must be a JSON object");
        metadata = *data;
        // The size is of the serialized JSON text.
        checkMetadataSize(req, metadata.dump().size());
    }
    const bool confirm = m_context.config().requireEmailConfirmation;

    // Everything below runs inside the same asService call, so the existence check, the insert and
    // the link mail use one connection.
    const OrderedJson answer = m_context.asService([&](PgConnection &conn) -> OrderedJson {
        // FOR UPDATE locks an existing row; when there is none it locks nothing, which is why the
        // insert below still has to handle a duplicate.
        const PgResult existing = conn.exec(
            "select id, email_confirmed_at is not null from auth.users where email = $1 for update", {email});
        if (existing.rows() > 0) {
            if (!confirm)
                throw authError(req, 422, "user_already_exists", "User already registered");
            // With confirmation on, the answer must not tell whether the address has an account.
            if (!existing.boolean(0, 1))
                sendLinkMail(conn, existing.text(0, 0), email, "confirmation", body);
            // The decoy is shaped like a fresh, unconfirmed sign-up: a new random id, no
            // identities and empty metadata. It answers as a real sign-up does when confirmation
            // is required.
            OrderedJson decoy = loadUser(conn, existing.text(0, 0));
            decoy["id"] = newUuid();
            decoy["identities"] = OrderedJson::array();
            decoy["user_metadata"] = OrderedJson::object();
            return decoy;
        }
        const std::string id = newUuid();
        try {
            // $4 is true only when confirmation is off; the CASE without ELSE leaves
            // email_confirmed_at NULL otherwise.
            conn.exec("insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_app_meta_data, "
                      "raw_user_meta_data) values ($1, $2, $3, case when $4::boolean then now() end, "
                      "'{\"provider\":\"email\",\"providers\":[\"email\"]}', $5::jsonb)",
                {id, email, hashPassword(conn, password), confirm ? "false" : "true", metadata.dump()});
        } catch (const PgError &error) {
            // 23505 is a unique violation: another request inserted the same address after the
            // SELECT above found none.
            if (error.sqlstate() == "23505")
                throw authError(req, 422, "user_already_exists", "User already registered");
            throw;
        }
        // With confirmation on, the answer is the user alone, without a session, and the mail's
        // link is how a session is obtained.
        if (confirm) {
            sendLinkMail(conn, id, email, "confirmation", body);
            return loadUser(conn, id);
        }
        // Without confirmation the account is signed in at once, as a password sign-in.
        conn.exec("update auth.users set last_sign_in_at = now() where id = $1", {id});
        return issueSession(conn, id, "password");
    });
    sendJson(res, 200, answer);
}

void AuthApi::token(const httplib::Request &req, httplib::Response &res)
{
    // grant_type is read from the query string, not from the body.
    const QueryParams params = parseQueryString(req.target);
    const std::string grant = queryValue(params, "grant_type").value_or("");
    OrderedJson body = parseBody(req);
    const OutsideJsonRelease release(body);
    OrderedJson session;
    if (grant == "password")
        session = passwordGrant(req, body);
    else if (grant == "refresh_token")
        session = refreshGrant(req, body);
    else if (grant == "pkce")
        session = pkceGrant(req, body);
    else
        throw authError(req, 400, "validation_failed", "unsupported_grant_type");
    sendJson(res, 200, session);
}

// Checks run in two separate database calls. The first decides whether to slow the account down
// and whether the network is known; the second, under an advisory lock, refuses over-limit
// senders, checks the password and counts failures. Only the second one answers.
OrderedJson AuthApi::passwordGrant(const httplib::Request &req, const OrderedJson &body)
{
    const std::string rawEmail = stringField(req, body, "email", false);
    const std::string password = stringField(req, body, "password", false);
    if (rawEmail.empty())
        throw authError(req, 400, "validation_failed", "missing email or phone");
    // Only lowercased, not trimmed or validated as at sign-up, so it must match the stored address
    // exactly apart from case.
    const std::string email = lowerCopy(rawEmail);
    // No account has a longer address (sign-up refuses it); it is a failed attempt of the address.
    const bool impossibleEmail = email.size() > kMaxEmailLength;
    const GatewayConfig &config = m_context.config();
    // Three guard keys: the account alone, the sender's address alone, and the pair of both.
    // Failures count against all three, and each has its own limit.
    const std::string accountKey = "account:" + email;
    const std::string addressKey = "address:" + req.remote_addr;
    const std::string pairKey = "account-address:" + req.remote_addr + " " + email;
    const std::string window = std::to_string(config.signInWindow.count());

    // The network the attempt comes from: one that has signed in to the account before (which a
    // stranger cannot make so without the password) goes ahead of those that never have in the
    // account's line of checks.
    const std::string network = networkOf(req.remote_addr);
    bool knownNetwork = false;
    if (!impossibleEmail) {
        // While flow::resumed() is true, the check is passed to the query as false, so slowed
        // comes out false and the request does not slow down again here.
        const bool slowedCheck = config.signInFailuresPerAccount > 0 && !flow::resumed();
        const auto [slowed, known] = m_context.asService([&](PgConnection &conn) {
            // Column 0 is true when the account has reached signInFailuresPerAccount failures in
            // the current window (and the check is on); column 1 is true when this network has
            // signed in to the account before.
            const PgResult found
                = conn.exec("select $5::boolean and exists (select 1 from auth.sign_in_guards where key = $1 "
                            "and failures >= $3::int and window_started_at > now() - make_interval(secs => $2::int)), "
                            "exists (select 1 from auth.sign_in_networks where account = $6 and network = $4)",
                    {accountKey, window, std::to_string(config.signInFailuresPerAccount), network,
                        slowedCheck ? "true" : "false", email});
            return std::pair {found.boolean(0, 0), found.boolean(0, 1)};
        });
        knownNetwork = known;
        // Guessed at from many addresses: each attempt at the account waits, holding neither a
        // worker nor a database connection meanwhile, then starts again here.
        if (slowed)
            flow::runAgainAfter(config.signInSlowdown);
    }
    // One attempt per account at a time, so that guesses sent in parallel are all counted. The
    // others wait their turn without a worker or a connection; the advisory lock below keeps the
    // same order between several services in front of one database.
    flow::holdShare("sign-in " + (impossibleEmail ? addressKey : accountKey), 1, knownNetwork);

    // A refusal is carried out of the asService call as a value rather than thrown from inside it,
    // so the failure counted with it is kept.
    struct Outcome
    {
        OrderedJson session;
        std::optional<ApiError> refusal;
    };
    // A failure is counted in the same transaction that answers it, so it must be committed before
    // the refusal is thrown.
    const Outcome outcome = m_context.asService([&](PgConnection &conn) -> Outcome {
        // Serializes attempts on this key in the database for the rest of the transaction;
        // hashtextextended turns the key text into the lock's bigint.
        conn.exec("select pg_advisory_xact_lock(hashtextextended($1, 0))", {impossibleEmail ? addressKey : accountKey});
        // Seconds until the latest over-limit window ends, among the pair key (or the address key
        // when the e-mail is impossible) and the address key; 0 when neither is over its limit.
        // For example, an address with 20 failures against a limit of 20, in a 900-second window
        // started 300 s ago, gives 600.
        const PgResult wait = conn.exec(
            "select coalesce(max(ceil(extract(epoch from g.window_started_at + make_interval(secs => $3::int) "
            "- now())))::int, 0) from auth.sign_in_guards g "
            "where g.window_started_at > now() - make_interval(secs => $3::int) "
            "and ((g.key = $1 and g.failures >= $4::int) or (g.key = $2 and g.failures >= $5::int))",
            {impossibleEmail ? addressKey : pairKey, addressKey, window,
                std::to_string(config.signInFailuresPerAccountAndAddress),
                std::to_string(config.signInFailuresPerAddress)});
        // A refused wait is not counted as a failure, so waiting out the window is enough.
        if (const long long seconds = wait.integer(0, 0); seconds > 0)
            return {nullptr, tooManyRequests(req, seconds)};
        if (impossibleEmail) {
            countFailures(conn, {addressKey});
            return {nullptr,
                authError(req, 400, "email_address_invalid", "Unable to validate email address: invalid format")};
        }
        // Column 2 checks the password with the stored hash as salt, in the same query that finds
        // the account.
        const PgResult user = conn.exec("select id, email_confirmed_at is not null, "
                                        "extensions.crypt($2, encrypted_password) = encrypted_password "
                                        "from auth.users where email = $1",
            {email, password});
        // An unknown address still costs one bcrypt computation, against the dummy hash made in
        // the constructor.
        if (user.rows() == 0)
            conn.exec("select extensions.crypt($1, $2)", {password, m_dummyHash});
        // With no row, short-circuiting keeps user.boolean(0, 2) from being read.
        if (user.rows() == 0 || !user.boolean(0, 2)) {
            countFailures(conn, {pairKey, addressKey, accountKey});
            return {nullptr, authError(req, 400, "invalid_credentials", "Invalid login credentials")};
        }
        // Reached only with the right password. This refusal is thrown, not returned, and counts
        // no failure.
        if (!user.boolean(0, 1))
            throw authError(req, 400, "email_not_confirmed", "Email not confirmed");
        const std::string id = user.text(0, 0);
        // A success clears only the pair guard; the account and address counts keep running to the
        // end of their windows.
        conn.exec("delete from auth.sign_in_guards where key = $1", {pairKey});
        conn.exec("update auth.users set last_sign_in_at = now() where id = $1", {id});
        // Its network goes ahead of strangers' in the account's line from now on; a network not
        // signed in from for half a year is forgotten.
        conn.exec("insert into auth.sign_in_networks (account, network) values ($1, $2) "
                  "on conflict (account, network) do update set signed_in_at = now()",
            {email, network});
        // Each success prunes this account's networks not signed in from for 180 days.
        conn.exec("delete from auth.sign_in_networks where account = $1 and signed_in_at < now() - interval '180 days'",
            {email});
        return {issueSession(conn, id, "password"), std::nullopt};
    });
    if (outcome.refusal)
        throw *outcome.refusal;
    return outcome.session;
}

// Counts one failure under each key and then drops expired guard rows from every key.
void AuthApi::countFailures(PgConnection &conn, const std::vector<std::string> &keys)
{
    const GatewayConfig &config = m_context.config();
    for (const std::string &key : keys)
        countAttempt(conn, key, config.signInWindow);
    // Only failures add rows: those whose window has ended are of no use and go, so that the table
    // never holds more than the last windows' guesses.
    conn.exec("delete from auth.sign_in_guards where window_started_at < now() - make_interval(secs => $1::int)",
        {std::to_string(std::max(config.signInWindow, config.signUpWindow).count())});
}

// Rotates a refresh token: the one presented is revoked and a new one is issued in the same
// session, with parent_hash pointing at the old token's hash.
OrderedJson AuthApi::refreshGrant(const httplib::Request &req, const OrderedJson &body)
{
    const std::string token = stringField(req, body, "refresh_token", false);
    if (token.empty())
        throw authError(req, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    const std::string hash = sha256Hex(token);
    struct Outcome
    {
        OrderedJson session;
        bool reused = false;
    };
    // A reused token ends its session; that must be committed before the error is answered.
    const Outcome outcome = m_context.asService([&](PgConnection &conn) -> Outcome {
        // FOR UPDATE makes parallel refreshes of one token wait, so that they see its revoked
        // state one after the other. Column 3 is the whole number of seconds since the row was
        // last updated, which is when it was revoked if it has been.
        const PgResult row = conn.exec("select user_id, session_id, revoked, "
                                       "extract(epoch from now() - updated_at)::int "
                                       "from auth.refresh_tokens where token_hash = $1 for update",
            {hash});
        if (row.rows() == 0)
            throw authError(req, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        const std::string userId = row.text(0, 0);
        const std::string sessionId = row.text(0, 1);
        if (row.boolean(0, 2)) {
            // For example, a token revoked 4 s ago is accepted as a retry, and one revoked 11 s
            // ago ends its session. The answer says the token was already used.
            if (row.integer(0, 3) > kRefreshReuseSeconds) {
                conn.exec("delete from auth.sessions where id = $1", {sessionId});
                return {nullptr, true};
            }
            // A retry shortly after a rotation (the answer got lost): continue the same session.
            conn.exec("update auth.refresh_tokens set revoked = true, updated_at = now() "
                      "where session_id = $1 and not revoked",
                {sessionId});
        } else {
            conn.exec(
                "update auth.refresh_tokens set revoked = true, updated_at = now() where token_hash = $1", {hash});
        }
        Outcome ok;
        ok.session = issueSession(conn, userId, "token_refresh", sessionId);
        // The new token's row is found by hashing the plain token that issueSession just returned.
        conn.exec("update auth.refresh_tokens set parent_hash = $2 where token_hash = $1",
            {sha256Hex(ok.session["refresh_token"].get<std::string>()), hash});
        return ok;
    });
    if (outcome.reused)
        throw authError(req, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    return outcome.session;
}

// Exchanges a single-use auth code from verifyGet, plus the PKCE verifier, for a session.
OrderedJson AuthApi::pkceGrant(const httplib::Request &req, const OrderedJson &body)
{
    const std::string code = stringField(req, body, "auth_code", false);
    const std::string verifier = stringField(req, body, "code_verifier", false);
    if (code.empty() || verifier.empty())
        throw authError(
            req, 400, "validation_failed", "invalid request: both auth code and code verifier should be non-empty");
    return m_context.asService([&](PgConnection &conn) {
        // DELETE ... RETURNING finds and removes the row in one statement, so of two parallel
        // exchanges of the same code only one can find it. Column 4 is the code's age in seconds.
        const PgResult flow
            = conn.exec("delete from auth.flow_state where auth_code_hash = $1 returning user_id, code_challenge, "
                        "code_challenge_method, authentication_method, extract(epoch from now() - created_at)::int",
                {sha256Hex(code)});
        if (flow.rows() == 0)
            throw authError(req, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
        if (flow.integer(0, 4) > kFlowStateLifetimeSeconds)
            throw authError(req, 400, "flow_state_expired", "invalid flow state, flow state has expired");
        const std::string challenge = flow.text(0, 1);
        // For s256, the verifier is hashed as in s256Challenge; for plain it must equal the stored
        // challenge exactly. The comparison takes the same time wherever the first difference is.
        const std::string computed = flow.text(0, 2) == "s256" ? s256Challenge(verifier) : verifier;
        if (!constantTimeEquals(computed, challenge))
            throw authError(
                req, 403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
        // The session's amr method is the one stored with the code ("recovery" or "email/signup").
        return issueSession(conn, flow.text(0, 0), flow.text(0, 3));
    });
}

// Accepts the bearer token only if it verifies and is unexpired, its sub is the id of an existing
// user, and its session_id, if it has one, is a session of that user.
AuthApi::TokenUser AuthApi::requireUser(const httplib::Request &req, PgConnection &conn)
{
    const auto token = bearerToken(req);
    if (!token || token->empty())
        throw authError(req, 401, "no_authorization", "This endpoint requires a valid Bearer token");
    const JwtCodec::Verified verified = m_context.jwt().verify(*token, nowEpochSeconds());
    if (verified.status == JwtCodec::Status::Expired)
        throw authError(req, 403, "bad_jwt",
            "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
    if (verified.status != JwtCodec::Status::Valid)
        throw authError(req, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, signature is invalid");
    // A claim that is missing or not a string reads as "", which the UUID check below then refuses
    // for sub.
    const auto claim = [&](const char *key) {
        const auto it = verified.claims.find(key);
        return it != verified.claims.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // An expired token gets its own message, while every other failure reports an invalid
    // signature.
    TokenUser user {claim("sub"), claim("session_id")};
    if (!isUuid(user.userId))
        throw authError(req, 403, "bad_jwt", "invalid claim: missing sub claim");
    if (conn.exec("select 1 from auth.users where id = $1", {user.userId}).rows() == 0)
        throw authError(req, 403, "user_not_found", "User from sub claim in JWT does not exist");
    // A token without session_id passes on its user alone; with one, the session must still exist,
    // so a logged-out session's tokens are refused before they expire.
    if (!user.sessionId.empty()
        && (!isUuid(user.sessionId)
            || conn.exec("select 1 from auth.sessions where id = $1 and user_id = $2", {user.sessionId, user.userId})
                    .rows()
                == 0))
        throw authError(req, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return user;
}

void AuthApi::getUser(const httplib::Request &req, httplib::Response &res)
{
    const OrderedJson user
        = m_context.asService([&](PgConnection &conn) { return loadUser(conn, requireUser(req, conn).userId); });
    sendJson(res, 200, user);
}

// The user is loaded and the body checked inside the same asService call, and the answer is the
// user after the update.
void AuthApi::updateUser(const httplib::Request &req, httplib::Response &res)
{
    OrderedJson body = parseBody(req);
    const OutsideJsonRelease release(body);
    const OrderedJson user = m_context.asService([&](PgConnection &conn) {
        const TokenUser who = requireUser(req, conn);
        // contains() is true even for a null value, so {"email": null} is refused too.
        if (body.contains("email") || body.contains("phone"))
            throw authError(req, 422, "validation_failed", "Changing the e-mail address or phone is not supported");
        if (const auto password = body.find("password"); password != body.end() && !password->is_null()) {
            if (!password->is_string())
                throw authError(req, 400, "validation_failed", "password must be a string");
            checkPassword(req, password->get<std::string>());
            // The new password is stored directly, without the same-password check or the removal
            // of sessions and links that setPassword does.
            conn.exec("update auth.users set encrypted_password = $2, updated_at = now() where id = $1",
                {who.userId, hashPassword(conn, password->get<std::string>())});
        }
        if (const auto data = body.find("data"); data != body.end() && !data->is_null()) {
            if (!data->is_object())
                throw authError(req, 400, "validation_failed", "data must be a JSON object");
            checkMetadataSize(req, data->dump().size());
            // Top-level keys are merged; a null value removes its key. The merged whole is bounded too.
            const PgResult merged = conn.exec(
                "update auth.users set raw_user_meta_data = jsonb_strip_nulls(raw_user_meta_data || $2::jsonb), "
                "updated_at = now() where id = $1 returning octet_length(raw_user_meta_data::text)",
                {who.userId, data->dump()});
            // The size checked is the stored text's octet_length after the merge. A refusal here
            // throws from inside asService after the UPDATE has run.
            checkMetadataSize(req, merged.rows() > 0 ? static_cast<std::size_t>(merged.integer(0, 0)) : 0);
        }
        return loadUser(conn, who.userId);
    });
    sendJson(res, 200, user);
}

void AuthApi::logout(const httplib::Request &req, httplib::Response &res)
{
    // scope defaults to global. Only the three listed values are accepted, and anything else is
    // refused before the token is checked.
    const std::string scope = queryValue(parseQueryString(req.target), "scope").value_or("global");
    if (scope != "global" && scope != "local" && scope != "others")
        throw authError(req, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    m_context.asService([&](PgConnection &conn) {
        const TokenUser who = requireUser(req, conn);
        // A token without a session_id ends all of the user's sessions, whatever the scope.
        if (scope == "global" || who.sessionId.empty())
            conn.exec("delete from auth.sessions where user_id = $1", {who.userId});
        else if (scope == "local")
            conn.exec("delete from auth.sessions where id = $1", {who.sessionId});
        else
            conn.exec("delete from auth.sessions where user_id = $1 and id <> $2", {who.userId, who.sessionId});
    });
    sendNoContent(res, 204);
}

void AuthApi::recover(const httplib::Request &req, httplib::Response &res)
{
    OrderedJson body = parseBody(req);
    const OutsideJsonRelease release(body);
    // An invalid address is refused before the database, so only the format can be learned from
    // the answer.
    const std::string email = normalizeEmail(req, stringField(req, body, "email", true));
    m_context.asService([&](PgConnection &conn) {
        const PgResult user = conn.exec("select id from auth.users where email = $1", {email});
        if (user.rows() > 0)
            sendLinkMail(conn, user.text(0, 0), email, "recovery", body);
    });
    // The same answer whether or not the address has an account.
    sendJson(res, 200, OrderedJson::object());
}

void AuthApi::verifyPost(const httplib::Request &req, httplib::Response &res)
{
    OrderedJson body = parseBody(req);
    const OutsideJsonRelease release(body);
    const std::string type = stringField(req, body, "type", true);
    // token_hash is preferred when present; either value is hashed with SHA-256 before the lookup.
    std::string token = stringField(req, body, "token_hash", false);
    if (token.empty())
        token = stringField(req, body, "token", false);
    std::string tokenType;
    // signup, email and invite use confirmation links; recovery and magiclink use recovery links.
    // Any other type is refused.
    if (type == "signup" || type == "email" || type == "invite")
        tokenType = "confirmation";
    else if (type == "recovery" || type == "magiclink")
        tokenType = "recovery";
    else
        throw authError(req, 400, "validation_failed", "Verify requires a verification type");
    const OrderedJson session = m_context.asService([&](PgConnection &conn) {
        // Deleting with RETURNING consumes the token in the same statement. A missing token and an
        // expired one get the same answer.
        const PgResult row = conn.exec("delete from auth.one_time_tokens where token_hash = $1 and token_type = $2 "
                                       "returning user_id, extract(epoch from now() - created_at)::int",
            {sha256Hex(token), tokenType});
        if (row.rows() == 0 || row.integer(0, 1) > kLinkLifetimeSeconds)
            throw authError(req, 403, "otp_expired", "Email link is invalid or has expired");
        const std::string userId = row.text(0, 0);
        // coalesce keeps the first confirmation time, so following a recovery link confirms an
        // unconfirmed address but never moves an earlier confirmation.
        conn.exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                  "last_sign_in_at = now(), updated_at = now() where id = $1",
            {userId});
        return issueSession(conn, userId, "otp");
    });
    sendJson(res, 200, session);
}

// Always answers with a 303 redirect to the safe target. Success and failure both travel in the
// target's query or fragment, because the link is opened by a browser.
void AuthApi::verifyGet(const httplib::Request &req, httplib::Response &res)
{
    const QueryParams params = parseQueryString(req.target);
    const std::string token = queryValue(params, "token").value_or("");
    const std::string type = queryValue(params, "type").value_or("");
    const std::string redirect = safeRedirect(queryValue(params, "redirect_to").value_or(""));
    // Any type other than recovery or magiclink, including none, is looked up as a confirmation
    // token.
    const std::string tokenType = type == "recovery" || type == "magiclink" ? "recovery" : "confirmation";
    std::string location;
    try {
        location = m_context.asService([&](PgConnection &conn) -> std::string {
            const PgResult row
                = conn.exec("delete from auth.one_time_tokens where token_hash = $1 and token_type = $2 "
                            "returning user_id, extract(epoch from now() - created_at)::int, code_challenge, "
                            "code_challenge_method",
                    {sha256Hex(token), tokenType});
            // A wrong, used or expired token redirects with an error fragment instead of an error
            // body.
            if (row.rows() == 0 || row.integer(0, 1) > kLinkLifetimeSeconds)
                return redirect
                    + "#error=access_denied&error_code=otp_expired"
                      "&error_description=Email+link+is+invalid+or+has+expired";
            const std::string userId = row.text(0, 0);
            conn.exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                      "last_sign_in_at = now(), updated_at = now() where id = $1",
                {userId});
            // The stored challenge decides between the two answers: a code in the query for PKCE,
            // tokens in the fragment otherwise.
            if (!row.isNull(0, 2)) {
                // PKCE: hand out a code; only the holder of the verifier can turn it into a session.
                const std::string code = newUuid();
                // The code is stored hashed, with the link's challenge and method, and pkceGrant
                // later consumes it.
                conn.exec(
                    "insert into auth.flow_state (user_id, auth_code_hash, code_challenge, code_challenge_method, "
                    "authentication_method) values ($1, $2, $3, $4, $5)",
                    {userId, sha256Hex(code), row.text(0, 2), row.text(0, 3),
                        tokenType == "recovery" ? "recovery" : "email/signup"});
                // The code is appended as a query parameter, with '&' when the target already has
                // a query.
                return redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code;
            }
            const OrderedJson session = issueSession(conn, userId, "otp");
            // The tokens go in the fragment; the type is "recovery" or "signup", matching the
            // link's kind.
            return redirect + "#access_token=" + session["access_token"].get<std::string>()
                + "&expires_at=" + std::to_string(session["expires_at"].get<std::int64_t>())
                + "&expires_in=" + std::to_string(session["expires_in"].get<int>())
                + "&refresh_token=" + session["refresh_token"].get<std::string>()
                + "&token_type=bearer&type=" + (tokenType == "recovery" ? "recovery" : "signup");
        });
    } catch (const PgError &error) {
        // Database errors are logged through logText and turned into an error redirect. Other
        // exceptions are not caught here.
        std::cerr << "quorvel-backend: GET /auth/v1/verify: database error " << logText(error.sqlstate()) << ": "
                  << logText(error.what()) << "\n";
        location = redirect + "#error=server_error&error_description=Unable+to+verify+the+link";
    }
    // 303 makes the browser follow the Location with a GET.
    res.status = 303;
    res.set_header("Location", location);
}

// Needs neither the request nor the database: only the confirmation setting varies.
void AuthApi::settings(const httplib::Request &, httplib::Response &res)
{
    // mailer_autoconfirm is the inverse of requireEmailConfirmation, matching whether signup signs
    // new accounts in at once.
    sendJson(res, 200,
        OrderedJson {{"external", {{"email", true}, {"phone", false}}}, {"disable_signup", false},
            {"mailer_autoconfirm", !m_context.config().requireEmailConfirmation}, {"phone_autoconfirm", false},
            {"sms_provider", ""}, {"saml_enabled", false}});
}

} // namespace quorvel::backend

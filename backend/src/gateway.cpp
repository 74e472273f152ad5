#include "gateway.h"

#include "pg_pool.h"

#include "admission.h"
#include "auth_api.h"
#include "body_allowance.h"
#include "crypto.h"
#include "functions_api.h"
#include "http_server.h"
#include "http_util.h"
#include "log_text.h"
#include "offline_sync.h"
#include "outside_json.h"
#include "rest_api.h"
#include "rest_query.h"
#include "storage_api.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace quorvel::backend {

namespace {

enum class Service { Auth, Rest, Storage, Functions, Other };

Service serviceOf(const std::string &path)
{
    if (path.rfind("/auth/v1/", 0) == 0)
        return Service::Auth;
    if (path.rfind("/rest/v1/", 0) == 0)
        return Service::Rest;
    if (path.rfind("/storage/v1/", 0) == 0)
        return Service::Storage;
    if (path.rfind("/functions/v1/", 0) == 0)
        return Service::Functions;
    return Service::Other;
}

// What a request needs the database for: everything but the service's own fixed answers.
bool needsDatabase(Service service, const httplib::Request &req)
{
    if (service == Service::Other)
        return false;
    if (service == Service::Auth && req.method == "GET"
        && (req.path == "/auth/v1/settings" || req.path == "/auth/v1/health"))
        return false;
    return true;
}

ApiError internalError(Service service)
{
    switch (service) {
    case Service::Auth:
        return ApiError(500,
            OrderedJson {{"code", 500}, {"error_code", "unexpected_failure"},
                {"msg", "Unexpected failure, please check server logs for more information"}});
    case Service::Rest:
        return restError(500, "PGRSTX00", "Internal server error");
    case Service::Storage:
        return storageError(500, "InternalError", "Internal", "Internal Server Error");
    default:
        return ApiError(500, OrderedJson {{"code", "INTERNAL_SERVER_ERROR"}, {"message", "Internal server error"}});
    }
}

constexpr int kRetryAfterSeconds = 1;

// Every 503 tells its client when to try again.
ApiError withRetryAfter(const ApiError &error)
{
    auto headers = error.headers();
    if (error.status() == 503 && std::none_of(headers.begin(), headers.end(), [](const auto &header) {
            return header.first == "Retry-After";
        }))
        headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
    return ApiError(error.status(), error.body(), std::move(headers));
}

// A request the service cannot take now, in the one shape of its service's 503s: the server's own
// refusals and a database out of reach alike.
ApiError unavailableError(Service service, const httplib::Request &head, const std::string &message)
{
    switch (service) {
    case Service::Rest:
        return withRetryAfter(restError(503, "PGRST003", message));
    case Service::Storage:
        return withRetryAfter(storageError(503, "SlowDown", "Service unavailable", message));
    case Service::Functions:
        return functionUnavailable("SERVER_BUSY", message, kRetryAfterSeconds);
    case Service::Auth:
        // The auth service's own code for a service that cannot answer as it should.
        return withRetryAfter(authError(head, 503, "unexpected_failure", message));
    default:
        return withRetryAfter(ApiError(503, OrderedJson {{"message", message}}));
    }
}

// An access token whose session has ended, refused as each service refuses an invalid token.
ApiError sessionEndedError(Service service)
{
    static const std::string problem = "Session from session_id claim in JWT does not exist";
    switch (service) {
    case Service::Rest:
        return ApiError(401,
            OrderedJson {{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", problem}},
            {{"WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" + problem + "\""}});
    case Service::Storage:
        return storageError(400, "InvalidJWT", "Unauthorized", problem);
    default:
        return ApiError(401, OrderedJson {{"code", 401}, {"message", "Invalid JWT"}});
    }
}

} // namespace

Gateway::Gateway(GatewayConfig config)
    : m_context(std::make_unique<GatewayContext>(std::move(config)))
{
    if (m_context->config().publishableKey.empty())
        throw std::invalid_argument("a publishable key is required");
}

Gateway::~Gateway()
{
    stop();
}

std::string Gateway::baseUrl() const
{
    return m_context->publicUrl();
}

void Gateway::start()
{
    m_context->reloadSchema();
    m_rest = std::make_unique<RestApi>(*m_context);
    m_auth = std::make_unique<AuthApi>(*m_context);
    m_storage = std::make_unique<StorageApi>(*m_context);
    m_functions = std::make_unique<FunctionsApi>(*m_context);
    m_allowanceChecks.limitUpload
        = [this](const httplib::Request &head, BodyAllowance &allowance) { m_storage->limitUpload(head, allowance); };
    m_allowanceChecks.knownDevice = [this](const std::string &token) { return knownDevice(token); };

    const GatewayConfig &config = m_context->config();
    m_server = std::make_unique<HttpServer>(
        config.connections, std::max<std::size_t>(2, config.threads),
        [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); },
        [this](const httplib::Request &head) { return bodyAllowance(head); },
        [](const httplib::Request &head, int status, httplib::Response &res) { refuse(head, status, res); });
    m_port = m_server->bindAndListen(config.listenHost, config.port);
    m_context->setBoundPort(m_port);
    m_server->start();
}

void Gateway::stop()
{
    if (!m_server)
        return;
    // The requests being worked on get a moment to finish; then what they wait for from the
    // database or the message service is cut off, so that one that answers nothing (a stopped
    // server, a host gone from the network) cannot keep the service from stopping.
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread cutter([&] {
        std::unique_lock lock(mutex);
        if (stopped.wait_for(lock, kStopGrace, [&] { return done; }))
            return;
        // Their statements are cancelled first: a commit the server has begun completes and is
        // answered, any other statement is rolled back. Only what does not end so (a server process
        // stopped, a host gone) has its connection cut, a moment later.
        m_context->cancelStatements();
        m_functions->interrupt();
        const auto until = std::chrono::steady_clock::now() + kCancelGrace;
        while (!done && m_context->databaseLeased() && std::chrono::steady_clock::now() < until)
            stopped.wait_for(lock, std::chrono::milliseconds(10));
        m_context->interruptDatabase();
    });
    m_server->stop();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    stopped.notify_all();
    cutter.join();
}

BodyAllowance Gateway::bodyAllowance(const httplib::Request &head)
{
    return gatewayBodyAllowance(*m_context, head, m_allowanceChecks);
}

bool Gateway::knownDevice(const std::string &token)
{
    if (token.empty() || token.size() > 256)
        return false;
    return m_context->asService([&](PgConnection &conn) {
        return conn.exec("select exists (select 1 from private.sync_devices where token_hash = $1)", {sha256Hex(token)})
            .boolean(0, 0);
    });
}

void Gateway::refuse(const httplib::Request &head, int status, httplib::Response &res)
{
    const Service service = serviceOf(head.path);
    switch (status) {
    case 413:
        sendError(res,
            service == Service::Storage ? storageError(
                413, "EntityTooLarge", "Payload too large", "The object exceeded the maximum allowed size")
                : service == Service::Rest ? restError(413, "PGRST413", "The request body is too large")
                : service == Service::Functions
                ? ApiError(413, OrderedJson {{"success", false}, {"error", "The request body is too large."}})
                : service == Service::Auth
                ? authError(head, 413, "request_entity_too_large", "The request body is too large")
                : ApiError(413, OrderedJson {{"message", "Request Entity Too Large"}}));
        return;
    case 415: {
        const std::string type = mediaType(head.get_header_value("Content-Type"));
        sendError(
            res, storageError(415, "InvalidMimeType", "invalid_mime_type", "mime type " + type + " is not supported"));
        return;
    }
    case 401:
        // Only a sync push whose device token the database does not know is refused so before its
        // body is read: the function's own answer to such a token, so that the PC enrols again.
        sendError(res,
            ApiError(401,
                OrderedJson {{"success", false}, {"code", "INVALID_DEVICE_TOKEN"},
                    {"message", "This PC's sync token was not accepted."}}));
        return;
    case 431:
        sendError(res, ApiError(431, OrderedJson {{"message", "Request header fields too large"}}));
        return;
    case 503:
        // Too much held for clients already, or a check the database could not make.
        sendError(
            res, unavailableError(service, head, "The service cannot take this request now; try again in a moment"));
        return;
    case 500:
        sendError(res, internalError(service));
        return;
    case 501:
        // A transfer coding other than chunked: the body cannot be read, so it is not guessed at.
        sendError(
            res, ApiError(501, OrderedJson {{"message", "Transfer codings other than chunked are not supported"}}));
        return;
    default:
        sendError(res, ApiError(status, OrderedJson {{"message", "Bad request"}}));
        return;
    }
}

void Gateway::configureOperators(const std::vector<OperatorAccount> &operators, std::ostream &log)
{
    if (!m_auth)
        m_auth = std::make_unique<AuthApi>(*m_context);
    std::vector<std::string> notes;
    m_context->asService([&](PgConnection &conn) {
        notes.clear();
        // One configuration at a time, should several gateways start against one database.
        conn.exec("select pg_advisory_xact_lock(7261737)");
        std::vector<std::string> ids;
        std::set<std::string> seen;
        for (const OperatorAccount &account : operators) {
            const std::string email = lowerCopy(trimCopy(account.email));
            if (!seen.insert(email).second)
                continue;
            // An operator is the account the file created (private.operator_accounts, by id), never
            // another account with the same address: that could belong to anyone who signed it up.
            const PgResult found
                = conn.exec("select u.id, exists (select 1 from private.operator_accounts a where a.user_id = u.id), "
                            "to_char(u.created_at, 'YYYY-MM-DD HH24:MI') "
                            "from auth.users u where u.email = $1 for update of u",
                    {email});
            std::string id;
            if (found.rows() == 0) {
                id = m_auth->createConfirmedAccount(
                    conn, email, account.password, OrderedJson {{"lab_name", "Quorvel Operator"}});
                conn.exec("insert into private.operator_accounts (user_id) values ($1)", {id});
            } else if (found.boolean(0, 1)) {
                id = found.text(0, 0);
                if (m_auth->setPassword(conn, id, account.password))
                    notes.push_back("operators file: the password of " + email
                        + " changed; every session of that account has been ended");
            } else {
                notes.push_back("operators file: " + email
                    + " is NOT made an operator: an ordinary account with that address already exists (created "
                    + found.text(0, 2)
                    + " UTC) and only accounts the operators file creates are operators; that account is left as "
                      "it is. Delete it or give the operator another address.");
                continue;
            }
            ids.push_back(id);
        }
        std::string idArray = "{";
        for (const std::string &id : ids) {
            if (idArray.size() > 1)
                idArray += ',';
            idArray += id;
        }
        idArray += '}';
        conn.exec("delete from private.operators where not (user_id = any ($1::uuid[]))", {idArray});
        conn.exec(
            "insert into private.operators (user_id) select unnest($1::uuid[]) on conflict do nothing", {idArray});
    });
    for (const std::string &note : notes)
        log << "quorvel-backend: " << logText(note) << std::endl;
}

void Gateway::dispatch(const httplib::Request &req, httplib::Response &res)
{
    const Service service = serviceOf(req.path);
    try {
        if (req.method == "OPTIONS") {
            res.status = 204;
            res.set_header("Allow", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
            return;
        }
        // Every API request carries the publishable key (header or query parameter); e-mail links
        // opened in a browser are the one exception, as on the hosted platform.
        const bool openRoute = req.path == "/auth/v1/verify" && req.method == "GET";
        if (!openRoute) {
            std::string key = req.get_header_value("apikey");
            if (key.empty())
                key = queryValue(parseQueryString(req.target), "apikey").value_or("");
            if (key.empty())
                throw ApiError(401,
                    OrderedJson {{"message", "No API key found in request"},
                        {"hint", "No `apikey` request header or url param was found."}});
            if (!constantTimeEquals(key, m_context->config().publishableKey))
                throw ApiError(
                    401, OrderedJson {{"message", "Invalid API key"}, {"hint", "Double check the provided API key."}});
        }
        // One client's requests hold at most its share of the pool at once; the rest wait here,
        // without a worker, while other labs are served. An address is one client whatever
        // accounts it signs in with, and an account one client from whatever addresses, so a
        // request holds both shares: all a client holds by its keys stays below the whole pool.
        // Nothing has been done yet, so the request can safely start again when a share is free.
        // Every request takes its shares in one order, its account's first, then its address's (a
        // sign-in's password check after both), and keeps those it took while it waits for the
        // next: a request waiting for its address's share holds a place of its own account only,
        // and no two requests can each wait for a place the other holds.
        // A request's turns, in every line it waits in, go by its network, then by the account it
        // is signed in as (else its address).
        const GatewayContext::BearerOutcome bearer = m_context->resolveBearer(req);
        const bool signedIn = bearer.state == GatewayContext::BearerOutcome::State::User;
        if (signedIn) {
            flow::setAccount("account:" + bearer.identity.userId);
            flow::holdShare("account:" + bearer.identity.userId, m_context->poolShare());
        }
        if (!signedIn || m_context->config().poolSharePerAddress)
            flow::holdShare("address:" + req.remote_addr, m_context->poolShare());
        // Then it waits, still without a worker, for a database connection, unless it needs none:
        // those are never queued behind the ones that do.
        if (needsDatabase(service, req)) {
            // A read writes nothing: cut short for a network that holds none while its own network
            // holds more than its turn, it waits for its turn again and runs again (answered 503
            // after its last cut, PgRequest::kMostCuts).
            if (service == Service::Rest && (req.method == "GET" || req.method == "HEAD"))
                if (PgRequest *request = PgRequest::current())
                    request->setPreemptible();
            flow::awaitDatabase(m_context->pool());
        }
        switch (service) {
        case Service::Auth:
            return m_auth->handle(req, res, req.path.substr(9));
        case Service::Rest:
            return m_rest->handle(req, res, req.path.substr(9));
        case Service::Storage:
            return m_storage->handle(req, res, req.path.substr(12));
        case Service::Functions:
            return m_functions->handle(req, res, req.path.substr(14));
        case Service::Other:
            break;
        }
        throw ApiError(404, OrderedJson {{"message", "no Route matched with those values"}});
    } catch (const ApiError &error) {
        sendError(res, withRetryAfter(error));
    } catch (const SessionEnded &) {
        sendError(res, sessionEndedError(service));
    } catch (const PgError &error) {
        // REST and storage answer the database's own errors (a row refused, a name unknown); a
        // database out of reach or too slow is the service's fault, and the log says all libpq said
        // of it (its host and port too), which the client never hears.
        const PgRequest *request = PgRequest::current();
        const bool clientGone = request && request->abandoned();
        if (request && request->preempted() && !clientGone) {
            // Cut short for a network holding none before anything of its answer was built: it goes
            // back to wait for its turn and runs again from the start, rather than being an error
            // on its lab's screen. Answered 503 when it cannot wait: cut short for the last time
            // (none is sent back without end), or the service is stopping.
            if (!request->preemptedForGood()) {
                try {
                    flow::awaitDatabaseAgain(m_context->pool());
                } catch (const PgError &) { }
            }
            sendError(res,
                unavailableError(
                    service, req, "The service is busy with other clients' requests just now; try again in a moment"));
            return;
        }
        if (!clientGone && (error.unavailable() || (service != Service::Rest && service != Service::Storage)))
            std::cerr << "quorvel-backend: " << logText(req.method) << " " << logText(req.path) << ": database error "
                      << logText(error.sqlstate()) << ": " << logText(error.what()) << "\n";
        if (service == Service::Rest) {
            sendError(
                res, withRetryAfter(restErrorFromPg(error, m_context->resolveBearer(req).identity.authenticated)));
        } else if (service == Service::Storage) {
            sendError(res, withRetryAfter(storageErrorFromPg(error)));
        } else {
            if (error.unavailable())
                sendError(res,
                    unavailableError(
                        service, req, "The service's database is unavailable just now; try again in a moment"));
            else
                sendError(res, internalError(service));
        }
    } catch (const std::exception &error) {
        std::cerr << "quorvel-backend: " << logText(req.method) << " " << logText(req.path) << ": "
                  << logText(error.what()) << "\n";
        sendError(res, internalError(service));
    }
}

} // namespace quorvel::backend

#include "gateway.h"

#include "auth_api.h"
#include "crypto.h"
#include "functions_api.h"
#include "http_server.h"
#include "http_util.h"
#include "log_text.h"
#include "rest_api.h"
#include "storage_api.h"

#include <httplib.h>

#include <algorithm>
#include <iostream>
#include <set>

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

    const GatewayConfig &config = m_context->config();
    // Slow or idle clients give their worker back within seconds (see ConnectionLimits), and there
    // are many more workers than the connections a lab keeps open, so none of them starve the rest.
    m_server = std::make_unique<HttpServer>(config.connections);
    const std::size_t threads = std::max<std::size_t>(2, config.threads);
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_server->set_tcp_nodelay(true);
    m_server->set_payload_max_length(
        std::max({config.maxRestBodyBytes, config.maxFunctionBodyBytes, config.maxUploadBytes}) + (64u << 10));
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);
    m_server->set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request &req, httplib::Response &res) {
            // The HTTP library only knows byte ranges and refuses "Range: 0-9" (rows, as the REST
            // layer counts them) before routing; such a GET is answered here instead.
            if (res.status == 416 && res.body.empty() && (req.method == "GET" || req.method == "HEAD")) {
                res.status = 200;
                dispatch(req, res);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            if (res.status == 413) {
                const Service service = serviceOf(req.path);
                const ApiError error = service == Service::Storage ? storageError(413, "EntityTooLarge",
                                           "Payload too large", "The object exceeded the maximum allowed size")
                    : service == Service::Rest ? restError(413, "PGRST413", "The request body is too large")
                                               : ApiError(413, OrderedJson {{"message", "Request Entity Too Large"}});
                sendError(res, error);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));

    const int bound = m_server->bindAndListen(config.listenHost, config.port);
    if (bound <= 0)
        throw std::runtime_error("cannot listen on " + config.listenHost + ":" + std::to_string(config.port));
    m_port = bound;
    m_context->setBoundPort(bound);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Gateway::stop()
{
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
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
        sendError(res, error);
    } catch (const SessionEnded &) {
        sendError(res, sessionEndedError(service));
    } catch (const PgError &error) {
        if (service == Service::Rest) {
            sendError(res, restErrorFromPg(error, m_context->resolveBearer(req).identity.authenticated));
        } else if (service == Service::Storage) {
            sendError(res, storageErrorFromPg(error));
        } else {
            std::cerr << "quorvel-backend: " << logText(req.method) << " " << logText(req.path) << ": database error "
                      << logText(error.sqlstate()) << ": " << logText(error.message()) << "\n";
            sendError(res, internalError(service));
        }
    } catch (const std::exception &error) {
        std::cerr << "quorvel-backend: " << logText(req.method) << " " << logText(req.path) << ": "
                  << logText(error.what()) << "\n";
        sendError(res, internalError(service));
    }
}

} // namespace quorvel::backend

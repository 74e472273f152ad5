/*
 * Holds the state every service shares: the configuration, the request and migration database
 * pools, the token codec, and a schema snapshot that is swapped under its own mutex. The gateway's
 * start() calls reloadSchema before it builds any API that reads schema(). FunctionOverrides keeps
 * each function's fixed response and its queues of one-time faults, all behind one mutex.
 * resolveBearer turns a request's bearer token into one of four outcomes that dispatch and the
 * services act on.
 */
#include "gateway_context.h"

#include "crypto.h"
#include "http_util.h"

namespace quorvel::backend {

void FunctionOverrides::set(const std::string &function, Response response)
{
    std::lock_guard lock(m_mutex);
    m_responses[function] = std::move(response);
}

void FunctionOverrides::clear()
{
    std::lock_guard lock(m_mutex);
    m_responses.clear();
    m_faults.clear();
}

// Appends `times` copies of the response. A `times` of zero or less adds none but still creates an
// empty queue, which takeFault treats as no fault.
void FunctionOverrides::addFault(const std::string &function, const std::string &action, Response response, int times)
{
    std::lock_guard lock(m_mutex);
    auto &queue = m_faults[{function, action}];
    for (int i = 0; i < times; ++i)
        queue.push_back(response);
}

// First in, first out: each call takes one copy, so a fault added with times 2 answers the next
// two calls for that function and action, and the third gets nullopt.
std::optional<FunctionOverrides::Response> FunctionOverrides::takeFault(
    const std::string &function, const std::string &action)
{
    std::lock_guard lock(m_mutex);
    auto it = m_faults.find({function, action});
    if (it == m_faults.end() || it->second.empty())
        return std::nullopt;
    Response response = it->second.front();
    it->second.erase(it->second.begin());
    return response;
}

// Returns a copy by value, so the caller keeps a usable response after the lock is released.
std::optional<FunctionOverrides::Response> FunctionOverrides::find(const std::string &function) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_responses.find(function);
    if (it == m_responses.end())
        return std::nullopt;
    return it->second;
}

GatewayContext::GatewayContext(GatewayConfig config)
    : m_config(std::move(config))
    , m_pool(m_config.dbConnInfo, m_config.poolSize)
    , m_migrationPool(m_config.dbConnInfo, m_config.migrationPoolSize)
    , m_jwt(m_config.jwtSecret)
{ }

std::shared_ptr<const SchemaCache> GatewayContext::schema() const
{
    std::lock_guard lock(m_schemaMutex);
    return m_schema;
}

// The cache is loaded before the schema lock is taken, so readers of schema() keep the old
// snapshot while the database is queried; only the pointer swap is locked.
void GatewayContext::reloadSchema()
{
    auto lease = m_pool.acquire();
    auto cache = std::make_shared<const SchemaCache>(SchemaCache::load(*lease));
    std::lock_guard lock(m_schemaMutex);
    m_schema = std::move(cache);
}

void GatewayContext::setStatementObserver(StatementObserver observer)
{
    std::lock_guard lock(m_observerMutex);
    m_observer = std::move(observer);
}

// The observer runs while the observer lock is held, so calls to it from different threads never
// overlap.
void GatewayContext::observeStatement(const std::string &sql, const std::vector<PgParam> &params) const
{
    std::lock_guard lock(m_observerMutex);
    if (m_observer)
        m_observer(sql, params);
}

std::string GatewayContext::publicUrl() const
{
    if (!m_config.publicUrl.empty())
        return m_config.publicUrl;
    return "http://" + m_config.listenHost + ":" + std::to_string(m_boundPort ? m_boundPort : m_config.port);
}

GatewayContext::BearerOutcome GatewayContext::resolveBearer(const httplib::Request &req) const
{
    BearerOutcome outcome;
    const auto token = bearerToken(req);
    // No token, an empty one, or the publishable key sent as a bearer all leave the default
    // outcome: an anonymous caller, not an error.
    if (!token || token->empty() || constantTimeEquals(*token, m_config.publishableKey))
        return outcome;
    const JwtCodec::Verified verified = m_jwt.verify(*token, nowEpochSeconds());
    if (verified.status == JwtCodec::Status::Expired) {
        outcome.state = BearerOutcome::State::Expired;
        outcome.problem = verified.problem;
        return outcome;
    }
    if (verified.status != JwtCodec::Status::Valid) {
        outcome.state = BearerOutcome::State::Invalid;
        outcome.problem = verified.problem;
        return outcome;
    }
    const auto stringClaim = [&](const char *key) {
        const auto it = verified.claims.find(key);
        return it != verified.claims.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string role = stringClaim("role");
    // An anon-role token is treated like no token at all.
    if (role == "anon") {
        return outcome;
    }
    const std::string sub = stringClaim("sub");
    if (role != "authenticated" || !isUuid(sub)) {
        outcome.state = BearerOutcome::State::Invalid;
        outcome.problem = "JWT claims do not name a signed-in user";
        return outcome;
    }
    outcome.state = BearerOutcome::State::User;
    outcome.identity.authenticated = true;
    outcome.identity.role = role;
    outcome.identity.userId = sub;
    outcome.identity.email = stringClaim("email");
    outcome.identity.sessionId = stringClaim("session_id");
    // session_id may be absent, but if it is present it must be a UUID. The identity is reset so
    // that an Invalid outcome carries no user.
    if (!outcome.identity.sessionId.empty() && !isUuid(outcome.identity.sessionId)) {
        outcome.state = BearerOutcome::State::Invalid;
        outcome.identity = Identity();
        outcome.problem = "JWT claims do not name a session";
        return outcome;
    }
    outcome.identity.claimsJson = verified.claims.dump();
    return outcome;
}

} // namespace quorvel::backend

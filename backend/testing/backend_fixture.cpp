/*
 * Runs one throwaway backend per test process: a PostgreSQL cluster copied from a template that
 * already holds the schema, a gateway on a loopback port with random secrets, and a span-figures
 * rebuilder beside it. The template is built once and shared between processes under a file lock.
 * The constructor brings the parts up in order (template, cluster, schema and gateway password,
 * gateway, rebuilder, operator), and the destructor takes them down before the cluster stops.
 * Helpers then call the gateway over HTTP with the publishable key, sign or forge tokens from a
 * user's claims, and read or arrange rows through one superuser connection guarded by a mutex.
 */
#include "backend_fixture.h"

#include "crypto.h"
#include "gateway.h"
#include "jwt_codec.h"
#include "local_cluster.h"
#include "pg_pool.h"
#include "schema_installer.h"
#include "span_figures_rebuilder.h"

#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <strings.h>

namespace quorvel::backend::testing {

namespace {

// A cluster with the schema installed, built once per schema version and PostgreSQL build and then
// copied for every test process: initdb and the schema cost about a second, a copy a few milliseconds.
std::filesystem::path ensureTemplate()
{
    // Per schema, server build and user: another user cannot read a cluster the postgres user owns.
    const std::string key = sha256Hex(
        SchemaInstaller::fingerprint() + LocalCluster::binDir().string() + "|" + std::to_string(::geteuid()))
                                .substr(0, 16);
    // The folder name carries the first 16 hex digits of the key, so a new schema, server build or
    // user gets a template of its own instead of reusing a stale one.
    const std::filesystem::path base = std::filesystem::temp_directory_path() / ("quorvel-backend-template-" + key);
    const std::filesystem::path ready = base / "ready";
    // The ready marker is written only after the data folder is in place, so its presence means
    // the template is complete.
    if (std::filesystem::exists(ready))
        return base / "pgdata";

    // An exclusive flock on a file beside the template makes concurrent test processes build it
    // one at a time.
    const std::string lockPath = base.string() + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + lockPath);
    try {
        // Checked again under the lock: another process may have finished the template while this
        // one waited.
        if (!std::filesystem::exists(ready)) {
            // The cluster is built in a fresh mkdtemp folder and moved into place only when it is
            // done, so a build that fails partway never leaves a half-made pgdata under `base`.
            std::string pattern = base.string() + "-build-XXXXXX";
            if (!::mkdtemp(pattern.data()))
                throw std::runtime_error("cannot create a folder for the template cluster");
            const std::filesystem::path build = pattern;
            {
                // The scope of this block ends the connection and the cluster before their data
                // folder is moved.
                LocalCluster cluster(LocalClusterOptions {build, 0, true, {}});
                cluster.start();
                PgConnection admin(cluster.adminConnInfo());
                SchemaInstaller::install(admin);
                // A checkpoint writes the schema's pages to the data files, so copies start from a
                // settled folder.
                admin.execScript("checkpoint");
            }
            // Clears whatever an earlier failed attempt left under `base` before the finished
            // pgdata is renamed into it.
            std::filesystem::remove_all(base);
            std::filesystem::create_directories(base);
            std::filesystem::rename(build / "pgdata", base / "pgdata");
            std::filesystem::remove_all(build);
            std::ofstream(ready) << "ok\n";
        }
    } catch (...) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
        // The lock is released on failure too, so a waiting process can retry the build instead of
        // blocking.
        throw;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return base / "pgdata";
}

// The payload segment of a JWT, base64url-decoded: for "h.p.s" it decodes "p". It gives nullopt
// when the token has fewer than two dots.
std::optional<std::string> payloadOf(const std::string &token)
{
    const std::size_t first = token.find('.');
    const std::size_t second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return std::nullopt;
    return base64UrlDecode(token.substr(first + 1, second - first - 1));
}

} // namespace

nlohmann::json HttpResult::json() const
{
    return nlohmann::json::parse(body);
}

// The first header whose name matches without regard to case; an absent header and an empty value
// both give an empty string.
std::string HttpResult::header(const std::string &name) const
{
    for (const auto &[key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

// The fixture's parts, kept behind a pointer so the header needs no gateway, cluster or connection
// types.
struct BackendFixture::State
{
    std::filesystem::path root;
    std::unique_ptr<LocalCluster> cluster;
    std::unique_ptr<PgConnection> admin;
    // Tests run requests on many threads, and the one superuser connection must not run two
    // statements at once.
    std::mutex adminMutex;
    std::string gatewayPassword;
    std::unique_ptr<GatewayConfig> config;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<SpanFiguresRebuilder> rebuilder;
    std::optional<TestUser> operatorUser;
    std::string operatorEmail = "operator@quorvel.test";
    std::string operatorPassword;
    // Atomic so concurrent createUser calls still get distinct numbers.
    std::atomic<int> userCounter {0};
};

std::filesystem::path BackendFixture::clusterTemplate()
{
    return ensureTemplate();
}

BackendFixture &BackendFixture::instance()
{
    // A function-local static: built once even when first reached from several threads, and
    // destroyed when the process exits.
    static BackendFixture fixture;
    return fixture;
}

// SIGPIPE is ignored first, so writing to a socket the peer has closed gives an error instead of
// ending the test process.
BackendFixture::BackendFixture()
    : m_state(std::make_unique<State>())
{
    ::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path templateData = ensureTemplate();
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-backend-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder for the test database");
    m_state->root = pattern;
    // The new cluster starts from a copy of the template's data folder in this process's own
    // temporary root.
    m_state->cluster = std::make_unique<LocalCluster>(LocalClusterOptions {m_state->root, 0, true, templateData});
    m_state->cluster->start();
    m_state->admin = std::make_unique<PgConnection>(m_state->cluster->adminConnInfo());
    SchemaInstaller::install(*m_state->admin);
    // A fresh password for each process; the gateway's connection string is built from it.
    m_state->gatewayPassword = randomToken(24);
    SchemaInstaller::setGatewayPassword(*m_state->admin, m_state->gatewayPassword);

    m_state->config = std::make_unique<GatewayConfig>();
    GatewayConfig &config = *m_state->config;
    config.listenHost = "127.0.0.1";
    // Port 0 lets the system pick a free port; baseUrl is read only after start, once the port is
    // known.
    config.port = 0;
    config.dbConnInfo = m_state->cluster->gatewayConnInfo(m_state->gatewayPassword);
    config.storageDir = m_state->root / "storage";
    config.jwtSecret = randomToken(48);
    config.publishableKey = "sb_publishable_" + randomToken(24);
    config.provider.kind = MessageProviderConfig::Kind::Recording;
    config.bcryptCost = 4; // tests sign up many accounts; the cost factor is not what they check
    // Every test is a client at 127.0.0.1, hundreds at once in the concurrency tests; the limits
    // per client address are tested on gateways of their own.
    config.connections.perAddress = 0;
    config.signUpsPerAddress = 0;
    config.poolSharePerAddress = false;
    m_state->gateway = std::make_unique<Gateway>(config);
    m_state->gateway->start();
    // Labs whose span figures are left to rebuild (bulk statements) are rebuilt as the service does.
    m_state->rebuilder = std::make_unique<SpanFiguresRebuilder>(m_state->cluster->adminConnInfo());
    m_state->rebuilder->start();
    m_state->operatorPassword = "Op-" + randomToken(12);
    // The operator account is configured after start with a random password; operatorUser signs in
    // with it later.
    m_state->gateway->configureOperators({{m_state->operatorEmail, m_state->operatorPassword}});
    m_baseUrl = m_state->gateway->baseUrl();
    m_publishableKey = config.publishableKey;
}

// The rebuilder, gateway and admin connection all hold connections to the cluster, so they go
// first and the cluster stops last. The data folder is kept when QUORVEL_KEEP_TEST_DATABASE is
// set.
BackendFixture::~BackendFixture()
{
    m_state->rebuilder.reset();
    m_state->gateway.reset();
    m_state->admin.reset();
    if (m_state->cluster)
        m_state->cluster->stop();
    // remove_all reports failure here instead of throwing from a destructor.
    std::error_code ignored;
    if (!m_state->root.empty() && !std::getenv("QUORVEL_KEEP_TEST_DATABASE"))
        std::filesystem::remove_all(m_state->root, ignored);
}

Gateway &BackendFixture::gateway()
{
    return *m_state->gateway;
}

std::string BackendFixture::adminConnInfo() const
{
    return m_state->cluster->adminConnInfo();
}

std::string BackendFixture::gatewayConnInfo() const
{
    return m_state->config->dbConnInfo;
}

HttpResult BackendFixture::request(const std::string &method, const std::string &pathAndQuery, const std::string &body,
    const std::optional<std::string> &bearer, const HttpHeaders &headers, const std::string &contentType)
{
    return requestTo(*m_state->gateway, method, pathAndQuery, body, bearer, headers, contentType);
}

// A new client for each call. The publishable key is added as apikey unless the caller sent an
// apikey of its own (in any case), so tests can send another key.
HttpResult BackendFixture::requestTo(const Gateway &gateway, const std::string &method, const std::string &pathAndQuery,
    const std::string &body, const std::optional<std::string> &bearer, const HttpHeaders &headers,
    const std::string &contentType)
{
    httplib::Client client("127.0.0.1", gateway.port());
    client.set_read_timeout(60);
    client.set_tcp_nodelay(true);
    httplib::Headers h;
    bool apikeyGiven = false;
    for (const auto &[name, value] : headers) {
        apikeyGiven = apikeyGiven || strcasecmp(name.c_str(), "apikey") == 0;
        h.emplace(name, value);
    }
    if (!apikeyGiven)
        h.emplace("apikey", m_publishableKey);
    if (bearer)
        h.emplace("Authorization", "Bearer " + *bearer);
    httplib::Result answer = [&] {
        if (method == "GET")
            return client.Get(pathAndQuery, h);
        if (method == "HEAD")
            return client.Head(pathAndQuery, h);
        if (method == "POST")
            return client.Post(pathAndQuery, h, body, contentType);
        if (method == "PUT")
            return client.Put(pathAndQuery, h, body, contentType);
        if (method == "PATCH")
            return client.Patch(pathAndQuery, h, body, contentType);
        if (method == "DELETE")
            return client.Delete(pathAndQuery, h, body, contentType);
        if (method == "OPTIONS")
            return client.Options(pathAndQuery, h);
        throw std::invalid_argument("unsupported method " + method);
    }();
    HttpResult result;
    // A transport failure leaves status 0 and an empty body instead of throwing.
    if (!answer)
        return result;
    result.status = answer->status;
    result.body = answer->body;
    for (const auto &[name, value] : answer->headers)
        result.headers.emplace(name, value);
    return result;
}

// Throws unless sign-up answers 200 with a session; the `at` calls throw when a field is missing.
TestUser BackendFixture::createUser(
    const std::string &labName, const std::string &ownerName, const std::string &mobileNumber)
{
    TestUser user;
    // The address joins the process id, a per-process counter and 8 random hex digits, so it does
    // not collide across parallel test processes or earlier runs on the same database.
    user.email = "lab" + std::to_string(::getpid()) + "-" + std::to_string(++m_state->userCounter) + "-"
        + sha256Hex(randomBytes(8)).substr(0, 8) + "@quorvel.test";
    user.password = "Pw-" + randomToken(9);
    const nlohmann::json body = {{"email", user.email}, {"password", user.password},
        {"data", {{"lab_name", labName}, {"owner_name", ownerName}, {"mobile_number", mobileNumber}}}};
    const HttpResult answer = request("POST", "/auth/v1/signup", body.dump());
    if (answer.status != 200)
        throw std::runtime_error("sign-up failed: " + std::to_string(answer.status) + " " + answer.body);
    const nlohmann::json session = answer.json();
    user.id = session.at("user").at("id").get<std::string>();
    user.accessToken = session.at("access_token").get<std::string>();
    user.refreshToken = session.at("refresh_token").get<std::string>();
    return user;
}

TestUser BackendFixture::signIn(const std::string &email, const std::string &password)
{
    const HttpResult answer = request(
        "POST", "/auth/v1/token?grant_type=password", nlohmann::json {{"email", email}, {"password", password}}.dump());
    if (answer.status != 200)
        throw std::runtime_error("sign-in failed: " + std::to_string(answer.status) + " " + answer.body);
    const nlohmann::json session = answer.json();
    TestUser user;
    user.email = email;
    user.password = password;
    user.id = session.at("user").at("id").get<std::string>();
    user.accessToken = session.at("access_token").get<std::string>();
    user.refreshToken = session.at("refresh_token").get<std::string>();
    return user;
}

// Signed in on first use and cached for later calls.
const TestUser &BackendFixture::operatorUser()
{
    if (!m_state->operatorUser)
        m_state->operatorUser = signIn(m_state->operatorEmail, m_state->operatorPassword);
    return *m_state->operatorUser;
}

// Keeps every claim of the user's current token and sets only iat and exp. With secondsFromNow =
// -60: iat = now - 3600 and exp = now - 60, so iat still comes before exp; with 300: iat = now and
// exp = now + 300. An unreadable token gives claims holding only those two.
std::string BackendFixture::accessTokenFor(const TestUser &user, long long secondsFromNow) const
{
    nlohmann::json claims = nlohmann::json::parse(payloadOf(user.accessToken).value_or("{}"));
    const long long now = static_cast<long long>(::time(nullptr));
    claims["iat"] = now - (secondsFromNow < 0 ? 3600 : 0);
    claims["exp"] = now + secondsFromNow;
    return JwtCodec(m_state->config->jwtSecret).sign(claims);
}

// A new random secret for each call, so the signature matches no key the gateway holds.
std::string BackendFixture::forgedAccessTokenFor(const TestUser &user) const
{
    const nlohmann::json claims = nlohmann::json::parse(payloadOf(user.accessToken).value_or("{}"));
    return JwtCodec(randomToken(48)).sign(claims);
}

void BackendFixture::setFunctionResponse(const std::string &function, int status, const std::string &body)
{
    m_state->gateway->context().functionOverrides().set(function, {status, body});
}

void BackendFixture::addFunctionFault(
    const std::string &function, const std::string &action, int status, const std::string &body, int times)
{
    m_state->gateway->context().functionOverrides().addFault(function, action, {status, body}, times);
}

void BackendFixture::clearFunctionResponses()
{
    m_state->gateway->context().functionOverrides().clear();
}

// Each nullopt parameter binds SQL NULL. The lock is held only while the statement runs; every
// value comes back as JSON text.
nlohmann::json BackendFixture::adminQuery(const std::string &sql, const std::vector<std::optional<std::string>> &params)
{
    std::vector<PgParam> bound;
    for (const auto &p : params) {
        if (p)
            bound.emplace_back(*p);
        else
            bound.emplace_back(std::nullopt);
    }
    std::lock_guard lock(m_state->adminMutex);
    const PgResult result = m_state->admin->exec(sql, bound);
    nlohmann::json rows = nlohmann::json::array();
    for (int r = 0; r < result.rows(); ++r) {
        nlohmann::json row = nlohmann::json::object();
        for (int c = 0; c < result.columns(); ++c)
            row[result.columnName(c)]
                = result.isNull(r, c) ? nlohmann::json(nullptr) : nlohmann::json(result.text(r, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Rows come back oldest first by created_at, with id breaking ties. A NULL message or file name
// becomes an empty string, while a NULL caption stays nullopt.
std::vector<RecordedMessage> BackendFixture::recordedMessages(const std::string &ownerId)
{
    std::vector<RecordedMessage> out;
    for (const auto &row : adminQuery("select channel, recipient, message, file_name, caption, "
                                      "encode(document, 'base64') as document, provider_message_id "
                                      "from private.provider_messages where owner_id = $1::uuid "
                                      "order by created_at, id",
             {ownerId})) {
        RecordedMessage m;
        m.channel = row["channel"].get<std::string>();
        m.recipient = row["recipient"].get<std::string>();
        m.message = row["message"].is_null() ? std::string() : row["message"].get<std::string>();
        m.fileName = row["file_name"].is_null() ? std::string() : row["file_name"].get<std::string>();
        if (!row["caption"].is_null())
            m.caption = row["caption"].get<std::string>();
        if (!row["document"].is_null()) {
            std::string encoded = row["document"].get<std::string>();
            // PostgreSQL's base64 encoding breaks long output into lines, so the line breaks are
            // removed before decoding.
            encoded.erase(std::remove(encoded.begin(), encoded.end(), '\n'), encoded.end());
            // A document that fails to decode is left empty.
            m.document = base64Decode(encoded).value_or("");
        }
        m.providerMessageId = row["provider_message_id"].get<std::string>();
        out.push_back(std::move(m));
    }
    return out;
}

// Oldest first by created_at, with id breaking ties; NULL in any column would throw in
// get<std::string>.
std::vector<SentMail> BackendFixture::sentMail(const std::string &email)
{
    std::vector<SentMail> out;
    for (const auto &row : adminQuery("select template, token, action_link from private.outgoing_mail "
                                      "where recipient = $1 order by created_at, id",
             {email}))
        out.push_back({row["template"].get<std::string>(), row["token"].get<std::string>(),
            row["action_link"].get<std::string>()});
    return out;
}

// The copy of the fixture's configuration shares its database, JWT secret and publishable key, so
// tokens and keys from the main gateway work here too. The port is reset to 0 before `adjust`
// runs, so the new gateway gets its own port unless `adjust` sets one.
std::unique_ptr<Gateway> BackendFixture::startGateway(const std::function<void(GatewayConfig &)> &adjust)
{
    GatewayConfig config = *m_state->config;
    config.port = 0;
    adjust(config);
    auto gateway = std::make_unique<Gateway>(config);
    gateway->start();
    return gateway;
}

} // namespace quorvel::backend::testing

#pragma once

#include "http_server.h"
#include "jwt_codec.h"
#include "pg_pool.h"
#include "schema_cache.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::backend {

// Where the send-sms and send-whatsapp-report functions hand their messages.
struct MessageProviderConfig
{
    enum class Kind {
        None, // answer as a project without a provider: success false with an error
        Recording, // store each message in private.provider_messages and report success
        Http // POST each message as JSON to `url` with a bearer token
    };
    Kind kind = Kind::None;
    std::string url;
    std::string token;
};

struct GatewayConfig
{
    std::string listenHost = "127.0.0.1";
    int port = 54321; // 0: any free port
    std::string dbConnInfo;
    std::size_t poolSize = 8;
    // The long statements of a lab's switch to online mode (migrate_push, migrate_finish) run on
    // connections of their own, so that labs switching at once never take the pool everyone's
    // reads and writes need; a switch waits at most migrationWait for one. Each such statement is
    // cut off after migrationStatementLimit, well inside the 120 s the PC waits for an answer, so
    // that the PC hears "busy, try again" instead of nothing.
    std::size_t migrationPoolSize = 2;
    std::chrono::milliseconds migrationWait {20000};
    std::chrono::milliseconds migrationStatementLimit {90000};
    // HTTP workers. They take complete requests only (the event loop reads and writes), so a slow
    // client never holds one; a request waiting for its account's share of the pool, or for its
    // sign-in slowdown, does not hold one either. Enough to keep every database connection busy
    // with some to spare for requests that wait for one.
    std::size_t threads = 32;
    // Every statement of a request (REST, RPC, auth, functions) is cut off after this. The
    // heaviest real one, the Financial Sheet's five-year sums, takes 0.6 s here and 2.4 s on two
    // shared cores; the app waits 30 s for an answer.
    std::chrono::milliseconds statementLimit {10000};
    // The longest a function may ask for itself (its own statement_timeout, for reads whose cost is
    // their lab's size), called through RPC: within the 30 s the app waits, its turn in the pool
    // included. A function asking for 0 (no limit) has the service's.
    std::chrono::milliseconds functionStatementLimitMax {20000};
    // Pool connections one signed-in account, and one client address whatever accounts its
    // requests carry, may each hold at once; every request counts against its address's share and
    // its account's, and further requests wait, without a worker, while other labs are served.
    // 0: less than half the pool, so that one client holding both its account's share and its
    // address's still leaves connections to the others.
    std::size_t poolSharePerAccount = 0;
    // Whether a signed-in request holds its address's share as well as its account's. Off only
    // where one address stands for many clients that are not one (the tests' shared service, where
    // every lab is a client at 127.0.0.1).
    bool poolSharePerAddress = true;
    ConnectionLimits connections;
    std::filesystem::path storageDir;
    std::string jwtSecret;
    std::string publishableKey;
    std::string publicUrl; // how clients reach this service; empty: http://<listenHost>:<port>
    std::string siteUrl; // where e-mail links send the browser; empty: publicUrl
    int accessTokenTtlSeconds = 3600;
    bool requireEmailConfirmation = false;
    int bcryptCost = 10;
    MessageProviderConfig provider;
    // Password sign-in, counted within signInWindow (15 minutes) from an address's or an
    // account's first failure:
    // - an account's failures from one address: after 10 that address is answered 429 for that
    //   account until the window ends, also for the right password, while the owner at another
    //   address signs in as usual (10 covers a person trying the passwords they remember);
    // - one address's failures across accounts: after 100 (a lab's PCs share an address, and each
    //   user mistypes now and then) the address is answered 429 for every account;
    // - an account's failures from all addresses: above 100 (ten addresses at their limit: a crowd,
    //   not a person) every further attempt at that account waits signInSlowdown before it is
    //   checked: guessing from many addresses is slowed, and the owner still gets in.
    int signInFailuresPerAccountAndAddress = 10;
    int signInFailuresPerAddress = 100;
    int signInFailuresPerAccount = 100;
    std::chrono::milliseconds signInSlowdown {1000};
    std::chrono::seconds signInWindow {900};
    // Sign-ups from one address within signUpWindow: a lab signs up once, a room setting up a
    // course's labs a few dozen times; a script making accounts is answered 429 after that.
    int signUpsPerAddress = 30; // 0: no limit
    std::chrono::seconds signUpWindow {3600};
    // The body of a request whose head proves nothing yet (no valid access token and no known
    // device token): sign-up, sign-in, token refresh, recovery, the verification procedures and
    // functions called with the publishable key. Their real bodies are a few hundred bytes.
    std::size_t maxAnonymousBodyBytes = 64u << 10;
    std::size_t maxRestBodyBytes = 8u << 20;
    std::size_t maxFunctionBodyBytes = 25u << 20;
    std::size_t maxUploadBytes = 50u << 20;
    // The largest REST or RPC answer. The program's largest reads are a span's expenses, a page of
    // a thousand rows of a table that a lab's data is imported from, a lab's tests with their
    // parameters: each a few megabytes at most for a large lab. A larger answer is one that asks
    // for more than the program ever does (embeds of embeds), and is refused before it is sent.
    std::size_t maxAnswerBytes = 16u << 20;
};

// Who a request runs as. Anonymous requests carry the publishable key only.
struct Identity
{
    bool authenticated = false;
    std::string role = "anon";
    std::string userId;
    std::string email;
    std::string sessionId;
    std::string claimsJson = R"({"role":"anon"})";
};

// The access token's session has ended (sign-out, a reused refresh token, the operators file
// changing the account's password): the token is refused although it has not expired yet.
class SessionEnded : public std::runtime_error
{
public:
    SessionEnded()
        : std::runtime_error("the access token's session has ended")
    { }
};

// Canned answers for server functions, so tests can make a function fail the ways a deployed one can.
class FunctionOverrides
{
public:
    struct Response
    {
        int status = 200;
        std::string body;
    };

    void set(const std::string &function, Response response);
    void clear();
    std::optional<Response> find(const std::string &function) const;

    // The next `times` calls of one action of a function answer `response` instead of running
    // (a function that dispatches on an "action" asks with takeFault). Reachable only in-process.
    void addFault(const std::string &function, const std::string &action, Response response, int times = 1);
    std::optional<Response> takeFault(const std::string &function, const std::string &action);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Response> m_responses;
    std::map<std::pair<std::string, std::string>, std::vector<Response>> m_faults;
};

class GatewayContext
{
public:
    explicit GatewayContext(GatewayConfig config);

    const GatewayConfig &config() const { return m_config; }
    // Shared by every request; it guards itself.
    PgPool &pool() const { return m_pool; }
    // From any thread: whatever waits for the database fails at once, and so does every request
    // that needs it from now on (the service is stopping).
    // From any thread, as a stop begins to cut requests short: their running statements are
    // cancelled, and none starts after (see PgPool::cancelStatements). Does not wait.
    void cancelStatements()
    {
        m_pool.cancelStatements();
        m_migrationPool.cancelStatements();
    }
    bool databaseLeased() { return m_pool.leased() || m_migrationPool.leased(); }
    void interruptDatabase()
    {
        m_pool.interrupt();
        m_migrationPool.interrupt();
    }
    const JwtCodec &jwt() const { return m_jwt; }
    std::shared_ptr<const SchemaCache> schema() const;
    void reloadSchema();
    FunctionOverrides &functionOverrides() { return m_overrides; }
    std::string publicUrl() const;

    // Sees every statement the REST layer runs, with its parameters (benchmarks and diagnostics).
    using StatementObserver = std::function<void(const std::string &sql, const std::vector<PgParam> &params)>;
    void setStatementObserver(StatementObserver observer);
    void observeStatement(const std::string &sql, const std::vector<PgParam> &params) const;
    void setBoundPort(int port) { m_boundPort = port; }

    struct BearerOutcome
    {
        enum class State { Anonymous, User, Invalid, Expired };
        State state = State::Anonymous;
        Identity identity;
        std::string problem;
    };
    // Reads the Authorization header of a data request: no token or the publishable key is the
    // anonymous role; a token must be one this service signed and still valid.
    BearerOutcome resolveBearer(const httplib::Request &req) const;

    // Runs `work(connection)` in one transaction as `identity` (role and JWT claims set, so the
    // database's row-level rules decide); commits when it returns, rolls back when it throws.
    // A signed-in identity's session must still exist, or SessionEnded is thrown: the check rides
    // on the statement that sets the role, so it costs one index lookup and no extra round trip.
    // Its statements are cut off after the service's limit, or after a function's own
    // `statementLimit` (up to functionStatementLimitMax) when the caller names one.
    template<typename Work>
    auto asIdentity(const Identity &identity, bool readOnly, const std::string &method, const std::string &path,
        Work &&work, std::optional<std::chrono::milliseconds> statementLimit = std::nullopt)
    {
        auto lease = m_pool.acquire(std::chrono::seconds(10));
        PgTransaction transaction(*lease, readOnly);
        const bool checkSession = identity.authenticated && !identity.sessionId.empty();
        // The table's privileges are checked when the statement starts, still as the gateway; the
        // role and the time limit only change for the statements after this one.
        const PgResult set = lease->exec(
            "select $5::uuid is null or exists (select 1 from auth.sessions s where s.id = $5::uuid "
            "and s.user_id = $6::uuid), set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
            "set_config('request.method', $3, true), set_config('request.path', $4, true), "
            "set_config('statement_timeout', $7, true)",
            {identity.role, identity.claimsJson, method, path,
                checkSession ? PgParam(identity.sessionId) : PgParam(std::nullopt),
                checkSession ? PgParam(identity.userId) : PgParam(std::nullopt),
                statementLimit && statementLimit->count() > 0 ? std::to_string(
                    std::max<long long>(1, std::min(*statementLimit, m_config.functionStatementLimitMax).count()))
                                                              : statementLimitSetting()});
        if (!set.boolean(0, 0))
            throw SessionEnded();
        return commitAfter(transaction, *lease, work);
    }

    // Runs `work(connection)` in one transaction as the gateway itself (auth and bookkeeping).
    template<typename Work>
    auto asService(Work &&work)
    {
        auto lease = m_pool.acquire();
        PgTransaction transaction(*lease);
        lease->exec("select set_config('statement_timeout', $1, true)", {statementLimitSetting()});
        return commitAfter(transaction, *lease, work);
    }

    // Runs `attempt` (a whole transaction: asIdentity, asService, ...) again when PostgreSQL ended it
    // to break a deadlock (40P01), at most kDeadlockAttempts times in all. Such a transaction rolled
    // back whole and nothing of it was answered, so running it again is running it for the first
    // time. The service's own writers take their locks in one order and never deadlock one another;
    // this keeps a client from hearing of a writer outside that order (a script's statement) that
    // closed a cycle with its request. It waits a moment first: the other side was woken to take
    // the locks this one gave up, and an attempt at once could take them back before it and close
    // the same cycle again.
    template<typename Attempt>
    auto retryingDeadlocks(Attempt &&attempt)
    {
        for (int tries = 1;; ++tries) {
            try {
                return attempt();
            } catch (const PgError &error) {
                if (error.sqlstate() != "40P01" || tries >= kDeadlockAttempts)
                    throw;
                m_deadlockRetries.fetch_add(1, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for(kDeadlockBackOff * tries);
        }
    }
    // How many transactions retryingDeadlocks ran again (diagnostics and tests).
    std::uint64_t deadlockRetries() const { return m_deadlockRetries.load(std::memory_order_relaxed); }
    static constexpr int kDeadlockAttempts = 3;
    static constexpr std::chrono::milliseconds kDeadlockBackOff {20};

    // The pool connections one account or one address may hold at once (see
    // GatewayConfig::poolSharePerAccount).
    std::size_t poolShare() const
    {
        return m_config.poolSharePerAccount > 0 ? m_config.poolSharePerAccount
                                                : std::max<std::size_t>(1, (m_config.poolSize - 1) / 2);
    }

    // asService for a lab's switch to online mode, on the migration connections and under their
    // statement limit. PgError "53300" when none is free in time, "57014" when the limit cut it off.
    template<typename Work>
    auto asMigrationService(Work &&work)
    {
        auto lease = m_migrationPool.acquire(m_config.migrationWait);
        PgTransaction transaction(*lease);
        lease->exec("select set_config('statement_timeout', $1, true)",
            {std::to_string(std::max<long long>(1, m_config.migrationStatementLimit.count()))});
        return commitAfter(transaction, *lease, work);
    }

private:
    std::string statementLimitSetting() const
    {
        return std::to_string(std::max<long long>(1, m_config.statementLimit.count()));
    }

    template<typename Work>
    static auto commitAfter(PgTransaction &transaction, PgConnection &connection, Work &work)
    {
        if constexpr (std::is_void_v<decltype(work(connection))>) {
            work(connection);
            transaction.commit();
        } else {
            auto result = work(connection);
            transaction.commit();
            return result;
        }
    }

    GatewayConfig m_config;
    mutable PgPool m_pool;
    PgPool m_migrationPool;
    JwtCodec m_jwt;
    mutable std::mutex m_schemaMutex;
    std::shared_ptr<const SchemaCache> m_schema;
    FunctionOverrides m_overrides;
    int m_boundPort = 0;
    std::atomic<std::uint64_t> m_deadlockRetries {0};
    mutable std::mutex m_observerMutex;
    StatementObserver m_observer;
};

} // namespace quorvel::backend

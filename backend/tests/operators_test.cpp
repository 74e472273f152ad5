// Operators are the accounts the operators file creates. An account someone signed up with the same
// address, before or after, is never promoted; a password changed in the file ends every session of
// the operator's account.

#include "test_support.h"

#include "crypto.h"
#include "gateway.h"
#include "pg_pool.h"
#include "schema_installer.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace quorvel::backend::tests {
namespace operators_test {
namespace {

std::string uniqueEmail(const std::string &tag)
{
    return "op-" + tag + "-" + std::to_string(::getpid()) + "-" + sha256Hex(randomBytes(8)).substr(0, 8)
        + "@quorvel.test";
}

// Configures the shared service's operators as a start with this operators file would: the
// fixture's own operator stays in the list (the tests share one database). Returns what was logged.
std::string configureOperators(std::vector<OperatorAccount> operators)
{
    const TestUser &fixtureOperator = backend().operatorUser();
    operators.insert(operators.begin(), {fixtureOperator.email, fixtureOperator.password});
    std::ostringstream log;
    backend().gateway().configureOperators(operators, log);
    return log.str();
}

// Takes the test's operators out again, whatever the test did.
struct RestoreOperators
{
    ~RestoreOperators() { configureOperators({}); }
};

int lineCount(const std::string &text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

bool isAdmin(const TestUser &user)
{
    const HttpResult answer = rpc(user, "is_admin");
    return answer.status == 200 && answer.body == "true";
}

HttpResult refresh(const std::string &refreshToken)
{
    return backend().request(
        "POST", "/auth/v1/token?grant_type=refresh_token", json {{"refresh_token", refreshToken}}.dump());
}

HttpResult signUp(const std::string &email, const std::string &password)
{
    return backend().request("POST", "/auth/v1/signup",
        json {{"email", email}, {"password", password}, {"data", {{"lab_name", "Squatter"}}}}.dump());
}

// public.is_admin() for an access token's claims straight in SQL, as a REST layer that does not
// look at sessions (the hosted one) would run it.
bool isAdminInSql(const TestUser &user)
{
    const std::string token = user.accessToken;
    const std::size_t first = token.find('.');
    const std::string claims
        = base64UrlDecode(token.substr(first + 1, token.find('.', first + 1) - first - 1)).value_or("{}");
    PgConnection conn(backend().adminConnInfo());
    PgTransaction transaction(conn);
    conn.exec("select set_config('role', 'authenticated', true), set_config('request.jwt.claims', $1, true)", {claims});
    return conn.exec("select public.is_admin()").boolean(0, 0);
}

long long sessionsOf(const std::string &userId)
{
    return std::stoll(
        backend()
            .adminQuery("select count(*) as n from auth.sessions where user_id = $1::uuid", {userId})[0]["n"]
            .get<std::string>());
}

bool listedAsOperator(const std::string &userId)
{
    return !backend().adminQuery("select 1 from private.operators where user_id = $1::uuid", {userId}).empty();
}

TEST(Operators, AnAddressSomeoneSignedUpWithFirstIsNotPromoted)
{
    const RestoreOperators restore;
    // Someone signs up with the address that later goes into the operators file, and keeps two sessions.
    const TestUser squatter = backend().createUser("Squatter Lab");
    const TestUser secondSession = backend().signIn(squatter.email, squatter.password);

    const std::string log = configureOperators({{squatter.email, "File-Password-1"}});
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_NE(log.find(squatter.email + " is NOT made an operator"), std::string::npos) << log;
    EXPECT_NE(log.find("only accounts the operators file creates are operators"), std::string::npos) << log;

    EXPECT_FALSE(listedAsOperator(squatter.id));
    for (const TestUser *session : {&squatter, &secondSession}) {
        EXPECT_FALSE(isAdmin(*session));
        EXPECT_FALSE(isAdminInSql(*session));
        const HttpResult list = rpc(*session, "admin_list_labs");
        EXPECT_EQ(list.status, 403) << list.body;
    }
    // The account is left as it is: its own password, its sessions, its own lab.
    EXPECT_THROW(backend().signIn(squatter.email, "File-Password-1"), std::runtime_error);
    EXPECT_NO_THROW(backend().signIn(squatter.email, squatter.password));
    EXPECT_EQ(restGet(squatter, "labs?select=lab_name").json(), json::parse(R"([{"lab_name":"Squatter Lab"}])"));
    EXPECT_EQ(refresh(secondSession.refreshToken).status, 200);

    // Every later start says so again, and the other operators are untouched.
    EXPECT_EQ(lineCount(configureOperators({{squatter.email, "File-Password-1"}})), 1);
    EXPECT_FALSE(isAdmin(squatter));
    EXPECT_TRUE(isAdmin(backend().operatorUser()));
}

TEST(Operators, AnAccountSignedUpAfterTheFilesAccountWasDeletedIsNotPromoted)
{
    const RestoreOperators restore;
    const std::string email = uniqueEmail("deleted");
    EXPECT_EQ(configureOperators({{email, "File-Password-1"}}), "");
    const TestUser original = backend().signIn(email, "File-Password-1");
    EXPECT_TRUE(isAdmin(original));

    backend().adminQuery("delete from auth.users where email = $1", {email});
    const HttpResult signedUp = signUp(email, "Squatter-Password");
    ASSERT_EQ(signedUp.status, 200) << signedUp.body;
    TestUser squatter;
    squatter.id = signedUp.json()["user"]["id"];
    squatter.accessToken = signedUp.json()["access_token"];

    const std::string log = configureOperators({{email, "File-Password-1"}});
    EXPECT_NE(log.find(email + " is NOT made an operator"), std::string::npos) << log;
    EXPECT_FALSE(isAdmin(squatter));
    EXPECT_FALSE(listedAsOperator(squatter.id));
}

TEST(Operators, APasswordChangedInTheFileEndsEverySessionOfTheOperator)
{
    const RestoreOperators restore;
    const std::string email = uniqueEmail("reset");
    EXPECT_EQ(configureOperators({{email, "First-Password-1"}}), "");
    const TestUser first = backend().signIn(email, "First-Password-1");
    const TestUser second = backend().signIn(email, "First-Password-1");
    EXPECT_TRUE(isAdmin(first));
    EXPECT_TRUE(isAdmin(second));

    // A start with the same password keeps the sessions.
    EXPECT_EQ(configureOperators({{email, "First-Password-1"}}), "");
    EXPECT_TRUE(isAdmin(first));
    EXPECT_EQ(sessionsOf(first.id), 2);

    // A mailed recovery link from before the change must not outlive it either.
    ASSERT_EQ(backend().request("POST", "/auth/v1/recover", json {{"email", email}}.dump()).status, 200);
    const auto mail = backend().sentMail(email);
    ASSERT_FALSE(mail.empty());

    const std::string log = configureOperators({{email, "Second-Password-2"}});
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_NE(log.find("the password of " + email + " changed"), std::string::npos) << log;

    EXPECT_EQ(sessionsOf(first.id), 0);
    EXPECT_EQ(std::stoll(backend()
                             .adminQuery("select count(*) as n from auth.refresh_tokens where user_id = $1::uuid",
                                 {first.id})[0]["n"]
                             .get<std::string>()),
        0);
    for (const TestUser *session : {&first, &second}) {
        // Refresh tokens are gone.
        const HttpResult refreshed = refresh(session->refreshToken);
        EXPECT_EQ(refreshed.status, 400) << refreshed.body;
        EXPECT_EQ(refreshed.json()["error_code"], "refresh_token_not_found");
        // The access tokens, not yet expired, are refused by every service.
        const HttpResult rest = restGet(*session, "labs?select=lab_name");
        EXPECT_EQ(rest.status, 401) << rest.body;
        EXPECT_EQ(rest.json()["code"], "PGRST301");
        EXPECT_EQ(rpc(*session, "admin_list_labs").status, 401);
        EXPECT_EQ(backend().request("GET", "/auth/v1/user", {}, session->accessToken).status, 403);
        EXPECT_EQ(backend()
                      .request("POST", "/functions/v1/send-sms", json {{"to", "+1555"}, {"message", "x"}}.dump(),
                          session->accessToken)
                      .status,
            401);
        const HttpResult storage = backend().request("GET",
            "/storage/v1/object/authenticated/lab-branding/" + session->id + "/logo.png", {}, session->accessToken);
        EXPECT_EQ(storage.status, 400) << storage.body;
        EXPECT_EQ(storage.json()["code"], "InvalidJWT") << storage.body;
        // And where a REST layer lets the token through, the database no longer takes it for an operator.
        EXPECT_FALSE(isAdminInSql(*session));
    }
    const HttpResult verify = backend().request(
        "POST", "/auth/v1/verify", json {{"type", "recovery"}, {"token_hash", mail.back().token}}.dump());
    EXPECT_EQ(verify.status, 403) << verify.body;

    EXPECT_THROW(backend().signIn(email, "First-Password-1"), std::runtime_error);
    const TestUser fresh = backend().signIn(email, "Second-Password-2");
    EXPECT_TRUE(isAdmin(fresh));
    EXPECT_TRUE(isAdminInSql(fresh));
    EXPECT_EQ(rpc(fresh, "admin_list_labs").status, 200);
}

TEST(Operators, OneTakenOutOfTheFileAndPutBackIsAnOperatorAgain)
{
    const RestoreOperators restore;
    const std::string email = uniqueEmail("back");
    configureOperators({{email, "File-Password-1"}});
    const TestUser op = backend().signIn(email, "File-Password-1");
    EXPECT_TRUE(isAdmin(op));
    configureOperators({});
    EXPECT_FALSE(isAdmin(op));
    EXPECT_EQ(rpc(op, "admin_list_labs").status, 403);
    EXPECT_EQ(configureOperators({{email, "File-Password-1"}}), "");
    EXPECT_TRUE(isAdmin(op));
}

TEST(Operators, AnInstallationFromBeforeKeepsItsOperatorsButEndsTheirSessions)
{
    // Before, any account with the file's address became an operator, so a listed operator's
    // sessions may belong to whoever signed the address up.
    const TestUser legacy = backend().createUser("Legacy Operator");
    const TestUser &fixtureOperator = backend().operatorUser();
    const auto restoreFixtureOperator = [&] {
        backend().adminQuery("insert into private.operator_accounts (user_id) values ($1::uuid) on conflict do nothing",
            {fixtureOperator.id});
        backend().adminQuery(
            "insert into private.operators (user_id) values ($1::uuid) on conflict do nothing", {fixtureOperator.id});
    };
    struct Restore
    {
        std::function<void()> run;
        ~Restore() { run(); }
    } restore {[&] {
        restoreFixtureOperator();
        configureOperators({});
    }};
    // The state an older installation left: no record of which accounts the file created, and the
    // legacy operator listed (the fixture's operator is left out so its sessions stay).
    backend().adminQuery("delete from private.operators where user_id = $1::uuid", {fixtureOperator.id});
    backend().adminQuery("drop table private.operator_accounts");
    backend().adminQuery("insert into private.operators (user_id) values ($1::uuid)", {legacy.id});
    backend().adminQuery("delete from private.schema_files where name like '%900_gateway_grants.sql'");
    {
        PgConnection admin(backend().adminConnInfo());
        SchemaInstaller::install(admin);
    }
    restoreFixtureOperator();

    EXPECT_EQ(sessionsOf(legacy.id), 0);
    EXPECT_EQ(restGet(legacy, "labs?select=lab_name").status, 401);
    EXPECT_EQ(refresh(legacy.refreshToken).status, 400);
    EXPECT_FALSE(
        backend().adminQuery("select 1 from private.operator_accounts where user_id = $1::uuid", {legacy.id}).empty());
    // Signing in again (with the file's password, which every start set) makes an operator session.
    EXPECT_TRUE(isAdmin(backend().signIn(legacy.email, legacy.password)));
    EXPECT_TRUE(isAdmin(fixtureOperator));
}

} // namespace
} // namespace operators_test
} // namespace quorvel::backend::tests

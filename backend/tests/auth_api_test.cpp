// /auth/v1 as the app uses it: sign-up with the lab's details, password and refresh grants, the
// current user, logout, recovery; and the refusals the app's messages are matched against.

#include "test_support.h"

#include "crypto.h"
#include "gateway.h"

namespace quorvel::backend::tests {
namespace auth_api_test {
namespace {

// Sends `body` serialized to JSON as a POST with no bearer token (std::nullopt), so each call made
// through it comes from an anonymous client carrying only what `headers` add.
HttpResult post(const std::string &path, const json &body, const HttpHeaders &headers = {})
{
    return backend().request("POST", path, body.dump(), std::nullopt, headers);
}

// Builds an address no earlier run used: the first 8 characters of a fresh UUID between the prefix
// and a mixed-case domain, so repeated runs against one database do not meet
// "user_already_exists"; the capital letters let tests check that addresses are stored lowercased.
std::string uniqueEmail(const std::string &prefix)
{
    return prefix + "-" + newUuid().substr(0, 8) + "@Quorvel.Test";
}

TEST(AuthApi, SignUpReturnsASessionAndCreatesTheLabFromTheMetadata)
{
    const std::string email = uniqueEmail("signup");
    // The lab's details travel under "data"; the gateway keeps them as user_metadata and also
    // creates the lab row from them, so both are checked below.
    const HttpResult answer = post("/auth/v1/signup",
        {{"email", email}, {"password", "secret-123"},
            {"data", {{"lab_name", " City Lab "}, {"owner_name", "Asha"}, {"mobile_number", "+911234567"}}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json session = answer.json();
    EXPECT_EQ(session["token_type"], "bearer");
    EXPECT_EQ(session["expires_in"], 3600);
    EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());
    const json user = session["user"];
    // The address comes back lowercased, while the metadata keeps the lab name exactly as sent,
    // blanks included.
    EXPECT_EQ(user["email"], lowerCopy(email));
    EXPECT_EQ(user["user_metadata"]["lab_name"], " City Lab ");
    EXPECT_EQ(user["aud"], "authenticated");

    // A TestUser with only its id and access token set is enough for restGet to read as the newly
    // signed-up account.
    TestUser who;
    who.id = user["id"];
    who.accessToken = session["access_token"];
    const HttpResult lab = restGet(who, "labs?select=owner_id,lab_name,owner_name,email,mobile_number,sms_enabled");
    // In the labs row the name is trimmed, unlike the metadata, and sms_enabled is true though the
    // sign-up never sent it.
    EXPECT_EQ(lab.json(),
        json::parse(R"([{"owner_id":")" + who.id + R"(","lab_name":"City Lab","owner_name":"Asha","email":")"
            + lowerCopy(email) + R"(","mobile_number":"+911234567","sms_enabled":true}])"));
}

TEST(AuthApi, RefusalsCarryTheMessagesTheAppLooksFor)
{
    const TestUser user = backend().createUser();
    struct Case
    {
        std::string name;
        std::string path;
        json body;
        int status;
        std::string errorCode;
        std::string message;
    };
    // Each case gives the route, the body, and the status, error_code and msg expected; the app
    // matches these exact texts, so changing any wording here or in the gateway breaks it.
    const std::vector<Case> cases = {
        {"wrong password", "/auth/v1/token?grant_type=password", {{"email", user.email}, {"password", "not-it"}}, 400,
            "invalid_credentials", "Invalid login credentials"},
        {"unknown user", "/auth/v1/token?grant_type=password", {{"email", "nobody@quorvel.test"}, {"password", "x"}},
            400, "invalid_credentials", "Invalid login credentials"},
        {"password with blanks is not trimmed", "/auth/v1/token?grant_type=password",
            {{"email", user.email}, {"password", " " + user.password}}, 400, "invalid_credentials",
            "Invalid login credentials"},
        {"existing account", "/auth/v1/signup", {{"email", user.email}, {"password", "another-1"}}, 422,
            "user_already_exists", "User already registered"},
        {"short password", "/auth/v1/signup", {{"email", uniqueEmail("short")}, {"password", "12345"}}, 422,
            "weak_password", "Password should be at least 6 characters."},
        {"invalid e-mail", "/auth/v1/signup", {{"email", "not an email"}, {"password", "secret-123"}}, 400,
            "email_address_invalid", "Unable to validate email address: invalid format"},
        {"unknown refresh token", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", "made-up"}}, 400,
            "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"},
        {"unknown grant", "/auth/v1/token?grant_type=magic", json::object(), 400, "validation_failed",
            "unsupported_grant_type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer = post(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const json body = answer.json();
        // The default error shape repeats the HTTP status as a number in "code", beside the string
        // "error_code" and the text "msg".
        EXPECT_EQ(body["code"], c.status);
        EXPECT_EQ(body["error_code"], c.errorCode);
        EXPECT_EQ(body["msg"], c.message);
    }
    // Clients on the 2024-01-01 API version get {code, message}.
    const HttpResult versioned = post("/auth/v1/token?grant_type=password", {{"email", user.email}, {"password", "no"}},
        {{"X-Supabase-Api-Version", "2024-01-01"}});
    // Under the version header the whole body is compared, so that shape has only "code" (now the
    // error string) and "message", with no other field.
    EXPECT_EQ(versioned.json(), json::parse(R"({"code":"invalid_credentials","message":"Invalid login credentials"})"));
    // The password is checked exactly; the e-mail's letter case is not.
    std::string upper = user.email;
    // Every character, domain included, is uppercased and the sign-in still succeeds; the cast to
    // unsigned char keeps std::toupper defined for any byte.
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(post("/auth/v1/token?grant_type=password", {{"email", upper}, {"password", user.password}}).status, 200);
}

TEST(AuthApi, RefreshRotatesTheTokenAndLogoutEndsIt)
{
    const TestUser user = backend().createUser();
    const HttpResult refreshed
        = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", user.refreshToken}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const json session = refreshed.json();
    // Refreshing rotates the token: the one returned differs from the one sent, and the new access
    // token reads data at once.
    EXPECT_NE(session["refresh_token"], user.refreshToken);
    EXPECT_EQ(session["user"]["id"], user.id);
    const std::string accessToken = session["access_token"];
    EXPECT_EQ(restGet(TestUser {user.id, "", "", accessToken, ""}, "labs?select=lab_name").status, 200);

    // Within a few seconds the old token may be retried (the answer got lost) and the session goes on.
    const HttpResult retried = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", user.refreshToken}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    // The retry inside the window yields yet another refresh token; logout must end that one as
    // well, which the loop below checks.
    const std::string latest = retried.json()["refresh_token"];

    const HttpResult me = backend().request("GET", "/auth/v1/user", {}, accessToken);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json()["email"], user.email);

    // Logout is made with the access token, not a refresh token, and answers 204.
    EXPECT_EQ(backend().request("POST", "/auth/v1/logout", {}, accessToken).status, 204);
    // The original, the first rotation and the retried one are all refused as not found once the
    // session has been logged out.
    for (const std::string &token : {latest, session["refresh_token"].get<std::string>(), user.refreshToken}) {
        const HttpResult after = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", token}});
        EXPECT_EQ(after.status, 400);
        EXPECT_EQ(after.json()["error_code"], "refresh_token_not_found");
    }
    const HttpResult meAfter = backend().request("GET", "/auth/v1/user", {}, accessToken);
    // The access token has not expired, yet /auth/v1/user answers 403 session_not_found, so this
    // route checks the session itself; REST does not, as the end of the next-but-one test shows.
    EXPECT_EQ(meAfter.status, 403);
    EXPECT_EQ(meAfter.json()["error_code"], "session_not_found");
}

TEST(AuthApi, ARefreshTokenReusedLongAfterRotationEndsTheSession)
{
    const TestUser user = backend().createUser();
    const json next = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", user.refreshToken}}).json();
    // Age the rotation past the retry window.
    backend().adminQuery(
        "update auth.refresh_tokens set updated_at = now() - interval '1 minute' where user_id = $1", {user.id});
    // Reused after the window, the old token is answered refresh_token_already_used rather than
    // refresh_token_not_found.
    const HttpResult reused = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", user.refreshToken}});
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.json()["error_code"], "refresh_token_already_used");
    // A reuse past the window ends the whole session, so the token handed out by the first
    // rotation fails as well.
    EXPECT_EQ(reused.json()["msg"], "Invalid Refresh Token: Already Used");
    // The stolen-and-replayed case: the legitimate holder's token is gone too.
    EXPECT_EQ(post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", next["refresh_token"]}}).status, 400);
}

TEST(AuthApi, ExpiredForgedAndMissingTokens)
{
    const TestUser user = backend().createUser();
    // A lifetime of -10 seconds gives a token that has already expired; REST answers in its own
    // error shape (PGRST303) while the auth route answers 403 bad_jwt.
    const std::string expired = backend().accessTokenFor(user, -10);
    const HttpResult rest = backend().request("GET", "/rest/v1/labs?select=lab_name", {}, expired);
    EXPECT_EQ(rest.status, 401);
    EXPECT_EQ(rest.json(), json::parse(R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})"));
    // A write larger than a stranger may send is refused for its token, not its size: the client
    // refreshes its session and sends it again.
    const std::string page = json::array({{{"full_name", std::string(100000, 'x')}}}).dump();
    // The body is about 100 KB of one patient's name; the expected 401 shows the token is judged
    // before the size bound for an unknown client is applied.
    const HttpResult largeWrite = backend().request("POST", "/rest/v1/patients", page, expired);
    EXPECT_EQ(largeWrite.status, 401) << largeWrite.body.substr(0, 200);
    EXPECT_EQ(largeWrite.json().value("message", ""), "JWT expired");
    const HttpResult me = backend().request("GET", "/auth/v1/user", {}, expired);
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(me.json()["error_code"], "bad_jwt");

    // A forged token gets PGRST301 on REST rather than PGRST303, so a client can tell an expired
    // session from a bad one.
    const std::string forged = backend().forgedAccessTokenFor(user);
    const HttpResult forgedRest = backend().request("GET", "/rest/v1/labs?select=lab_name", {}, forged);
    EXPECT_EQ(forgedRest.status, 401);
    EXPECT_EQ(forgedRest.json()["code"], "PGRST301");
    EXPECT_EQ(backend().request("GET", "/auth/v1/user", {}, forged).status, 403);

    // With no bearer at all the answer is 401 no_authorization, not the 403 that a bad token gets.
    const HttpResult noToken = backend().request("GET", "/auth/v1/user");
    EXPECT_EQ(noToken.status, 401);
    EXPECT_EQ(noToken.json()["error_code"], "no_authorization");

    // A still-valid token keeps working for data until it expires, as on the hosted REST layer.
    EXPECT_EQ(
        backend().request("GET", "/rest/v1/labs?select=lab_name", {}, backend().accessTokenFor(user, 60)).status, 200);
}

TEST(AuthApi, TheApiKeyIsRequiredOnEveryRequest)
{
    const TestUser user = backend().createUser();
    // An empty apikey header counts as no key; a wrong key gets a different message, "Invalid API
    // key".
    const HttpResult missing = backend().request("GET", "/rest/v1/labs", {}, user.accessToken, {{"apikey", ""}});
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.json()["message"], "No API key found in request");
    const HttpResult wrong = backend().request("POST", "/auth/v1/token?grant_type=password",
        json {{"email", user.email}, {"password", user.password}}.dump(), std::nullopt,
        {{"apikey", "sb_publishable_wrong"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json()["message"], "Invalid API key");
    // The key may also travel as a query parameter.
    EXPECT_EQ(backend()
                  .request("GET", "/rest/v1/labs?select=lab_name&apikey=" + enc(backend().publishableKey()), {},
                      user.accessToken, {{"apikey", ""}})
                  .status,
        200);
}

TEST(AuthApi, RecoveryMailsALinkThatSignsInAndLetsThePasswordChange)
{
    const TestUser user = backend().createUser();
    // The answer is "{}" whether or not the address has an account, so recovery does not reveal
    // which addresses exist; only the real one gets a mail.
    EXPECT_EQ(post("/auth/v1/recover", {{"email", user.email}}).body, "{}");
    // An unknown address gets the same answer, and no mail.
    EXPECT_EQ(post("/auth/v1/recover", {{"email", "ghost@quorvel.test"}}).body, "{}");
    EXPECT_TRUE(backend().sentMail("ghost@quorvel.test").empty());
    const auto mail = backend().sentMail(user.email);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].templateName, "recovery");

    // The mailed token is exchanged for a session through verify with token_hash; a second use of
    // it is refused with 403, so each link signs in once.
    const HttpResult verified = post("/auth/v1/verify", {{"type", "recovery"}, {"token_hash", mail[0].token}});
    ASSERT_EQ(verified.status, 200) << verified.body;
    const std::string access = verified.json()["access_token"];
    EXPECT_EQ(post("/auth/v1/verify", {{"type", "recovery"}, {"token_hash", mail[0].token}}).status, 403);

    // The recovery session's access token alone is enough to set a new password, after which the
    // old password fails with 400.
    const HttpResult changed
        = backend().request("PUT", "/auth/v1/user", json {{"password", "brand-new-1"}}.dump(), access);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(
        post("/auth/v1/token?grant_type=password", {{"email", user.email}, {"password", user.password}}).status, 400);
    EXPECT_EQ(
        post("/auth/v1/token?grant_type=password", {{"email", user.email}, {"password", "brand-new-1"}}).status, 200);
}

TEST(AuthApi, PkceRecoveryHandsOutACodeOnlyTheVerifierCanUse)
{
    const TestUser user = backend().createUser();
    // The verifier stays with the client; only its SHA-256, base64url-encoded, goes with the
    // recovery request as the s256 challenge.
    const std::string verifier = randomToken(32);
    const std::string challenge = base64UrlEncode(sha256Raw(verifier));
    post("/auth/v1/recover", {{"email", user.email}, {"code_challenge", challenge}, {"code_challenge_method", "s256"}});
    const auto mail = backend().sentMail(user.email);
    ASSERT_EQ(mail.size(), 1u);
    // The link is opened as a browser would, with no apikey, and answers 303; everything after
    // "code=" in Location is taken as the code, so this relies on code being the last parameter.
    const HttpResult opened = backend().request(
        "GET", "/auth/v1/verify?token=" + mail[0].token + "&type=recovery", {}, std::nullopt, {{"apikey", ""}});
    ASSERT_EQ(opened.status, 303);
    const std::string location = opened.header("Location");
    const std::size_t code = location.find("code=");
    ASSERT_NE(code, std::string::npos) << location;
    const std::string authCode = location.substr(code + 5);
    // The code is refused (403) with a wrong verifier, works once with the right one, and after
    // that is 404.
    EXPECT_EQ(
        post("/auth/v1/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", "wrong"}}).status, 403);
    const HttpResult exchanged
        = post("/auth/v1/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", verifier}});
    ASSERT_EQ(exchanged.status, 200) << exchanged.body;
    EXPECT_EQ(exchanged.json()["user"]["id"], user.id);
    // A code is good for one session.
    EXPECT_EQ(
        post("/auth/v1/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", verifier}}).status, 404);
}

TEST(AuthApi, WithConfirmationOnSignUpWaitsForTheMailedLink)
{
    // A gateway of its own requires confirmation, so the shared gateway keeps the settings other
    // tests expect; every call here goes to it through requestTo.
    const auto gateway = backend().startGateway([](GatewayConfig &config) { config.requireEmailConfirmation = true; });
    const auto call = [&](const std::string &path, const json &body) {
        return backend().requestTo(*gateway, "POST", path, body.dump());
    };
    const std::string email = lowerCopy(uniqueEmail("confirm"));
    const HttpResult signup = call(
        "/auth/v1/signup", {{"email", email}, {"password", "secret-123"}, {"data", {{"lab_name", "Pending Lab"}}}});
    ASSERT_EQ(signup.status, 200) << signup.body;
    const json user = signup.json();
    // With confirmation required, sign-up answers with the user itself and no session: id and
    // email_confirmed_at sit at the top level, not under "user".
    EXPECT_FALSE(user.contains("access_token"));
    EXPECT_TRUE(user["email_confirmed_at"].is_null());

    const HttpResult early = call("/auth/v1/token?grant_type=password", {{"email", email}, {"password", "secret-123"}});
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(early.json()["msg"], "Email not confirmed");

    // Signing up again does not reveal that the address is taken.
    const HttpResult again = call("/auth/v1/signup", {{"email", email}, {"password", "other-123"}});
    EXPECT_EQ(again.status, 200);
    // Signing up again with the taken address still answers 200, with an id other than the real
    // account's.
    EXPECT_NE(again.json()["id"], user["id"]);

    const auto mail = backend().sentMail(email);
    ASSERT_FALSE(mail.empty());
    // The last mail sent to the address is used, since the repeated sign-up may have added one
    // after the first.
    const HttpResult verified = call("/auth/v1/verify", {{"type", "signup"}, {"token_hash", mail.back().token}});
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(verified.json()["user"]["id"], user["id"]);
    EXPECT_EQ(call("/auth/v1/token?grant_type=password", {{"email", email}, {"password", "secret-123"}}).status, 200);
}

// What a lab says about itself at sign-up is a few fields; megabytes of it are refused, not stored
// in every access token the account is given.
TEST(AuthApi, UserMetadataIsBoundedToAFewKilobytes)
{
    const TestUser user = backend().createUser();
    // Metadata is a lab name plus `bytes` of notes; 4000, 9000 and a megabyte fall around the
    // bound that the query at the end places at 8192 bytes of stored text.
    const auto withNotes = [](std::size_t bytes) {
        return json {{"lab_name", "Big Lab"}, {"notes", std::string(bytes, 'n')}};
    };
    struct Case
    {
        const char *name;
        std::string method;
        std::string path;
        json body;
        int status;
    };
    const std::vector<Case> cases {
        {"sign-up with 4 KB", "POST", "/auth/v1/signup",
            {{"email", uniqueEmail("meta")}, {"password", "secret-123"}, {"data", withNotes(4000)}}, 200},
        {"sign-up with 9 KB", "POST", "/auth/v1/signup",
            {{"email", uniqueEmail("meta")}, {"password", "secret-123"}, {"data", withNotes(9000)}}, 422},
        // A sign-up proves nothing yet: a body that large is refused before it is read.
        {"sign-up with a megabyte", "POST", "/auth/v1/signup",
            {{"email", uniqueEmail("meta")}, {"password", "secret-123"}, {"data", withNotes(1u << 20)}}, 413},
        {"an update to 9 KB", "PUT", "/auth/v1/user", {{"data", withNotes(9000)}}, 422},
        {"an update to a megabyte", "PUT", "/auth/v1/user", {{"data", withNotes(1u << 20)}}, 422},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only updates carry the user's token; sign-ups are anonymous, which is why a megabyte
        // sign-up meets the body limit (413) while a megabyte update reaches the metadata check
        // (422).
        const HttpResult answer = backend().request(
            c.method, c.path, c.body.dump(), c.method == "PUT" ? std::optional(user.accessToken) : std::nullopt);
        EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 300);
        // The error_code is checked only once the status has matched, so a wrong status fails once
        // instead of also failing on a body of another shape.
        if (c.status == 413 && answer.status == c.status) {
            EXPECT_EQ(answer.json()["error_code"], "request_entity_too_large");
        }
        if (c.status == 422 && answer.status == c.status) {
            EXPECT_EQ(answer.json()["error_code"], "validation_failed");
            EXPECT_NE(answer.json()["msg"].get<std::string>().find("metadata"), std::string::npos);
        }
    }
    // Whatever the cases above did, no stored metadata is longer than 8192 bytes as text.
    EXPECT_EQ(backend().adminQuery("select count(*) as n from auth.users where octet_length(raw_user_meta_data::text) "
                                   "> 8192")[0]["n"],
        "0");
}

// Guessing passwords is slowed down the way hosted services do it: after a few failures an
// account from one address, and after many an address, is answered 429 with the seconds to wait,
// even for the right password, and the app reads the answer as a rate limit.
TEST(AuthApi, RepeatedWrongPasswordsAreAnswered429PerAccountAndPerAddress)
{
    // Sends a password sign-in to the shared gateway, or to `gateway` when one is given, so the
    // same helper serves the default limits and the strict ones.
    const auto signIn = [](const std::string &email, const std::string &password, const Gateway *gateway = nullptr) {
        const std::string body = json {{"email", email}, {"password", password}}.dump();
        return gateway ? backend().requestTo(*gateway, "POST", "/auth/v1/token?grant_type=password", body)
                       : backend().request("POST", "/auth/v1/token?grant_type=password", body);
    };
    // Checks the 429 body and a Retry-After between 1 and 900 seconds; returning early avoids
    // reading fields of a body that is not the rate-limit answer.
    const auto expectTooMany = [](const HttpResult &answer) {
        EXPECT_EQ(answer.status, 429) << answer.body;
        if (answer.status != 429)
            return;
        EXPECT_EQ(answer.json()["error_code"], "over_request_rate_limit");
        EXPECT_EQ(answer.json()["msg"], "Request rate limit reached");
        // A missing header is read as "0", so std::stoi does not throw and EXPECT_GE reports the
        // absence instead.
        const int retryAfter = std::stoi(answer.header("retry-after").empty() ? "0" : answer.header("retry-after"));
        EXPECT_GE(retryAfter, 1);
        EXPECT_LE(retryAfter, 900);
    };

    const TestUser guessed = backend().createUser();
    const TestUser neighbour = backend().createUser();
    // Ten wrong guesses get the ordinary 400; the eleventh, and then even the right password, get
    // 429.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(signIn(guessed.email, "guess-" + std::to_string(i)).status, 400) << "guess " << i;
    expectTooMany(signIn(guessed.email, "guess-10"));
    expectTooMany(signIn(guessed.email, guessed.password));
    // Another account from the same address is not held up by one account's guesses.
    EXPECT_EQ(signIn(neighbour.email, neighbour.password).status, 200);

    // Per address: a gateway allowing three failures from one address, across accounts.
    backend().adminQuery("delete from auth.sign_in_guards where key like 'address:%'");
    // The strict gateway allows three failures per address; each of them uses a fresh unknown
    // address, so only the per-address count can be what runs out.
    const auto strict = backend().startGateway([](GatewayConfig &config) { config.signInFailuresPerAddress = 3; });
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(signIn(uniqueEmail("nobody"), "guess", strict.get()).status, 400);
    // The neighbour's right password is refused because the address, not the account, has used up
    // its failures.
    expectTooMany(signIn(neighbour.email, neighbour.password, strict.get()));
    // Deleting the address rows of auth.sign_in_guards clears that count, as it did before the
    // strict part for rows left by the first part, and the next sign-in succeeds.
    backend().adminQuery("delete from auth.sign_in_guards where key like 'address:%'");
    EXPECT_EQ(signIn(neighbour.email, neighbour.password, strict.get()).status, 200);
}

} // namespace
} // namespace auth_api_test
} // namespace quorvel::backend::tests

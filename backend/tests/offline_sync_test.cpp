// /functions/v1/offline-sync: enrolment with the lab's sign-in, pushes and the directive under the
// device's token, the answers for every failure kind, and the snapshots behind offline QR codes.

#include "test_support.h"

#include "crypto.h"

namespace quorvel::backend::tests {
namespace offline_sync_test {
namespace {

// Every call in this file goes to this one function endpoint, and the body's "action" field picks
// enrol, push or directive.
const char *const kFunction = "/functions/v1/offline-sync";

// The body is sent as a JSON string and the bearer is passed through unchanged; the device token
// travels in its own header.
HttpResult call(const json &body, const std::optional<std::string> &bearer = std::nullopt,
    const std::optional<std::string> &deviceToken = std::nullopt)
{
    HttpHeaders headers;
    // The header is added only when a token is given, so a call with an empty optional sends no
    // x-device-token at all, which is the first of the bad tokens tried later.
    if (deviceToken)
        headers.emplace_back("x-device-token", *deviceToken);
    return backend().request("POST", kFunction, body.dump(), bearer, headers);
}

// When no bearer is given, value_or falls back to the user's own access token. An empty optional
// therefore cannot mean "no bearer" here, which is why the sign-in cases use an empty string as
// that marker.
HttpResult enroll(const TestUser &user, const std::string &fp = "pc-1", const std::optional<std::string> &bearer = {})
{
    return call({{"action", "enroll"}, {"accountId", user.id}, {"fp", fp}}, bearer.value_or(user.accessToken));
}

// This returns the syncToken of a successful enrolment, and every push and directive call in these
// tests is made under such a token.
std::string enrolledToken(const TestUser &user, const std::string &fp = "pc-1")
{
    const HttpResult answer = enroll(user, fp);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json()["syncToken"].get<std::string>();
}

// Each call draws a fresh itemId from newUuid, so two items built with the same arguments still
// count as different items. Duplicate detection is tested only by re-sending the very same array.
// The seq value is fixed for every item.
json item(const std::string &channel, const std::string &entityType, const std::string &entityId, const std::string &op,
    const json &payload = json::object(), const std::string &clientTs = "2025-01-05T15:07:00.000Z")
{
    return {{"itemId", newUuid()}, {"channel", channel}, {"entityType", entityType}, {"entityId", entityId}, {"op", op},
        {"seq", 1736089620000000}, {"clientTs", clientTs}, {"payload", payload}};
}

// A push carries no bearer at all: the device token alone identifies the PC, while accountId names
// the lab it speaks for.
HttpResult push(const TestUser &user, const std::string &token, const json &items)
{
    return call(
        {{"action", "push"}, {"accountId", user.id}, {"items", items}, {"meta", json::object()}}, std::nullopt, token);
}

// Snapshots are keyed by the SHA-256 hex of the QR token and never by the token itself, so a
// lookup with the hash in place of the token finds nothing.
std::string tokenHash(const std::string &qrToken)
{
    return sha256Hex(qrToken);
}

class OfflineSync : public ::testing::Test
{
protected:
    // This runs after every test, failed ones included, so responses a test scripted on the
    // backend do not carry into the next test.
    void TearDown() override { backend().clearFunctionResponses(); }
};

TEST_F(OfflineSync, EnrolmentGivesATokenStoredOnlyAsItsHash)
{
    const TestUser user = backend().createUser();
    const std::string token = enrolledToken(user);
    // The token must be 43 characters, and each must be a letter, a digit, '_' or '-'.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(std::all_of(
        token.begin(), token.end(), [](char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '-'; }));
    const json rows
        = backend().adminQuery("select token_hash from private.sync_devices where owner_id = $1", {user.id});
    ASSERT_EQ(rows.size(), 1u);
    // The stored hash must equal sha256Hex of the token handed out, and the next check shows that
    // no row holds the raw token.
    EXPECT_EQ(rows[0]["token_hash"], sha256Hex(token));
    EXPECT_EQ(backend().adminQuery("select 1 from private.sync_devices where token_hash = $1", {token}).size(), 0u);

    // The same PC enrolling again gets a new token; the old one stops working.
    const std::string renewed = enrolledToken(user);
    EXPECT_NE(renewed, token);
    // Re-enrolling replaces the device's hash, so the first token now fails authentication while
    // the renewed one works.
    EXPECT_EQ(call({{"action", "directive"}, {"accountId", user.id}}, std::nullopt, token).status, 401);
    EXPECT_EQ(call({{"action", "directive"}, {"accountId", user.id}}, std::nullopt, renewed).status, 200);
}

TEST_F(OfflineSync, EnrolmentNeedsTheLabsOwnSignIn)
{
    const TestUser lab = backend().createUser();
    const TestUser other = backend().createUser();
    struct Case
    {
        const char *label;
        std::optional<std::string> bearer;
        int status;
    };
    // A bearer that is not a valid, live user session gets 401. A valid session of a different lab
    // gets 403, because it is authenticated but not for this accountId.
    const std::vector<Case> cases {
        {"the publishable key only", backend().publishableKey(), 401},
        {"no bearer at all", std::string(), 401},
        {"a forged token", backend().forgedAccessTokenFor(lab), 401},
        {"an expired token", backend().accessTokenFor(lab, -60), 401},
        {"another lab's user", other.accessToken, 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // For the empty-string marker the request is built by hand with no bearer, since enroll
        // would otherwise fall back to the lab's own token.
        const HttpResult answer = c.bearer && c.bearer->empty()
            ? call({{"action", "enroll"}, {"accountId", lab.id}, {"fp", "pc-1"}})
            : enroll(lab, "pc-1", c.bearer);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Every refusal, whatever its status, reports success false and hands out no syncToken.
        EXPECT_EQ(answer.json()["success"], false);
        EXPECT_FALSE(answer.json().contains("syncToken"));
    }
    // None of the refused attempts may leave a device row behind.
    EXPECT_EQ(backend().adminQuery("select 1 from private.sync_devices where owner_id = $1", {lab.id}).size(), 0u);

    // A signed-out session's token no longer enrols.
    const TestUser leaving = backend().createUser();
    // Any 2xx counts as a successful sign-out, hence the division by 100.
    ASSERT_EQ(backend().request("POST", "/auth/v1/logout", {}, leaving.accessToken).status / 100, 2);
    EXPECT_EQ(enroll(leaving).status, 401);
}

TEST_F(OfflineSync, AnotherPcOfTheLabIsRefusedWith409)
{
    const TestUser user = backend().createUser();
    enrolledToken(user, "pc-1");
    const HttpResult second = enroll(user, "pc-2");
    // Only one PC per lab can be enrolled: a second fingerprint is refused rather than replacing
    // the first, unlike a re-enrolment of the same fingerprint.
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.json()["code"], "ALREADY_ENROLLED");
}

TEST_F(OfflineSync, ItemsAreStoredPerLabOnceByTheirIds)
{
    const TestUser user = backend().createUser();
    const std::string token = enrolledToken(user);
    // This is the raw QR token; the snapshot below is pushed under its hash, and the raw token is
    // used only on the public verification call.
    const std::string qr = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
    json items = json::array();
    // The expected outcomes are: heartbeat, the report snapshot and the audit "event" applied;
    // billing rejected as an unknown channel; and an audit item with op "upsert" rejected as
    // unsupported.
    items.push_back(item("heartbeat", "device", user.id, "upsert", {{"appVersion", "1.1.0"}}));
    items.push_back(item("report_verification", "report_token", tokenHash(qr), "upsert",
        {{"reportId", "r-1"}, {"patientName", "Ana"}, {"testName", "CBC"}}));
    items.push_back(item("audit", "audit_event", "a-1", "event", {{"action", "patient.created"}}));
    items.push_back(item("billing", "invoice", "i-1", "upsert"));
    items.push_back(item("audit", "audit_event", "a-2", "upsert"));
    const HttpResult answer = push(user, token, items);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json results = answer.json()["results"];
    // There is one result per item, in the order sent, each echoing its itemId.
    ASSERT_EQ(results.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected {{"applied", ""}, {"applied", ""}, {"applied", ""},
        {"rejected", "unknown_channel"}, {"rejected", "unsupported_item"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i]["itemId"], items[i]["itemId"]);
        EXPECT_EQ(results[i]["result"], expected[i].first);
        // value with a default makes a missing reason compare as "", so applied items must carry
        // no reason or an empty one.
        EXPECT_EQ(results[i].value("reason", ""), expected[i].second);
    }

    // Sent again (the answer was lost on the way): recognised, not applied twice.
    const json again = push(user, token, items).json()["results"];
    EXPECT_EQ(again[0]["result"], "duplicate");
    EXPECT_EQ(again[2]["result"], "duplicate");
    EXPECT_EQ(again[3]["result"], "rejected");
    EXPECT_EQ(backend().adminQuery("select 1 from private.sync_items where owner_id = $1", {user.id}).size(), 3u);

    // The verification page reads the snapshot by the QR token, without signing in.
    const HttpResult verified = backend().request(
        "POST", "/rest/v1/rpc/verify_offline_report", json {{"p_token", qr}}.dump(), backend().publishableKey());
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(verified.json()["patientName"], "Ana");
    // Passing the stored hash as p_token returns null, so the function hashes whatever it is given
    // before the lookup.
    const HttpResult unknown = backend().request("POST", "/rest/v1/rpc/verify_offline_report",
        json {{"p_token", tokenHash(qr)}}.dump(), backend().publishableKey());
    EXPECT_TRUE(unknown.json().is_null()) << unknown.body;

    // An older snapshot is stale; a withdrawal removes it.
    json older = json::array({item("report_verification", "report_token", tokenHash(qr), "upsert",
        {{"patientName", "Old"}}, "2025-01-01T00:00:00Z")});
    // This snapshot's clientTs is earlier than the stored one's, so it is answered as stale and
    // not applied.
    EXPECT_EQ(push(user, token, older).json()["results"][0]["result"], "stale");
    // A delete with a later clientTs and a null payload withdraws the snapshot, after which
    // verification of the QR token returns null.
    json withdraw = json::array(
        {item("report_verification", "report_token", tokenHash(qr), "delete", nullptr, "2025-01-06T00:00:00Z")});
    EXPECT_EQ(push(user, token, withdraw).json()["results"][0]["result"], "applied");
    EXPECT_TRUE(backend()
                    .request("POST", "/rest/v1/rpc/verify_offline_report", json {{"p_token", qr}}.dump(),
                        backend().publishableKey())
                    .json()
                    .is_null());
}

TEST_F(OfflineSync, OneLabsTokenCannotReachAnotherLab)
{
    const TestUser lab = backend().createUser();
    const TestUser other = backend().createUser();
    const std::string labToken = enrolledToken(lab);
    const std::string otherToken = enrolledToken(other);
    const std::string qr = "ZyXwVuTsRqPoNmLkJiHgFeDcBa987654";
    // The other lab owns this snapshot first; the answer is not checked, since later assertions
    // read the stored name.
    push(other, otherToken,
        json::array(
            {item("report_verification", "report_token", tokenHash(qr), "upsert", {{"patientName", "Theirs"}})}));

    // Speaking for the other lab with this lab's token.
    const HttpResult crossed
        = call({{"action", "push"}, {"accountId", other.id},
                   {"items", json::array({item("audit", "audit_event", "x", "event")})}, {"meta", json::object()}},
            std::nullopt, labToken);
    // A device token is bound to its own lab: naming another accountId is forbidden for both push
    // and directive.
    EXPECT_EQ(crossed.status, 403);
    EXPECT_EQ(call({{"action", "directive"}, {"accountId", other.id}}, std::nullopt, labToken).status, 403);

    // Overwriting or withdrawing the other lab's snapshot under its own account.
    json overwrite = json::array({item("report_verification", "report_token", tokenHash(qr), "upsert",
        {{"patientName", "Mine"}}, "2030-01-01T00:00:00Z")});
    json results = push(lab, labToken, overwrite).json()["results"];
    EXPECT_EQ(results[0]["result"], "rejected");
    EXPECT_EQ(results[0]["reason"], "not_owner");
    json withdraw = json::array(
        {item("report_verification", "report_token", tokenHash(qr), "delete", nullptr, "2030-01-01T00:00:00Z")});
    EXPECT_EQ(push(lab, labToken, withdraw).json()["results"][0]["reason"], "not_owner");
    // The other lab's snapshot still reads "Theirs" after both attempts.
    EXPECT_EQ(backend()
                  .request("POST", "/rest/v1/rpc/verify_offline_report", json {{"p_token", qr}}.dump(),
                      backend().publishableKey())
                  .json()["patientName"],
        "Theirs");

    // Tokens that are not tokens, or nobody's.
    for (const std::optional<std::string> &bad : {std::optional<std::string>(), std::optional<std::string>("short"),
             std::optional<std::string>(std::string(43, 'A'))}) {
        EXPECT_EQ(call({{"action", "directive"}, {"accountId", lab.id}}, std::nullopt, bad).status, 401);
    }
    // The private tables are out of the API's reach.
    EXPECT_GE(backend().request("GET", "/rest/v1/sync_devices?select=*", {}, lab.accessToken).status, 400);
}

TEST_F(OfflineSync, MalformedPushesAreRefusedWholeWith400Or413)
{
    const TestUser user = backend().createUser();
    const std::string token = enrolledToken(user);
    json noItemId = item("audit", "audit_event", "a", "event");
    noItemId.erase("itemId");
    json emptyEntity = item("audit", "audit_event", "", "event");
    json badTime = item("audit", "audit_event", "a", "event", json::object(), "yesterday");
    json impossibleTime = item("audit", "audit_event", "a", "event", json::object(), "2025-02-30T10:00:00Z");
    json listPayload = item("audit", "audit_event", "a", "event", json::array({1}));
    // The payload holds a single string of 41000 characters, which is meant to exceed the server's
    // payload limit.
    json big = item("audit", "audit_event", "a", "event", {{"t", std::string(41000, 'x')}});
    struct Case
    {
        const char *label;
        json items;
        int status;
    };
    // This builds a one-item push whose only varying field is the timestamp.
    const auto at = [](const std::string &clientTs) {
        return json::array({item("audit", "audit_event", "a", "event", json::object(), clientTs)});
    };
    // The first case puts a valid item before an invalid one. The row count checked after the loop
    // shows that the valid item was not stored either, because the whole push is refused.
    const std::vector<Case> cases {
        {"an item without an id", json::array({item("audit", "audit_event", "ok", "event"), noItemId}), 400},
        {"an empty entity id", json::array({emptyEntity}), 400},
        {"a time that is no time", json::array({badTime}), 400},
        {"an impossible date", json::array({impossibleTime}), 400},
        {"a time without its zone", at("2025-01-05T15:07:00"), 400},
        {"a fraction of seven digits", at("2025-01-05T15:07:00.1234567Z"), 400},
        {"a point without a fraction", at("2025-01-05T15:07:00.Z"), 400},
        {"an offset of one hour digit", at("2025-01-05T15:07:00+5:30"), 400},
        {"text after the zone", at("2025-01-05T15:07:00Z "), 400},
        {"a megabyte of fraction", at("2025-01-05T15:07:00." + std::string(1u << 20, '1') + "Z"), 400},
        {"a payload that is a list", json::array({listPayload}), 400},
        {"a payload over the limit", json::array({big}), 400},
        {"items that are no list", json::object(), 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each refusal must give success false and a string message explaining it.
        const HttpResult answer = push(user, token, c.items);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.json()["success"], false);
        EXPECT_TRUE(answer.json()["message"].is_string());
    }
    json many = json::array();
    // 51 items are answered with 413, while the five-item push earlier was accepted.
    for (int i = 0; i < 51; ++i)
        many.push_back(item("audit", "audit_event", "a", "event"));
    EXPECT_EQ(push(user, token, many).status, 413);
    // No refused push, of any kind, may leave an item stored.
    EXPECT_EQ(backend().adminQuery("select 1 from private.sync_items where owner_id = $1", {user.id}).size(), 0u);

    // The forms a time may take.
    for (const char *time : {"2025-01-05T15:07:00Z", "2025-01-05T15:07:00.123456+05:30", "2025-01-05T15:07:00-0530"}) {
        SCOPED_TRACE(time);
        const HttpResult answer = push(user, token, at(time));
        EXPECT_EQ(answer.status, 200) << answer.body;
    }
}

TEST_F(OfflineSync, TheDirectiveComesFromTheLabsRow)
{
    const TestUser user = backend().createUser();
    const std::string token = enrolledToken(user);
    // With nothing set on the labs row, the directive is "offline" and migration is null.
    json answer = call({{"action", "directive"}, {"accountId", user.id}}, std::nullopt, token).json();
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["mode"], "offline");
    EXPECT_TRUE(answer["serverTime"].is_string());
    EXPECT_TRUE(answer["migration"].is_null());

    // This is an admin-side change to the lab's row. The verifiedAt comes back normalised to
    // millisecond precision with a Z suffix.
    backend().adminQuery("update public.labs set offline_directive = 'online', migration_state = 'verified', "
                         "migration_verified_at = '2025-02-01T10:00:00Z' where owner_id = $1",
        {user.id});
    answer = call({{"action", "directive"}, {"accountId", user.id}}, std::nullopt, token).json();
    EXPECT_EQ(answer["mode"], "online");
    EXPECT_EQ(answer["migration"]["state"], "verified");
    EXPECT_EQ(answer["migration"]["verifiedAt"], "2025-02-01T10:00:00.000Z");

    // The lab cannot direct itself.
    const HttpResult patched = backend().request("PATCH", "/rest/v1/labs?owner_id=eq." + user.id,
        json {{"offline_directive", "offline"}}.dump(), user.accessToken);
    EXPECT_GE(patched.status, 400) << patched.body;
}

TEST_F(OfflineSync, TheFaultSwitchAnswersForOneActionAsManyTimesAsAsked)
{
    const TestUser user = backend().createUser();
    const std::string token = enrolledToken(user);
    // Only push is failed, twice. The directive call in between neither fails nor uses up a count,
    // and the third push gets the normal 200.
    backend().addFunctionFault("offline-sync", "push", 503, R"({"success":false,"code":"SERVER_NOT_READY"})", 2);
    const json empty = json::array();
    EXPECT_EQ(push(user, token, empty).status, 503);
    EXPECT_EQ(call({{"action", "directive"}, {"accountId", user.id}}, std::nullopt, token).status, 200);
    EXPECT_EQ(push(user, token, empty).status, 503);
    EXPECT_EQ(push(user, token, empty).status, 200);
}

TEST_F(OfflineSync, APcThatAsksTooOftenIsToldToWait)
{
    const TestUser user = backend().createUser();
    const std::string token = enrolledToken(user);
    // The request window is set to already hold 300 requests, started 30 seconds ago, so the next
    // call is answered 429.
    backend().adminQuery("update private.sync_devices set window_requests = 300, window_started_at = now() - "
                         "interval '30 seconds' where owner_id = $1",
        {user.id});
    const HttpResult answer = call({{"action", "directive"}, {"accountId", user.id}}, std::nullopt, token);
    EXPECT_EQ(answer.status, 429);
    // The body's retryAfter must be between 1 and 31 seconds and must match the Retry-After header
    // exactly.
    const int retryAfter = answer.json()["retryAfter"].get<int>();
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 31);
    EXPECT_EQ(answer.header("retry-after"), std::to_string(retryAfter));

    // Enrolling the same PC again gives a new token, not a fresh budget.
    const std::string renewed = enrolledToken(user);
    EXPECT_EQ(call({{"action", "directive"}, {"accountId", user.id}}, std::nullopt, renewed).status, 429);
}

} // namespace
} // namespace offline_sync_test
} // namespace quorvel::backend::tests

// /functions/v1: send-sms, send-whatsapp-report and send-support-notification with the recording
// provider, without a provider, and failing the ways a deployed function can.

#include "test_support.h"

#include "crypto.h"
#include "gateway.h"

namespace quorvel::backend::tests {
namespace {

HttpResult invoke(const std::optional<std::string> &bearer, const std::string &function, const json &body)
{
    return backend().request("POST", "/functions/v1/" + function, body.dump(), bearer);
}

class FunctionsApi : public ::testing::Test
{
protected:
    void TearDown() override { backend().clearFunctionResponses(); }
};

TEST_F(FunctionsApi, SendSmsRecordsTheMessageAndAnswersWithItsId)
{
    const TestUser user = backend().createUser();
    const HttpResult answer = invoke(user.accessToken, "send-sms", {{"to", "+15550111"}, {"message", "Hello\nReady"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json reply = answer.json();
    EXPECT_EQ(reply["success"], true);
    EXPECT_TRUE(reply["error"].is_null());
    const auto messages = backend().recordedMessages(user.id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].channel, "sms");
    EXPECT_EQ(messages[0].recipient, "+15550111");
    EXPECT_EQ(messages[0].message, "Hello\nReady");
    EXPECT_EQ(reply["providerMessageId"], messages[0].providerMessageId);
}

TEST_F(FunctionsApi, SendWhatsAppReportDeliversTheDecodedDocument)
{
    const TestUser user = backend().createUser();
    const std::string pdf = "%PDF-1.7\n" + std::string("\x00\xff\x10\n", 4) + "%%EOF";
    const HttpResult answer = invoke(user.accessToken, "send-whatsapp-report",
        {{"to", "+15550112"}, {"fileName", "Report_PT-00001.pdf"}, {"caption", nullptr},
            {"documentBase64", base64Encode(pdf)}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["success"], true);
    const auto messages = backend().recordedMessages(user.id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].document, pdf);
    EXPECT_EQ(messages[0].fileName, "Report_PT-00001.pdf");
    EXPECT_FALSE(messages[0].caption.has_value());
}

TEST_F(FunctionsApi, BadBodiesAreRefusedAndNothingIsSent)
{
    const TestUser user = backend().createUser();
    struct Case
    {
        std::string function;
        json body;
    };
    const std::vector<Case> cases = {
        {"send-sms", {{"message", "no recipient"}}},
        {"send-sms", {{"to", "+1"}, {"message", ""}}},
        {"send-sms", {{"to", 15550111}, {"message", "number, not text"}}},
        {"send-sms", {{"to", "+1"}, {"message", std::string(1601, 'x')}}},
        {"send-whatsapp-report", {{"to", "+1"}, {"fileName", "r.pdf"}, {"documentBase64", "not base64!"}}},
        {"send-whatsapp-report",
            {{"to", "+1"}, {"fileName", "r.pdf"}, {"documentBase64", base64Encode("x")}, {"caption", 5}}},
        {"send-support-notification", {{"requestId", "not-a-uuid"}, {"message", "m"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.dump().substr(0, 80));
        const HttpResult answer = invoke(user.accessToken, c.function, c.body);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(answer.json()["success"], false);
        EXPECT_TRUE(answer.json()["error"].is_string());
    }
    const HttpResult malformed = backend().request("POST", "/functions/v1/send-sms", "{\"to\":", user.accessToken);
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(backend().recordedMessages(user.id).empty());
}

TEST_F(FunctionsApi, CallersMustBeSignedIn)
{
    const HttpResult missing = invoke(std::nullopt, "send-sms", {{"to", "+1"}, {"message", "m"}});
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.json(), json::parse(R"({"code":401,"message":"Missing authorization header"})"));
    const HttpResult keyOnly = invoke(backend().publishableKey(), "send-sms", {{"to", "+1"}, {"message", "m"}});
    EXPECT_EQ(keyOnly.status, 401);
    EXPECT_EQ(keyOnly.json()["message"], "Invalid JWT");
    const TestUser user = backend().createUser();
    EXPECT_EQ(invoke(backend().accessTokenFor(user, -5), "send-sms", {{"to", "+1"}, {"message", "m"}}).status, 401);
    EXPECT_EQ(invoke(backend().forgedAccessTokenFor(user), "send-sms", {{"to", "+1"}, {"message", "m"}}).status, 401);
}

TEST_F(FunctionsApi, UnknownFunctionsAndCannedFailures)
{
    const TestUser user = backend().createUser();
    const HttpResult unknown = invoke(user.accessToken, "no-such-function", {{"action", "directive"}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json(), json::parse(R"({"code":"NOT_FOUND","message":"Requested function was not found"})"));

    struct Mode
    {
        int status;
        std::string body;
    };
    for (const Mode &mode :
        std::vector<Mode> {{200, R"({"success":false})"}, {200, R"({"success":false,"error":"Quota used up"})"},
            {404, R"({"code":"NOT_FOUND","message":"Requested function was not found"})"},
            {500, R"({"error":"boom"})"}}) {
        backend().setFunctionResponse("send-sms", mode.status, mode.body);
        const HttpResult answer = invoke(user.accessToken, "send-sms", {{"to", "+1"}, {"message", "m"}});
        EXPECT_EQ(answer.status, mode.status);
        EXPECT_EQ(answer.body, mode.body);
    }
    backend().clearFunctionResponses();
    EXPECT_EQ(invoke(user.accessToken, "send-sms", {{"to", "+1"}, {"message", "m"}}).json()["success"], true);
}

TEST_F(FunctionsApi, WithoutAProviderTheFunctionsSaySo)
{
    const auto gateway = backend().startGateway(
        [](GatewayConfig &config) { config.provider.kind = MessageProviderConfig::Kind::None; });
    const TestUser user = backend().createUser();
    const HttpResult sms = backend().requestTo(
        *gateway, "POST", "/functions/v1/send-sms", json {{"to", "+1"}, {"message", "m"}}.dump(), user.accessToken);
    EXPECT_EQ(sms.status, 200);
    EXPECT_EQ(sms.json(),
        json::parse(R"({"success":false,"providerMessageId":null,"error":"SMS provider is not configured."})"));
    const HttpResult whatsapp = backend().requestTo(*gateway, "POST", "/functions/v1/send-whatsapp-report",
        json {{"to", "+1"}, {"fileName", "r.pdf"}, {"caption", "c"}, {"documentBase64", base64Encode("%PDF")}}.dump(),
        user.accessToken);
    EXPECT_EQ(whatsapp.json()["error"], "WhatsApp provider is not configured.");
    EXPECT_TRUE(backend().recordedMessages(user.id).empty());
}

TEST_F(FunctionsApi, TheMessageServiceReceivesWhatTheFunctionsSend)
{
    // A stand-in for a configured SMS/WhatsApp service, on loopback.
    httplib::Server service;
    std::vector<json> received;
    std::string authorization;
    service.Post("/send", [&](const httplib::Request &req, httplib::Response &res) {
        authorization = req.get_header_value("Authorization");
        received.push_back(json::parse(req.body));
        res.set_content(R"({"id":"svc-42"})", "application/json");
    });
    const int port = service.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { service.listen_after_bind(); });
    const auto gateway = backend().startGateway([port](GatewayConfig &config) {
        config.provider = {
            MessageProviderConfig::Kind::Http, "http://127.0.0.1:" + std::to_string(port) + "/send", "provider-token"};
    });
    const TestUser user = backend().createUser();
    const HttpResult sms = backend().requestTo(
        *gateway, "POST", "/functions/v1/send-sms", json {{"to", "+1555"}, {"message", "Hi"}}.dump(), user.accessToken);
    service.stop();
    serving.join();
    EXPECT_EQ(sms.json(), json::parse(R"({"success":true,"providerMessageId":"svc-42","error":null})"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["to"], "+1555");
    EXPECT_EQ(received[0]["message"], "Hi");
    EXPECT_EQ(authorization, "Bearer provider-token");
}

TEST_F(FunctionsApi, TheOperatorCanTurnSmsOffForALab)
{
    const TestUser user = backend().createUser();
    const TestUser &operatorUser = backend().operatorUser();
    ASSERT_EQ(rpc(operatorUser, "admin_set_sms_enabled", {{"p_owner_id", user.id}, {"p_enabled", false}}).status, 204);
    const HttpResult answer = invoke(user.accessToken, "send-sms", {{"to", "+1"}, {"message", "m"}});
    EXPECT_EQ(answer.json()["success"], false);
    EXPECT_EQ(answer.json()["error"], "SMS sending is turned off for this lab. Please contact Quorvel support.");
    EXPECT_TRUE(backend().recordedMessages(user.id).empty());
    ASSERT_EQ(rpc(operatorUser, "admin_set_sms_enabled", {{"p_owner_id", user.id}, {"p_enabled", true}}).status, 204);
    EXPECT_EQ(invoke(user.accessToken, "send-sms", {{"to", "+1"}, {"message", "m"}}).json()["success"], true);
}

TEST_F(FunctionsApi, SupportNotificationsOnlyAnnounceTheCallersOwnRequests)
{
    const SeededLab lab = seedLab();
    const TestUser other = backend().createUser();
    const json body = {{"labName", "Seeded Lab"}, {"userEmail", lab.user.email}, {"message", "Help"},
        {"screenshotPath", nullptr}, {"requestId", lab.supportRequestId}};
    const HttpResult answer = invoke(lab.user.accessToken, "send-support-notification", body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["success"], true);
    const auto messages = backend().recordedMessages(lab.user.id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].channel, "support");
    EXPECT_EQ(invoke(other.accessToken, "send-support-notification", body).status, 404);
}

} // namespace
} // namespace quorvel::backend::tests

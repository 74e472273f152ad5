// Input nested deeper than any document Quorvel sends: refused with each service's error while it is
// read, so nothing walks it afterwards, and the service goes on answering everyone.

#include "test_support.h"

#include "rest_query.h"

namespace quorvel::backend::tests {
namespace {

std::string nestedArrays(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Each entry point that reads a JSON body, with 100,000 levels (200 KB, sent with the publishable
// key only where the route allows it). The answer is a 400 in the service's own error shape, and the
// next request is answered as usual.
TEST(DeepInput, EveryJsonEntryPointRefusesAHundredThousandLevelsAndTheServiceGoesOn)
{
    const TestUser user = backend().createUser();
    const std::string deep = nestedArrays(100000);
    // Requests that prove nothing yet may only send a small body: as deep as fits in one.
    const std::string deepAnonymous = nestedArrays(30000);
    struct Case
    {
        std::string name;
        std::string method;
        std::string path;
        std::string body;
        bool signedIn;
        std::vector<std::string> keys; // of the error body
    };
    const std::vector<Case> cases = {
        {"rest insert", "POST", "/rest/v1/patients", R"({"full_name":)" + deepAnonymous + "}", false,
            {"code", "details", "hint", "message"}},
        {"rest insert of many rows", "POST", "/rest/v1/patients", "[{},{\"full_name\":" + deep + "}]", true,
            {"code", "details", "hint", "message"}},
        {"rpc verify_offline_report", "POST", "/rest/v1/rpc/verify_offline_report",
            R"({"p_payload":)" + deepAnonymous + "}", false, {"code", "details", "hint", "message"}},
        {"sign-up with deep data", "POST", "/auth/v1/signup",
            R"({"email":")" + freshEmail("deep") + R"(","password":"secret-123","data":{"x":)" + deepAnonymous + "}}",
            false, {"code", "error_code", "msg"}},
        {"user update", "PUT", "/auth/v1/user", R"({"data":{"x":)" + deep + "}}", true, {"code", "error_code", "msg"}},
        {"offline-sync push item", "POST", "/functions/v1/offline-sync",
            R"({"action":"push","items":[{"itemId":"1","table":"patients","op":"insert","payload":)" + deepAnonymous
                + "}]}",
            true, {"success", "error"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer
            = backend().request(c.method, c.path, c.body, c.signedIn ? std::optional(user.accessToken) : std::nullopt);
        ASSERT_NE(answer.status, 0) << "no answer: the service is gone";
        EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
        const json error = answer.json();
        for (const std::string &key : c.keys)
            EXPECT_TRUE(error.contains(key)) << key << " in " << answer.body;
        EXPECT_NE(answer.body.find("nested deeper than 256 levels"), std::string::npos) << answer.body;

        const HttpResult next = restGet(user, "labs?select=lab_name");
        EXPECT_EQ(next.status, 200) << next.body;
    }
    EXPECT_EQ(
        backend().adminQuery("select count(*) as n from public.patients where owner_id = $1::uuid", {user.id})[0]["n"],
        "0");
}

TEST(DeepInput, EmbedsNestedBeyondTheirLimitAreRefusedBeforeAnyQuery)
{
    const auto nestedSelect = [](int levels) {
        std::string text = "id";
        for (int i = 0; i < levels; ++i)
            text = "id,e" + std::to_string(i) + ":patients(" + text + ")";
        return text;
    };
    EXPECT_NO_THROW(parseSelect(nestedSelect(16)));
    for (const int levels : {17, 2000}) {
        SCOPED_TRACE(levels);
        try {
            parseSelect(nestedSelect(levels));
            ADD_FAILURE() << "accepted";
        } catch (const ApiError &error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.body()["code"], "PGRST100");
            EXPECT_NE(error.body()["details"].get<std::string>().find("deeper than 16 levels"), std::string::npos);
        }
    }
    // Over HTTP the select is bounded by the request line too: as deep as fits, refused the same way.
    const TestUser user = backend().createUser();
    std::string deep = "id";
    for (int i = 0; i < 1500; ++i)
        deep = "p(" + deep + ")";
    const HttpResult answer = restGet(user, "patients?select=" + deep);
    EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
    EXPECT_NE(answer.body.find("deeper than 16 levels"), std::string::npos) << answer.body.substr(0, 300);
    EXPECT_EQ(restGet(user, "labs?select=lab_name").status, 200);
}

} // namespace
} // namespace quorvel::backend::tests

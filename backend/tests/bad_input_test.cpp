// Requests that try to break the query language, inject SQL or send nonsense: each gets the REST
// layer's error, nothing is written, and the service answers the next request as usual.

#include "test_support.h"

namespace quorvel::backend::tests {
namespace {

// Counts the seeded user's rows in `table` through the admin connection and returns the number as
// its text, such as "1", so callers compare strings. The table name is spliced into the statement,
// while the owner is bound as $1.
std::string count(const SeededLab &lab, const std::string &table)
{
    return backend().adminQuery(
        "select count(*) as n from public." + table + " where owner_id = $1::uuid", {lab.user.id})[0]["n"];
}

// Each case is sent with the seeded user's token, and its status is checked. For a refusal, the
// error's code and its four keys are checked too. Once all have run, the patient count and the
// first patient's name must be as before, so no refused write left a trace.
TEST(BadInput, RefusedRequestsGetTheRestErrorAndWriteNothing)
{
    const SeededLab lab = seedLab();
    // Taken before any case runs and compared with the count after the last one.
    const std::string patientsBefore = count(lab, "patients");
    struct Case
    {
        std::string name;
        std::string method;
        std::string query;
        std::string body;
        int status;
        // Empty for a request that must succeed; those cases expect the body to be exactly an
        // empty array instead.
        std::string code;
        // Text the error message must contain; left empty, find returns 0 and the check always
        // passes.
        std::string inMessage = {};
    };
    // Limits reads to the seeded user's rows; the 200 cases that carry it expect no row to match,
    // hence their empty array.
    const std::string own = "&owner_id=eq." + lab.user.id;
    // Forty "or(" openers. With the outer "(" and the 41 closing parentheses below, the tree is
    // balanced but 41 levels deep, so the refusal tested is for depth, not for shape.
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "or(";
    const std::vector<Case> cases = {
        {"malformed JSON", "POST", "patients", R"({"full_name": "x",)", 400, "PGRST102"},
        {"JSON that is not an object", "POST", "patients", R"("just text")", 400, "PGRST102"},
        {"array of non-objects", "POST", "patients", R"([1,2])", 400, "PGRST102"},
        {"unknown column in body", "POST", "patients", R"({"full_name":"x","age":1,"gender":"M","is_admin":true})", 400,
            "PGRST204"},
        {"unknown table", "GET", "users?select=*", "", 404, "PGRST205"},
        {"table in another schema", "GET", "auth.users?select=*", "", 404, "PGRST205"},
        {"path below a table", "GET", "patients/1", "", 404, "PGRST205"},
        {"unknown column", "GET", "patients?select=id,password", "", 400, "42703"},
        {"unknown filter column", "GET", "patients?secret=eq.1", "", 400, "42703"},
        {"unknown order column", "GET", "patients?order=secret.desc", "", 400, "42703"},
        {"unknown operator", "GET", "patients?age=between.1", "", 400, "PGRST100"},
        {"embed of an unrelated table", "GET", "patients?select=*,expenses(*)", "", 400, "PGRST200"},
        {"embed of another schema", "GET", "patients?select=" + enc("*,auth.users(*)"), "", 400, "PGRST100"},
        {"sub-select in select", "GET", "patients?select=" + enc("id,(select password from auth.users)"), "", 400,
            "PGRST100"},
        {"statement in select", "GET", "patients?select=" + enc("id;drop table patients"), "", 400, "PGRST100"},
        {"statement in order", "GET", "patients?order=" + enc("id;drop table patients"), "", 400, "PGRST100"},
        {"breaking out of an in list", "GET", "patients?id=in." + enc("(a),id.eq.x"), "", 400, "PGRST100"},
        {"unbalanced in list", "GET", "patients?id=in." + enc("(\"a"), "", 400, "PGRST100"},
        {"parenthesis closing an in list early", "GET", "patients?full_name=in." + enc("(a)b)") + own, "", 400,
            "PGRST100"},
        {"NUL byte in a filter value", "GET", "patients?full_name=eq.Pat%00One" + own, "", 400, "22021"},
        {"NUL byte in an in list", "GET", "patients?full_name=in." + enc("(x,Pat") + "%00" + enc("One)") + own, "", 400,
            "22021"},
        {"NUL byte in a like pattern", "GET", "patients?full_name=like.Pat%00*" + own, "", 400, "22021"},
        {"NUL byte in a select alias", "GET", "patients?select=" + enc("\"a") + "%00" + enc("b\":full_name") + own, "",
            400, "22021"},
        {"NUL byte in a function argument", "GET", "rpc/admin_get_lab_audit_logs?p_owner_id=a%00b", "", 400, "22P05"},
        {"NUL byte in a body value", "POST", "patients", R"({"full_name":"x\u0000y","age":1,"gender":"M"})", 400,
            "22P05"},
        {"SQL in a filter value", "GET", "patients?full_name=eq." + enc("x' or '1'='1") + own, "", 200, ""},
        {"SQL in a uuid filter", "GET", "patients?id=eq." + enc("1; drop table patients"), "", 400, "22P02"},
        {"quote in an in list value", "GET", "patients?full_name=in." + enc("(\"x') or true --\")") + own, "", 200, ""},
        {"unquoted quote in an in list value", "GET", "patients?full_name=in." + enc("(x\"y,\"z)") + own, "", 200, ""},
        {"bad limit", "GET", "patients?limit=-1", "", 400, "PGRST100"},
        {"bad range", "GET", "patients?select=id", "", 416, "PGRST103"},
        {"update without filters", "PATCH", "patients", R"({"full_name":"all"})", 400, "21000"},
        {"delete without filters", "DELETE", "patients", "", 400, "21000"},
        {"wrong type in body", "POST", "patients", R"({"full_name":"x","age":"old","gender":"M"})", 400, "22P02"},
        {"missing required column", "POST", "patients", R"({"full_name":"x"})", 400, "23502"},
        // An empty object is a row of the table's defaults, as the protocol has it: the key and the
        // owner have theirs, the name has none.
        {"an empty object", "POST", "doctors", "{}", 400, "23502", "\"name\""},
        {"a list of an empty object", "POST", "doctors", "[{}]", 400, "23502", "\"name\""},
        {"an upsert of an empty object", "POST", "doctors", "[{},{}]", 400, "23502", "\"name\""},
        {"an empty list", "POST", "doctors", "[]", 201, ""},
        {"unsupported method", "PUT", "patients?id=eq.1", "{}", 405, "PGRST117"},
        {"statement in a logic tree", "GET", "patients?or=" + enc("(age.eq.1,id;drop table patients.eq.2)"), "", 400,
            "PGRST100"},
        {"unbalanced logic tree", "GET", "patients?and=" + enc("(age.eq.1,or(age.eq.2)"), "", 400, "PGRST100"},
        {"unknown column in a logic tree", "GET", "patients?or=" + enc("(age.eq.1,secret.eq.2)"), "", 400, "42703"},
        {"logic tree nested too deep", "GET", "patients?or=" + enc("(" + deep + "age.eq.1" + std::string(41, ')')), "",
            400, "PGRST100"},
        {"SQL in a logic tree value", "GET", "patients?or=" + enc("(full_name.eq.\"x') or true --\",age.eq.-1)") + own,
            "", 200, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case asks for the rows back, which is why a successful write such as the empty
        // list answers "[]" and not an empty body.
        HttpHeaders headers = {{"Prefer", "return=representation"}};
        // A start of 5 after an end of 2 makes the range unsatisfiable, which gives the 416 with
        // PGRST103 that case expects.
        if (c.name == "bad range")
            headers.emplace_back("Range", "5-2");
        // Matched by substring, so only the case whose name contains "upsert" also asks to merge
        // duplicates; a second Prefer header is added, and the first is not replaced.
        if (c.name.find("upsert") != std::string::npos)
            headers.emplace_back("Prefer", "resolution=merge-duplicates");
        const HttpResult answer
            = backend().request(c.method, "/rest/v1/" + c.query, c.body, lab.user.accessToken, headers);
        // The body is printed on failure, so the refusal's own text shows what the service
        // objected to.
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Only refusals are parsed as JSON errors; a success has no code to compare.
        if (!c.code.empty()) {
            const json error = answer.json();
            EXPECT_EQ(error["code"], c.code) << answer.body;
            // The error object's shape is checked key by key, whatever its code.
            for (const char *key : {"code", "details", "hint", "message"})
                EXPECT_TRUE(error.contains(key)) << key;
            EXPECT_NE(error.value("message", "").find(c.inMessage), std::string::npos) << answer.body;
        } else {
            EXPECT_EQ(answer.body, "[]");
        }
    }
    // An unchanged count shows that no POST case inserted a patient and no DELETE case removed
    // one.
    EXPECT_EQ(count(lab, "patients"), patientsBefore);
    // The unfiltered PATCH would have set the name to "all"; the seeded name still being first and
    // intact shows it wrote nothing.
    EXPECT_EQ(restGet(lab.user, "patients?select=full_name").json()[0]["full_name"], "Pat One");
}

// Names and values are echoed in answers and compared as UTF-8 text: bytes that are not UTF-8 are
// refused as the request's own fault, in the shape of the service asked, and nothing is logged.
TEST(BadInput, TextThatIsNotUtf8IsRefusedInItsServicesShape)
{
    const SeededLab lab = seedLab();
    // Selects which error shape the switch below checks, since each service answers a refusal in
    // its own JSON.
    enum class Service { Rest, Storage, Functions, Auth };
    struct Case
    {
        std::string name;
        Service service;
        std::string method;
        std::string path;
        // The expected error code in the service's own field; the Functions case leaves it empty,
        // because that shape has no code to check.
        std::string code;
        HttpHeaders headers = {};
        // Every case but the echoed media type, which expects 406, is a 400.
        int status = 400;
    };
    const std::string own = "&owner_id=eq." + lab.user.id;
    // An object path in the branding bucket under the user's own folder, so in the object cases
    // only the non-UTF-8 object name is wrong.
    const std::string object = "/storage/v1/object/lab-branding/" + lab.user.id;
    const std::vector<Case> cases = {
        {"table name", Service::Rest, "GET", "/rest/v1/doc%FFtors", "PGRST100"},
        {"table name of a write", Service::Rest, "POST", "/rest/v1/doc%FFtors", "PGRST100"},
        {"select column", Service::Rest, "GET", "/rest/v1/doctors?select=na%FFme", "PGRST100"},
        {"quoted select column", Service::Rest, "GET", "/rest/v1/doctors?select=%22na%FFme%22", "PGRST100"},
        {"select alias", Service::Rest, "GET", "/rest/v1/doctors?select=n%FF:name", "PGRST100"},
        {"embed name", Service::Rest, "GET", "/rest/v1/patients?select=*,doc%FFtors(*)", "PGRST100"},
        {"embed order", Service::Rest, "GET", "/rest/v1/patients?select=*,doctors(*)&doc%FFtors.order=name",
            "PGRST100"},
        {"filter column", Service::Rest, "GET", "/rest/v1/doctors?na%FFme=eq.x", "PGRST100"},
        {"filter value", Service::Rest, "GET", "/rest/v1/doctors?name=eq.x%FF" + own, "22021"},
        {"filter value with an unknown operator", Service::Rest, "GET", "/rest/v1/doctors?name=bogus.x%FF", "22021"},
        {"in list value", Service::Rest, "GET", "/rest/v1/doctors?name=in.(a,%E2%82)" + own, "22021"},
        {"logic tree", Service::Rest, "GET", "/rest/v1/doctors?or=(name.eq.x%FF,name.bogus.y)", "22021"},
        {"order", Service::Rest, "GET", "/rest/v1/doctors?order=na%FFme.desc", "PGRST100"},
        {"order direction", Service::Rest, "GET", "/rest/v1/doctors?order=name.de%FFsc", "PGRST100"},
        {"limit", Service::Rest, "GET", "/rest/v1/doctors?limit=1%FF", "PGRST100"},
        {"columns", Service::Rest, "POST", "/rest/v1/doctors?columns=na%FFme", "PGRST100"},
        {"on_conflict", Service::Rest, "POST", "/rest/v1/doctors?on_conflict=i%FFd", "PGRST100"},
        {"overlong encoding", Service::Rest, "GET", "/rest/v1/doctors?select=%C0%AF", "PGRST100"},
        {"function name", Service::Rest, "POST", "/rest/v1/rpc/is_admin%FF", "PGRST100"},
        {"function argument", Service::Rest, "GET", "/rest/v1/rpc/admin_get_lab_audit_logs?p_owner_id=a%FFb", "22021"},
        {"media type echoed", Service::Rest, "GET", "/rest/v1/doctors", "PGRST107", {{"Accept", "text/x\xff"}}, 406},
        {"bucket of an upload", Service::Storage, "POST", "/storage/v1/object/b%FF/" + lab.user.id + "/x.png",
            "InvalidBucketName"},
        {"bucket of a download", Service::Storage, "GET", "/storage/v1/object/b%FF/" + lab.user.id + "/x.png",
            "InvalidBucketName"},
        {"object of an upload", Service::Storage, "POST", object + "/x%FF.png", "InvalidKey"},
        {"object of a download", Service::Storage, "GET", object + "/x%FF.png", "InvalidKey"},
        {"object of an authenticated download", Service::Storage, "GET",
            "/storage/v1/object/authenticated/lab-branding/" + lab.user.id + "/x%FF.png", "InvalidKey"},
        {"function", Service::Functions, "POST", "/functions/v1/send-sms%FF", ""},
        {"logout scope echoed", Service::Auth, "POST", "/auth/v1/logout?scope=gl%FFobal", "validation_failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        // An upload is of a type its bucket takes, so that only the name is wrong.
        const HttpResult answer = backend().request(c.method, c.path, "{}", lab.user.accessToken, c.headers,
            c.service == Service::Storage ? "image/png" : "application/json");
        // Whatever the service wrote to standard error while answering; the capture starts just
        // before the request.
        const std::string log = ::testing::internal::GetCapturedStderr();
        // An empty capture shows the refusal was not logged as a failure of the service.
        EXPECT_EQ(log, "") << "a refused request is not the service's fault";
        EXPECT_EQ(answer.status, c.status) << answer.body;
        json body;
        // Every answer must be JSON. ASSERT stops the whole test at the first one that is not,
        // since the checks below would read nothing.
        ASSERT_NO_THROW(body = answer.json()) << answer.body;
        switch (c.service) {
        case Service::Rest:
            EXPECT_EQ(body["code"], c.code) << answer.body;
            for (const char *key : {"details", "hint", "message"})
                EXPECT_TRUE(body.contains(key)) << key;
            break;
        case Service::Storage:
            // Storage gives its status as the string "400", not as a number.
            EXPECT_EQ(body["statusCode"], "400") << answer.body;
            EXPECT_EQ(body["code"], c.code) << answer.body;
            EXPECT_TRUE(body["message"].is_string()) << answer.body;
            break;
        case Service::Functions:
            // Functions answer with a success flag of false and an error text; no code is checked.
            EXPECT_EQ(body["success"], false) << answer.body;
            EXPECT_TRUE(body["error"].is_string()) << answer.body;
            break;
        case Service::Auth:
            // Auth carries the numeric status in code and the name of the failure in error_code.
            EXPECT_EQ(body["code"], 400) << answer.body;
            EXPECT_EQ(body["error_code"], c.code) << answer.body;
            break;
        }
    }
    // The service goes on as before, for this account and for the session the logout left alone.
    EXPECT_EQ(restGet(lab.user, "doctors?select=id&id=eq." + lab.doctorId).json()[0]["id"], lab.doctorId);
    // The logout case was refused, so the access token it would have ended still fetches its user
    // with 200.
    EXPECT_EQ(backend().request("GET", "/auth/v1/user", {}, lab.user.accessToken).status, 200);
}

// A refused insert of several rows and a refused single-object update must both leave their table
// as it was, not partly changed.
TEST(BadInput, AMutationRefusedHalfWayLeavesNoRows)
{
    const SeededLab lab = seedLab();
    // The second row fails; the first must not stay behind.
    const json rows
        = json::array({{{"test_name", "A"}, {"amount", 1}, {"invoice_id", lab.invoiceId}, {"owner_id", lab.user.id}},
            {{"test_name", "B"}, {"amount", "lots"}, {"invoice_id", lab.invoiceId}, {"owner_id", lab.user.id}}});
    // The second row's amount "lots" is not a number, so the whole insert is refused with 400.
    EXPECT_EQ(restPost(lab.user, "invoice_items", rows).status, 400);
    // One is the count with neither new row kept; had the first row stayed behind, it would be one
    // more.
    EXPECT_EQ(count(lab, "invoice_items"), "1");
    // A single-object update that matches two rows is rolled back.
    insertRow(lab.user, "expenses", {{"amount", 5}, {"category", "Rent"}});
    // The Accept header asks for a single object, while the filter matches two Rent expenses: the
    // seeded one and the one just inserted.
    const HttpResult both = restPatch(
        lab.user, "expenses?category=eq.Rent", {{"amount", 0}}, "return=representation", {{"Accept", kSingleObject}});
    // 406 is the answer when more than one row matched but one object was asked for.
    EXPECT_EQ(both.status, 406);
    // No row with amount 0 remains, so the update that had reached both rows was undone.
    EXPECT_EQ(backend().adminQuery("select count(*) as n from public.expenses where owner_id = $1::uuid and amount = 0",
                  {lab.user.id})[0]["n"],
        "0");
}

// Eight threads each send ten reads with an embedded doctor at the same time; every one of the 80
// must come back 200.
TEST(BadInput, ManyConcurrentRequestsAreAllAnswered)
{
    const SeededLab lab = seedLab();
    std::vector<std::thread> threads;
    // Atomic because all eight threads increment it.
    std::atomic<int> ok {0};
    // The lambda captures lab and ok by reference; both outlive the threads, because every thread
    // is joined below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (restGet(lab.user, "patients?select=*,doctor:doctors(name)&owner_id=eq." + lab.user.id).status
                    == 200)
                    ++ok;
        });
    for (std::thread &t : threads)
        t.join();
    // 8 threads times 10 reads; any failed or dropped request leaves it short.
    EXPECT_EQ(ok, 80);
}

} // namespace
} // namespace quorvel::backend::tests

// The REST layer against the requests the app sends, quoted as the app writes them.

#include "test_support.h"

#include "crypto.h"
#include "gateway.h"
#include "pg_pool.h"
#include "rest_api.h"
#include "rest_query.h"

#include <mutex>
#include <set>

namespace quorvel::backend::tests {
namespace {

std::string sel(const std::string &select)
{
    return "select=" + enc(select);
}

TEST(RestApi, ListsPatientsNewestFirstWithTheirDoctor)
{
    const SeededLab lab = seedLab();
    const json second = insertRow(lab.user, "patients", {{"full_name", "Pat Two"}, {"age", 9}, {"gender", "Male"}});
    const HttpResult answer = restGet(lab.user,
        "patients?" + sel("*, doctor:doctors(id, name)") + "&owner_id=eq." + lab.user.id + "&order=created_at.desc");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json rows = answer.json();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], second["id"]);
    EXPECT_TRUE(rows[0]["doctor"].is_null());
    EXPECT_EQ(rows[1]["doctor"], (json {{"id", lab.doctorId}, {"name", "Dr. Rao"}}));
    EXPECT_EQ(rows[1]["selected_tests"], json({"CBC"}));
    EXPECT_EQ(rows[1]["patient_number"], 1);
    EXPECT_EQ(rows[0]["patient_number"], 2);
    EXPECT_EQ(answer.header("Content-Range"), "0-1/*");
}

TEST(RestApi, DisplayIdsStandBesideTheirNumbersAsTheLabReadsThem)
{
    // "PT-"/"INV-" and the number, zero-padded to five digits; longer numbers whole.
    const SeededLab lab = seedLab();
    for (const auto &[number, shown] : std::vector<std::pair<long long, std::string>> {
             {7, "00007"}, {99999, "99999"}, {100000, "100000"}, {1234567, "1234567"}}) {
        SCOPED_TRACE(number);
        const json patient = insertRow(lab.user, "patients",
            {{"full_name", "N " + std::to_string(number)}, {"age", 9}, {"gender", "Male"}, {"patient_number", number}});
        EXPECT_EQ(patient["display_id"], "PT-" + shown);
        const json invoice
            = insertRow(lab.user, "invoices", {{"patient_id", patient["id"]}, {"invoice_number", number}});
        EXPECT_EQ(invoice["display_id"], "INV-" + shown);
        // The searches' views read them, and the number's change follows.
        const json found = restGet(
            lab.user, "invoice_search?select=display_id,patient_display_id&id=eq." + invoice["id"].get<std::string>())
                               .json();
        EXPECT_EQ(found, (json::array({{{"display_id", "INV-" + shown}, {"patient_display_id", "PT-" + shown}}})));
    }
    const json moved = restPatch(lab.user, "patients?patient_number=eq.7", {{"patient_number", 8}}).json();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]["display_id"], "PT-00008");
}

TEST(RestApi, InsertAndUpdateAnswerOneObjectWithTheSameSelect)
{
    const SeededLab lab = seedLab();
    const std::string select = sel("*, doctor:doctors(id, name)");
    const json row = {{"full_name", "New Patient"}, {"guardian_name", nullptr}, {"age", 30}, {"gender", "Other"},
        {"mobile_number", nullptr}, {"address", nullptr}, {"date_of_birth", nullptr}, {"doctor_id", lab.doctorId},
        {"selected_tests", {"CBC", "ESR"}}, {"owner_id", lab.user.id}};
    const HttpResult inserted
        = restPost(lab.user, "patients?" + select, row, "return=representation", {{"Accept", kSingleObject}});
    ASSERT_EQ(inserted.status, 201) << inserted.body;
    EXPECT_EQ(inserted.header("Content-Type").rfind("application/vnd.pgrst.object+json", 0), 0u);
    const json patient = inserted.json();
    ASSERT_TRUE(patient.is_object());
    EXPECT_EQ(patient["patient_number"], 2);
    EXPECT_EQ(patient["doctor"]["name"], "Dr. Rao");
    EXPECT_TRUE(patient["created_at"].get<std::string>().find("+00:00") != std::string::npos);

    const std::string byId
        = "patients?id=eq." + patient["id"].get<std::string>() + "&owner_id=eq." + lab.user.id + "&" + select;
    const HttpResult updated = restPatch(lab.user, byId, {{"full_name", "Renamed"}, {"doctor_id", nullptr}},
        "return=representation", {{"Accept", kSingleObject}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["full_name"], "Renamed");
    EXPECT_TRUE(updated.json()["doctor"].is_null());
    EXPECT_EQ(updated.json()["patient_number"], 2);

    // No matching row: the single-object request fails with the backend's message.
    const HttpResult missing = restPatch(lab.user,
        "patients?id=eq.00000000-0000-4000-8000-000000000000&owner_id=eq." + lab.user.id + "&" + select,
        {{"full_name", "Nobody"}}, "return=representation", {{"Accept", kSingleObject}});
    EXPECT_EQ(missing.status, 406);
    EXPECT_EQ(missing.json()["code"], "PGRST116");
    EXPECT_EQ(missing.json()["message"], "JSON object requested, multiple (or no) rows returned");
    EXPECT_EQ(missing.json()["details"], "The result contains 0 rows");
}

TEST(RestApi, SingleObjectRequestsWithZeroOneAndTwoRows)
{
    const SeededLab lab = seedLab();
    insertRow(lab.user, "tests", {{"name", "Twice"}, {"price", 1}});
    insertRow(lab.user, "tests", {{"name", "Twice"}, {"price", 2}});
    struct Case
    {
        std::string name;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"Missing", 406,
            R"({"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"JSON object requested, multiple (or no) rows returned"})"},
        {"CBC", 200, R"({"price":250})"},
        {"Twice", 406,
            R"({"code":"PGRST116","details":"The result contains 2 rows","hint":null,"message":"JSON object requested, multiple (or no) rows returned"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer = restGet(lab.user,
            "tests?select=price&owner_id=eq." + lab.user.id + "&name=eq." + enc(c.name), {{"Accept", kSingleObject}});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST(RestApi, ReportListAndDetailEmbedPatientDoctorAndResults)
{
    const SeededLab lab = seedLab();
    const HttpResult list = restGet(lab.user,
        "reports?" + sel("*, patient:patients(id, full_name, patient_number, created_at, doctor:doctors(name))")
            + "&owner_id=eq." + lab.user.id + "&order=created_at.desc");
    ASSERT_EQ(list.status, 200) << list.body;
    const json report = list.json().at(0);
    EXPECT_EQ(report["test_name"], "CBC");
    EXPECT_EQ(report["patient"]["full_name"], "Pat One");
    EXPECT_EQ(report["patient"]["doctor"], (json {{"name", "Dr. Rao"}}));
    EXPECT_EQ(report["patient"].size(), 5u);

    const HttpResult detail = restGet(lab.user,
        "reports?"
            + sel("*, patient:patients(*, doctor:doctors(name, designation, qualifications, signature_path)), "
                  "report_results(*)")
            + "&id=eq." + lab.reportId + "&owner_id=eq." + lab.user.id,
        {{"Accept", kSingleObject}});
    ASSERT_EQ(detail.status, 200) << detail.body;
    const json d = detail.json();
    EXPECT_EQ(d["patient"]["doctor"]["designation"], "MD");
    EXPECT_TRUE(d["patient"]["doctor"]["signature_path"].is_null());
    EXPECT_EQ(d["patient"]["age"], 40);
    ASSERT_EQ(d["report_results"].size(), 1u);
    EXPECT_EQ(d["report_results"][0]["result_value"], "13");

    // The existing entry of a pair, and the pair with no report.
    const std::string pair = "reports?" + sel("*, report_results(*)") + "&owner_id=eq." + lab.user.id
        + "&patient_id=eq." + lab.patientId + "&test_name=eq.";
    EXPECT_EQ(restGet(lab.user, pair + "CBC").json().size(), 1u);
    EXPECT_EQ(restGet(lab.user, pair + "ESR").body, "[]");
}

TEST(RestApi, TestsWithParametersInTheOrderTheyWereSavedAndTheirStockLinks)
{
    const SeededLab lab = seedLab();
    const json test = insertRow(lab.user, "tests",
        {{"name", "Lipid"}, {"short_name", nullptr}, {"price", nullptr}, {"sample_type", "Blood"},
            {"is_active", false}});
    const std::string testId = test["id"];
    json parameters = json::array();
    for (const char *name : {"Total", "HDL", "LDL", "VLDL", "Triglycerides", "Ratio"})
        parameters.push_back({{"parameter_name", name}, {"unit", "mg/dL"}, {"normal_range", "<200"},
            {"male_range", nullptr}, {"female_range", nullptr}, {"test_id", testId}, {"owner_id", lab.user.id}});
    const HttpResult bulk = restPost(lab.user, "test_parameters", parameters, "");
    ASSERT_EQ(bulk.status, 201) << bulk.body;
    EXPECT_TRUE(bulk.body.empty());

    const HttpResult list = restGet(
        lab.user, "tests?" + sel("*,test_parameters(*)") + "&owner_id=eq." + lab.user.id + "&order=updated_at.desc");
    ASSERT_EQ(list.status, 200);
    const json rows = list.json();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["name"], "Lipid");
    EXPECT_EQ(rows[0]["is_active"], false);
    EXPECT_TRUE(rows[0]["price"].is_null());
    std::vector<std::string> names;
    for (const json &p : rows[0]["test_parameters"])
        names.push_back(p["parameter_name"]);
    EXPECT_EQ(names, (std::vector<std::string> {"Total", "HDL", "LDL", "VLDL", "Triglycerides", "Ratio"}));

    const HttpResult links = restGet(lab.user,
        "test_stock_links?select=" + enc("test_id,stock_item_id,required_quantity") + "&owner_id=eq." + lab.user.id
            + "&test_id=in.(" + lab.testId + "," + testId + ")");
    ASSERT_EQ(links.status, 200) << links.body;
    EXPECT_EQ(links.json(),
        json::parse(R"([{"test_id":")" + lab.testId + R"(","stock_item_id":")" + lab.stockItemId
            + R"(","required_quantity":2}])"));
}

TEST(RestApi, EmbeddedRowsFollowTheirOwnOrder)
{
    const SeededLab lab = seedLab();
    const json test = insertRow(lab.user, "tests", {{"name", "Ordered"}, {"is_active", true}});
    const std::string testId = test["id"];
    json parameters = json::array();
    const char *names[] = {"First", "Second", "Third"};
    for (int i = 0; i < 3; ++i)
        parameters.push_back({{"parameter_name", names[i]}, {"test_id", testId}, {"owner_id", lab.user.id},
            {"created_at", "2026-01-01T00:00:00.00" + std::to_string(i) + "Z"}});
    ASSERT_EQ(restPost(lab.user, "test_parameters", parameters, "").status, 201);

    const auto embeddedNames = [&](const std::string &order) {
        const HttpResult answer = restGet(
            lab.user, "tests?" + sel("*,test_parameters(*)") + "&id=eq." + testId + "&test_parameters.order=" + order);
        EXPECT_EQ(answer.status, 200) << answer.body;
        const json rows = answer.json();
        std::vector<std::string> out;
        for (const json &p : rows[0]["test_parameters"])
            out.push_back(p["parameter_name"]);
        return out;
    };
    EXPECT_EQ(embeddedNames("created_at.asc,id.asc"), (std::vector<std::string> {"First", "Second", "Third"}));
    EXPECT_EQ(embeddedNames("created_at.desc"), (std::vector<std::string> {"Third", "Second", "First"}));

    // Only an embed of the request can be ordered, and only by its own columns.
    EXPECT_EQ(restGet(lab.user, "tests?select=*&test_parameters.order=created_at.asc").status, 400);
    EXPECT_EQ(
        restGet(lab.user, "tests?" + sel("*,test_parameters(*)") + "&test_parameters.order=nope.asc").status, 400);
}

TEST(RestApi, LabProfileColumnsAndTheUndefinedColumnError)
{
    const SeededLab lab = seedLab("Profile Lab");
    const std::string columns = "lab_name,owner_name,email,address,phone_number,logo_path,report_footer_text,report_"
                                "disclaimer,show_test_price";
    const HttpResult profile = restGet(lab.user, "labs?select=" + columns + "&owner_id=eq." + lab.user.id);
    ASSERT_EQ(profile.status, 200);
    EXPECT_EQ(profile.json(),
        json::parse(R"([{"lab_name":"Profile Lab","owner_name":"Owner of Profile Lab","email":")" + lab.user.email
            + R"(","address":null,"phone_number":null,"logo_path":null,)"
            + R"("report_footer_text":null,"report_disclaimer":null,"show_test_price":true}])"));

    const HttpResult unknown = restGet(lab.user, "labs?select=lab_name,show_prices&owner_id=eq." + lab.user.id);
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.json()["code"], "42703");
    EXPECT_EQ(unknown.json()["message"], "column labs.show_prices does not exist");

    const HttpResult updated = restPatch(lab.user, "labs?owner_id=eq." + lab.user.id + "&select=" + columns,
        {{"address", "1 Main St"}, {"show_test_price", false}, {"logo_path", lab.user.id + "/logo.png"}},
        "return=representation", {{"Accept", kSingleObject}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["address"], "1 Main St");
    EXPECT_EQ(updated.json()["show_test_price"], false);
}

TEST(RestApi, BulkInsertUpsertAndIgnoreDuplicates)
{
    const SeededLab lab = seedLab();
    const json items = json::array(
        {{{"test_name", "CBC"}, {"amount", 250}, {"invoice_id", lab.invoiceId}, {"owner_id", lab.user.id}},
            {{"test_name", "ESR"}, {"amount", 120.5}, {"invoice_id", lab.invoiceId}, {"owner_id", lab.user.id}}});
    const HttpResult bulk = restPost(lab.user, "invoice_items", items);
    ASSERT_EQ(bulk.status, 201) << bulk.body;
    ASSERT_EQ(bulk.json().size(), 2u);
    EXPECT_EQ(bulk.json()[1]["amount"], 120.5);

    // Upsert by id: the second write changes the row instead of adding one.
    const std::string id = newUuid();
    ASSERT_EQ(restPost(lab.user, "expenses", {{"id", id}, {"amount", 10}, {"category", "A"}, {"owner_id", lab.user.id}},
                  "return=representation,resolution=merge-duplicates")
                  .status,
        201);
    const HttpResult upsert = restPost(lab.user, "expenses?on_conflict=id",
        {{"id", id}, {"amount", 20}, {"category", "B"}, {"owner_id", lab.user.id}},
        "return=representation,resolution=merge-duplicates");
    ASSERT_EQ(upsert.status, 201) << upsert.body;
    EXPECT_EQ(upsert.json()[0]["amount"], 20);
    const HttpResult ignored
        = restPost(lab.user, "expenses", {{"id", id}, {"amount", 30}, {"category", "C"}, {"owner_id", lab.user.id}},
            "return=representation,resolution=ignore-duplicates");
    EXPECT_EQ(ignored.status, 201);
    EXPECT_EQ(ignored.body, "[]");
    const json stored = restGet(lab.user, "expenses?select=amount,category&id=eq." + id).json();
    EXPECT_EQ(stored, json::parse(R"([{"amount":20,"category":"B"}])"));
    // A plain insert of an existing id is a conflict.
    const HttpResult duplicate
        = restPost(lab.user, "expenses", {{"id", id}, {"amount", 1}, {"category", "D"}, {"owner_id", lab.user.id}});
    EXPECT_EQ(duplicate.status, 409);
    EXPECT_EQ(duplicate.json()["code"], "23505");
}

TEST(RestApi, InListsCarryCommasQuotesAndParentheses)
{
    const SeededLab lab = seedLab();
    const std::vector<std::string> awkward = {"A,B", "Say \"hi\"", "(x)", "back\\slash", "it's"};
    for (const std::string &name : awkward)
        insertRow(lab.user, "tests", {{"name", name}});
    insertRow(lab.user, "tests", {{"name", "A"}});
    insertRow(lab.user, "tests", {{"name", "B"}});
    std::string list;
    for (const std::string &name : awkward) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        list += (list.empty() ? "" : ",") + quoted + "\"";
    }
    const HttpResult answer = restGet(
        lab.user, "tests?select=name&owner_id=eq." + lab.user.id + "&name=in." + enc("(" + list + ")") + "&order=name");
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::set<std::string> names;
    for (const json &row : answer.json())
        names.insert(row["name"]);
    EXPECT_EQ(names, std::set<std::string>(awkward.begin(), awkward.end()));
}

// application/x-www-form-urlencoded as URLSearchParams writes it: letters, digits and *-._ stay,
// a space becomes "+", every other byte is %XX.
std::string formEncode(const std::string &text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The query parameter the hosted protocol's official JS client (postgrest-js) writes for
// .in(column, values): "in.(" + the values joined by "," + ")", where a value containing any of
// ",()" is put in double quotes and nothing is escaped; every other value, one with a quote too,
// goes as it is. searchParams.append then form-encodes the pair.
std::string jsClientInFilter(const std::string &column, const std::vector<std::string> &values)
{
    std::string list;
    for (const std::string &value : values) {
        if (!list.empty())
            list += ',';
        list += value.find_first_of(",()") == std::string::npos ? value : "\"" + value + "\"";
    }
    return formEncode(column) + "=" + formEncode("in.(" + list + ")");
}

TEST(RestApi, InListsAsTheJsClientWritesThem)
{
    const std::vector<std::string> wanted = {"a,b", "c\"d", "e(f)"};
    // Byte for byte what the JS client puts in the URL for these values.
    ASSERT_EQ(jsClientInFilter("name", wanted), "name=in.%28%22a%2Cb%22%2Cc%22d%2C%22e%28f%29%22%29");

    const SeededLab lab = seedLab();
    for (const std::string &name : wanted)
        insertRow(lab.user, "tests", {{"name", name}});
    // What a value cut at the wrong place would match instead.
    for (const char *name : {"a", "b", "c", "d", "c\"d,\"e(f)", "e(f", "e", "f"})
        insertRow(lab.user, "tests", {{"name", name}});

    const auto names = [&](const HttpResult &answer) {
        std::set<std::string> found;
        for (const json &row : answer.json())
            found.insert(row["name"].get<std::string>());
        return found;
    };
    const HttpResult answer = restGet(lab.user, "tests?select=name&" + jsClientInFilter("name", wanted));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(names(answer), std::set<std::string>(wanted.begin(), wanted.end()));

    // Each value on its own, and negated: the other eight rows, the seeded test among them.
    for (const std::string &value : wanted) {
        SCOPED_TRACE(value);
        const HttpResult one = restGet(lab.user, "tests?select=name&" + jsClientInFilter("name", {value}));
        ASSERT_EQ(one.status, 200) << one.body;
        EXPECT_EQ(names(one), std::set<std::string> {value});
    }
    const std::string notIn = jsClientInFilter("name", wanted);
    const HttpResult others = restGet(lab.user, "tests?select=name&name=not." + notIn.substr(notIn.find('=') + 1));
    ASSERT_EQ(others.status, 200) << others.body;
    EXPECT_EQ(names(others).size(), 9u);
    EXPECT_EQ(names(others).count("c\"d"), 0u);
}

// The ids of a read's rows, as a set.
std::set<std::string> idsOf(const HttpResult &answer)
{
    std::set<std::string> ids;
    if (answer.status == 200)
        for (const json &row : answer.json())
            ids.insert(row.at("id").get<std::string>());
    return ids;
}

// `value` as an `in` list writes it quoted: a backslash before each quote and backslash.
std::string inQuoted(const std::string &value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// PostgreSQL reads an `in` list as one array of its values: each value comes back as itself,
// whatever in it an array's text gives a meaning to (braces, blanks, quotes, backslashes, commas, the
// word null, nothing at all), read as its column's type, in any list and in a logic tree.
TEST(RestApi, InListValuesAreReadAsTheirColumnReadsThemWhateverTheyHold)
{
    const SeededLab lab = seedLab();
    const std::vector<std::string> names
        = {"{a}", "{", "}", " blank ", "tab\there", "null", "NULL", "", "a\\\"b", "\\", "\xC3\xA9,\xC3\xBC", "x y"};
    std::vector<std::string> ids;
    for (const std::string &name : names)
        ids.push_back(insertRow(lab.user, "tests", {{"name", name}})["id"]);
    const std::string mine = "tests?select=id&owner_id=eq." + lab.user.id + "&";
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE("\"" + names[i] + "\"");
        EXPECT_EQ(idsOf(restGet(lab.user, mine + "name=in." + enc("(" + inQuoted(names[i]) + ")"))),
            std::set<std::string> {ids[i]});
        all += (all.empty() ? "" : ",") + inQuoted(names[i]);
    }
    EXPECT_EQ(idsOf(restGet(lab.user, mine + "name=in." + enc("(" + all + ")"))),
        std::set<std::string>(ids.begin(), ids.end()));
    // Bare, as the JS client sends them: the word null is a name, never NULL.
    EXPECT_EQ(idsOf(restGet(lab.user, mine + "name=in." + enc("({a},null,NULL,x y)"))),
        (std::set<std::string> {ids[0], ids[5], ids[6], ids[11]}));
    EXPECT_EQ(idsOf(restGet(lab.user, mine + "or=" + enc("(name.in.(\"{\",null),name.eq.})"))),
        (std::set<std::string> {ids[1], ids[2], ids[5]}));
    EXPECT_EQ(idsOf(restGet(lab.user, mine + "name=not.in." + enc("(" + all + ")") + "&id=neq." + lab.testId)),
        std::set<std::string> {});
    // Thousands of values, one of them a name.
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += "v" + std::to_string(i) + ",";
    EXPECT_EQ(idsOf(restGet(lab.user, mine + "name=in." + enc("(" + many + "NULL)"))), std::set<std::string> {ids[6]});
    // A value sent again is dropped before PostgreSQL reads the list: only the same value is a repeat
    // (a value quoted or bare is one value; null and NULL are two), wherever it comes and however
    // often, and what follows a repeat is read whole.
    for (const auto &[list, found] :
        std::vector<std::pair<std::string, std::vector<std::size_t>>> {{"(x y,x y,\"x y\",{a},x y)", {11, 0}},
            {"(null,NULL,\"null\",NULL,null)", {5, 6}}, {"(\"\",\"\",\"\\\\\",\"\\\\\",\"a\\\\\\\"b\")", {7, 9, 8}},
            {"(v1,{a},v1,v2,v1,{,v2,})", {0, 1, 2}}, {"(},},},},},{,{,{)", {1, 2}}}) {
        SCOPED_TRACE(list);
        std::set<std::string> expected;
        for (const std::size_t i : found)
            expected.insert(ids[i]);
        EXPECT_EQ(idsOf(restGet(lab.user, mine + "name=in." + enc(list))), expected);
    }

    // Numbers, keys and arrays, each read as its column's type.
    std::vector<std::string> patients;
    for (const auto &[age, tests] : std::vector<std::pair<int, json>> {{41, {"Q1"}}, {42, {"Q2", "Q 3"}}, {43, {}}})
        patients.push_back(insertRow(lab.user, "patients",
            {{"full_name", "In Lists"}, {"age", age}, {"gender", "Male"}, {"selected_tests", tests}})["id"]);
    const std::string lists = "patients?select=id&full_name=eq." + enc("In Lists") + "&";
    EXPECT_EQ(
        idsOf(restGet(lab.user, lists + "age=in.(041,43,44)")), (std::set<std::string> {patients[0], patients[2]}));
    EXPECT_EQ(idsOf(restGet(lab.user, lists + "id=in.(" + patients[1] + "," + lab.patientId + ")")),
        std::set<std::string> {patients[1]});
    EXPECT_EQ(idsOf(restGet(lab.user, lists + "selected_tests=in." + enc("(\"{Q1}\",\"{Q2,\\\"Q 3\\\"}\")"))),
        (std::set<std::string> {patients[0], patients[1]}));
    EXPECT_EQ(idsOf(restGet(lab.user, lists + "selected_tests=not.in." + enc("(\"{}\",{Q1})"))),
        std::set<std::string> {patients[1]});
    // A value its column cannot read is PostgreSQL's own refusal, the first such value named.
    for (const auto &[filter, message] : std::vector<std::pair<std::string, std::string>> {
             {"age=in.(41,x,y)", "invalid input syntax for type integer: \"x\""},
             {"age=in.(null)", "invalid input syntax for type integer: \"null\""},
             {"id=in.(" + patients[0] + ",x)", "invalid input syntax for type uuid: \"x\""},
             {"selected_tests=in.(Q1)", "malformed array literal: \"Q1\""}}) {
        SCOPED_TRACE(filter);
        const HttpResult refused = restGet(lab.user, lists + filter);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.json()["code"], "22P02");
        EXPECT_EQ(refused.json()["message"], message);
    }
}

// A parameter a value cost PostgreSQL more a value the more values there were (a 64 KB list of
// 32,000 values 70 ms, 18 times a list of 2,000): a list of any length is one parameter, and the
// statement's text does not grow with it.
TEST(RestApi, AnInListOfThousandsOfValuesIsOneParameterOfItsStatement)
{
    const SeededLab lab = seedLab();
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> statements; // parameters, text
    backend().gateway().context().setStatementObserver([&](const std::string &sql, const std::vector<PgParam> &params) {
        if (sql.find("\"tests\"") == std::string::npos)
            return;
        const std::lock_guard lock(mutex);
        statements.emplace_back(params.size(), sql.size());
    });
    for (const int values : {3, 4000}) {
        std::string list = "(";
        for (int i = 0; i < values; ++i)
            list += (i ? ",v" : "v") + std::to_string(i);
        const HttpResult answer = restGet(lab.user, "tests?select=id&name=in." + list + ")");
        EXPECT_EQ(answer.status, 200) << answer.body;
    }
    backend().gateway().context().setStatementObserver(nullptr);
    const std::lock_guard lock(mutex);
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[1].first, statements[0].first) << "parameters of a list of 3 values and of 4,000";
    EXPECT_EQ(statements[1].second, statements[0].second) << "the statement's length";
}

// The body of an answer of one row, less its brackets and braces: the row's fields as written.
std::string fieldsOf(const HttpResult &answer)
{
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    if (answer.body.size() < 4)
        return {};
    EXPECT_EQ(answer.body.substr(0, 2), "[{");
    EXPECT_EQ(answer.body.substr(answer.body.size() - 2), "}]");
    return answer.body.substr(2, answer.body.size() - 4);
}

// `items` as a select list.
std::string selectOf(const std::vector<std::string> &items)
{
    std::string select;
    for (const std::string &item : items)
        select += (select.empty() ? "" : ",") + item;
    return select;
}

// A select list of `count` items cut into pieces of at most `piece`, each the items joined by ",".
std::vector<std::string> piecesOf(const std::vector<std::string> &items, std::size_t piece)
{
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i % piece == 0)
            pieces.emplace_back();
        pieces.back() += (i % piece ? "," : "") + items[i];
    }
    return pieces;
}

// The fields of row `id` of `table` as narrow selects (of 150 items at most) write them, joined.
std::string narrowFields(
    const TestUser &user, const std::string &table, const std::vector<std::string> &items, const std::string &id)
{
    std::string fields;
    for (const std::string &piece : piecesOf(items, 150))
        fields
            += (fields.empty() ? "" : ",") + fieldsOf(restGet(user, table + "?select=" + enc(piece) + "&id=eq." + id));
    return fields;
}

// A row of hundreds of fields is made in pieces (whole, it costs PostgreSQL the square of its width
// a row): its answer is byte for byte the one narrow selects make of the same fields, at the top
// level, in embeds of either kind and in a write's answer, as is a refusal of one of its values.
TEST(RestApi, WideRowsAnswerByteForByteAsNarrowOnes)
{
    const SeededLab lab = seedLab();
    std::vector<std::string> patientIds = {lab.patientId};
    for (int i = 0; i < 2; ++i)
        patientIds.push_back(insertRow(lab.user, "patients",
            {{"full_name", "Wide " + std::to_string(i)}, {"age", 50 + i}, {"gender", "Female"},
                {"doctor_id", lab.doctorId}, {"guardian_name", i ? json("G\"uardian\\") : json(nullptr)}})["id"]);
    // Columns, aliases (one longer than PostgreSQL keeps), casts, nulls, a star and an embed.
    std::vector<std::string> patientItems = {"*", "doctor:doctors(name,id)"};
    for (int i = 0; patientItems.size() < 320; ++i) {
        const std::string n = std::to_string(i);
        for (const std::string &item :
            std::vector<std::string> {"full_name", "a" + n + ":age::text", "guardian_name", "s" + n + ":selected_tests",
                "c" + n + ":created_at::date", "n" + n + ":patient_number::numeric", std::string(70, 'l') + n + ":age"})
            patientItems.push_back(item);
    }
    const std::string wide = enc(selectOf(patientItems));
    std::vector<std::string> rows;
    for (const std::string &id : patientIds)
        rows.push_back("{" + narrowFields(lab.user, "patients", patientItems, id) + "}");
    const HttpResult top = restGet(lab.user,
        "patients?select=" + wide + "&id=in.(" + patientIds[0] + "," + patientIds[1] + "," + patientIds[2]
            + ")&order=patient_number");
    EXPECT_EQ(top.status, 200);
    EXPECT_EQ(top.body, "[" + rows[0] + ", \n " + rows[1] + ", \n " + rows[2] + "]");

    // Many-to-one and one-to-many embeds of wide rows.
    std::vector<std::string> doctorItems;
    for (int i = 0; doctorItems.size() < 300; ++i)
        for (const std::string &item :
            std::vector<std::string> {"name", "p" + std::to_string(i) + ":phone_number", "id"})
            doctorItems.push_back(item);
    const std::string wideDoctor = selectOf(doctorItems);
    const HttpResult toOne = restGet(
        lab.user, "patients?select=" + enc("id,doctor:doctors(" + wideDoctor + ")") + "&id=eq." + patientIds[1]);
    EXPECT_EQ(toOne.body,
        "[{\"id\":\"" + patientIds[1] + "\",\"doctor\":{" + narrowFields(lab.user, "doctors", doctorItems, lab.doctorId)
            + "}}]");
    std::vector<std::string> embedItems(patientItems.begin() + 2, patientItems.end());
    const HttpResult toMany = restGet(lab.user,
        "doctors?select=" + enc("name,patients(" + selectOf(embedItems) + ")") + "&id=eq." + lab.doctorId
            + "&patients.order=patient_number");
    std::string embedded;
    for (const std::string &id : patientIds)
        embedded += (embedded.empty() ? "{" : ", \n {") + narrowFields(lab.user, "patients", embedItems, id) + "}";
    EXPECT_EQ(toMany.body, "[{\"name\":\"Dr. Rao\",\"patients\":[" + embedded + "]}]");

    // A write's answer, and a refusal of one of a wide row's values.
    const HttpResult changed
        = restPatch(lab.user, "patients?select=" + wide + "&id=eq." + patientIds[2], {{"age", 77}});
    EXPECT_EQ(changed.body, "[{" + narrowFields(lab.user, "patients", patientItems, patientIds[2]) + "}]");
    const HttpResult refused = restGet(lab.user,
        "patients?select=" + enc(selectOf(std::vector<std::string>(300, "full_name::uuid"))) + "&id=eq."
            + patientIds[1]);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["code"], "22P02");
    EXPECT_EQ(refused.json()["message"], "invalid input syntax for type uuid: \"Wide 0\"") << refused.body;
}

// `answer` (an array of objects, or one object) with the fields of each of its outer objects written
// `times` times over: what a select of its items repeated `times` times answers.
std::string repeatFields(const std::string &answer, std::size_t times)
{
    const int objectDepth = answer.empty() || answer.front() != '[' ? 0 : 1;
    std::string out;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const char c = answer[i];
        if (inString) {
            inString = escaped || c != '"';
            escaped = !escaped && c == '\\';
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (c == '{' && depth == objectDepth)
                start = i + 1;
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
            if (c == '}' && depth == objectDepth)
                for (std::size_t k = 1; k < times; ++k)
                    out += "," + answer.substr(start, i - start);
        }
        out += c;
    }
    return out;
}

// A read whose select list is wide (made in pieces) answers, byte for byte and with the same
// status and range, what the same read of a narrow list answers with its fields repeated: the
// rows' separators, the pieces' joins, the count, a range and a single object.
TEST(RestApi, WideReadsAnswerAsTheSameReadsOfNarrowLists)
{
    const SeededLab lab = seedLab();
    for (int i = 0; i < 2; ++i)
        insertRow(lab.user, "patients",
            {{"full_name", "Wide \"" + std::to_string(i) + "\\"}, {"age", 50 + i}, {"gender", "Female"},
                {"doctor_id", lab.doctorId}, {"guardian_name", i ? json("G, \n {uardian}") : json(nullptr)}});
    const std::string longAlias = std::string(70, 'l');
    struct Case
    {
        const char *name;
        std::string table;
        // A narrow list and the number of fields it makes. An embed is a sub-select a row: beside a
        // star, a few dozen of them make a wide list.
        std::vector<std::string> items;
        std::size_t fields;
        std::string query;
        HttpHeaders headers;
    };
    const HttpHeaders single = {{"Accept", "application/vnd.pgrst.object+json"}};
    const std::vector<Case> cases = {
        {"columns", "patients", {"id", "full_name", "guardian_name", "selected_tests", "created_at"}, 5,
            "&order=patient_number", {}},
        {"casts", "patients", {"full_name::text", "age::text", "created_at::date", "patient_number::numeric"}, 4,
            "&order=patient_number.desc", {}},
        {"aliases and casts", "patients", {"a:full_name::text", "b:age", longAlias + ":guardian_name", "c:id::text"}, 4,
            "&order=age", {}},
        {"a star", "patients", {"*"}, 14, "&order=patient_number", {}},
        {"an embed of one row", "patients", {"*", "doctor:doctors(name,id)"}, 15, "&order=patient_number", {}},
        {"an embed of many rows", "doctors", {"*", "patients(full_name,guardian_name)"}, 10, "", {}},
        {"a count and a range", "patients", {"full_name::text", "age"}, 2, "&order=patient_number&offset=1&limit=1",
            {{"Prefer", "count=exact"}}},
        {"no rows, counted", "patients", {"full_name::text", "age"}, 2, "&age=gt.200", {{"Prefer", "count=exact"}}},
        {"a single object", "patients", {"*", "doctor:doctors(name)"}, 15, "&age=eq.51", single},
        {"a single object of no row", "patients", {"full_name::text", "age"}, 2, "&age=eq.200", single},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t times = 300 / c.fields + 1;
        std::vector<std::string> wideItems;
        for (std::size_t k = 0; k < times; ++k)
            wideItems.insert(wideItems.end(), c.items.begin(), c.items.end());
        const HttpResult narrow = restGet(lab.user, c.table + "?" + sel(selectOf(c.items)) + c.query, c.headers);
        const HttpResult wide = restGet(lab.user, c.table + "?" + sel(selectOf(wideItems)) + c.query, c.headers);
        EXPECT_EQ(wide.status, narrow.status) << wide.body.substr(0, 300);
        EXPECT_EQ(wide.header("Content-Range"), narrow.header("Content-Range"));
        EXPECT_EQ(wide.body, narrow.status < 300 ? repeatFields(narrow.body, times) : narrow.body);
    }
}

// PostgreSQL takes 1,664 entries in a select's target list: the select list, and a column the select
// is sorted by that the list does not hold as it is. A wide row made in pieces is refused as it was
// whole, at the same count.
TEST(RestApi, AWideSelectIsRefusedWherePostgreSqlsTargetListEnds)
{
    const SeededLab lab = seedLab();
    struct Case
    {
        const char *item;
        int count;
        const char *order;
        int status;
    };
    const std::vector<Case> cases = {
        {"full_name", 1664, "", 200},
        {"full_name", 1665, "", 413},
        {"full_name", 1663, "age", 200},
        {"full_name", 1664, "age", 413},
        {"full_name", 1664, "full_name.desc,full_name", 200},
        {"full_name::text", 1664, "full_name", 200},
        {"age::int", 1664, "age", 200},
        {"age::integer", 1664, "age", 200},
        {"age::text", 1664, "age", 413},
        {"x:full_name", 1663, "age,age.desc", 200},
        {"x:full_name", 1662, "age,gender", 200},
        {"x:full_name", 1663, "age,gender", 413},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " x " + std::to_string(c.count) + " order " + c.order);
        const std::string list = selectOf(std::vector<std::string>(static_cast<std::size_t>(c.count), c.item));
        const HttpResult answer = restGet(lab.user,
            "patients?limit=1&select=" + enc(list) + (*c.order ? std::string("&order=") + c.order : std::string()));
        EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 200);
        if (c.status == 413) {
            EXPECT_EQ(answer.json()["code"], "54011");
            EXPECT_EQ(answer.json()["message"], "target lists can have at most 1664 entries");
        }
    }
}

TEST(RestApi, EveryFilterOperatorSelectsTheRightRows)
{
    const SeededLab lab = seedLab();
    for (const auto &[category, amount] :
        std::vector<std::pair<std::string, json>> {{"Rent", 100}, {"Reagents", 5}, {"rental", 7}, {"Misc", nullptr}})
        insertRow(lab.user, "expenses",
            {{"category", category}, {"amount", amount.is_null() ? json(0) : amount},
                {"note", amount.is_null() ? json(nullptr) : json("n")}});
    const auto categories = [&](const std::string &filter) {
        std::multiset<std::string> out;
        const HttpResult answer
            = restGet(lab.user, "expenses?select=category&owner_id=eq." + lab.user.id + "&" + filter);
        EXPECT_EQ(answer.status, 200) << filter << " " << answer.body;
        for (const json &row : answer.json())
            out.insert(row["category"]);
        return out;
    };
    using Set = std::multiset<std::string>;
    EXPECT_EQ(categories("amount=eq.100"), (Set {"Rent"}));
    EXPECT_EQ(categories("amount=gt.100"), (Set {"Rent"})); // the seeded 1500 Rent
    EXPECT_EQ(categories("amount=gte.100"), (Set {"Rent", "Rent"}));
    EXPECT_EQ(categories("amount=lt.7"), (Set {"Reagents", "Misc"}));
    EXPECT_EQ(categories("amount=lte.7"), (Set {"Reagents", "rental", "Misc"}));
    EXPECT_EQ(categories("category=neq.Rent"), (Set {"Reagents", "rental", "Misc"}));
    EXPECT_EQ(categories("category=like.Re*"), (Set {"Rent", "Rent", "Reagents"}));
    EXPECT_EQ(categories("category=ilike.*ent*"), (Set {"Rent", "Rent", "Reagents", "rental"}));
    EXPECT_EQ(categories("note=is.null"), (Set {"Rent", "Misc"}));
    EXPECT_EQ(categories("note=not.is.null"), (Set {"Rent", "Reagents", "rental"}));
    EXPECT_EQ(categories("category=not.in.(Rent,Misc)"), (Set {"Reagents", "rental"}));
    EXPECT_EQ(categories("category=eq.Rent&amount=lt.1000"), (Set {"Rent"}));
    EXPECT_EQ(categories("category=in.()"), Set {});
}

TEST(RestApi, OrAndFiltersSelectTheRowsTheirTreeSays)
{
    const SeededLab lab = seedLab();
    for (const auto &[category, note] : std::vector<std::pair<std::string, std::string>> {
             {"Rent", "a,b(c)"}, {"Reagents", "say \"hi\""}, {"rental", "50%_off"}, {"Misc", "plain"}})
        insertRow(lab.user, "expenses", {{"category", category}, {"amount", 1}, {"note", note}});
    const auto categories = [&](const std::string &filter) {
        std::multiset<std::string> out;
        const HttpResult answer
            = restGet(lab.user, "expenses?select=category&amount=eq.1&owner_id=eq." + lab.user.id + "&" + filter);
        EXPECT_EQ(answer.status, 200) << filter << " " << answer.body;
        for (const json &row : answer.json())
            out.insert(row["category"]);
        return out;
    };
    using Set = std::multiset<std::string>;
    EXPECT_EQ(categories("or=" + enc("(category.eq.Misc,note.ilike.*SAY*)")), (Set {"Reagents", "Misc"}));
    EXPECT_EQ(categories("or=" + enc("(category.eq.Misc,and(category.like.Re*,note.eq.\"a,b(c)\"))")),
        (Set {"Rent", "Misc"}));
    EXPECT_EQ(categories("not.or=" + enc("(category.eq.Misc,category.eq.Rent)")), (Set {"Reagents", "rental"}));
    EXPECT_EQ(
        categories("and=" + enc("(category.ilike.r*,not.and(note.eq.\"say \\\"hi\\\"\"))")), (Set {"Rent", "rental"}));
    EXPECT_EQ(categories("or=" + enc("(category.not.ilike.r*,note.in.(\"a,b(c)\",x))")), (Set {"Rent", "Misc"}));
    // "%" and "_" escaped in a pattern stand for themselves; "*" is the wildcard.
    EXPECT_EQ(categories("or=" + enc("(note.ilike.\"*\\\\%\\\\_*\")")), (Set {"rental"}));
    EXPECT_EQ(categories("or=" + enc("(note.ilike.*\\%*,category.eq.Misc)")), (Set {"rental", "Misc"}));
    // Values are bound: a quote or a statement in one is only text.
    EXPECT_EQ(categories("or=" + enc("(category.eq.\"x') or true --\")")), Set {});
    // Two trees and a plain filter all hold.
    EXPECT_EQ(categories("or=" + enc("(category.eq.Rent,category.eq.Misc)") + "&and=" + enc("(note.neq.plain)")
                  + "&category=neq.Misc"),
        (Set {"Rent"}));
    // Updates and deletes take trees as their filters.
    EXPECT_EQ(restPatch(lab.user, "expenses?or=" + enc("(category.eq.Misc,category.eq.rental)"), {{"amount", 2}})
                  .json()
                  .size(),
        2u);
    EXPECT_EQ(categories("or=" + enc("(category.eq.Misc,category.eq.rental)")), Set {});
}

TEST(RestApi, OrFiltersAnswerUnknownColumnsAndTreesBeyondTheirBoundsInTheErrorShape)
{
    const SeededLab lab = seedLab();
    const auto refused = [&](const std::string &query, int status, const std::string &code) {
        SCOPED_TRACE(query);
        const HttpResult answer = restGet(lab.user, query);
        EXPECT_EQ(answer.status, status) << answer.body;
        const json body = answer.json();
        EXPECT_EQ(body["code"], code);
        for (const char *key : {"code", "message", "details", "hint"})
            EXPECT_TRUE(body.contains(key)) << key;
    };
    refused("expenses?or=" + enc("(nope.eq.1,category.eq.x)"), 400, "42703");
    refused("expenses?or=" + enc("(category.eq.1"), 400, "PGRST100");
    std::string deep = "(category.eq.x";
    for (int i = 1; i <= kMaxLogicDepth; ++i)
        deep += ",or(category.eq.x";
    deep += std::string(kMaxLogicDepth + 1, ')');
    refused("expenses?or=" + enc(deep), 400, "PGRST100");
    std::string many = "(";
    for (int i = 0; i <= kMaxLogicConditions; ++i)
        many += (i ? ",category.eq." : "category.eq.") + std::to_string(i);
    refused("expenses?or=" + enc(many + ")"), 400, "PGRST100");
    // At the bounds the request is answered.
    std::string most = "(";
    for (int i = 0; i < kMaxLogicConditions; ++i)
        most += (i ? ",category.eq." : "category.eq.") + std::to_string(i);
    EXPECT_EQ(restGet(lab.user, "expenses?select=id&or=" + enc(most + ")")).status, 200);
}

TEST(RestApi, OrdersBySeveralKeysPagesWithLimitOffsetAndRange)
{
    const SeededLab lab = seedLab();
    for (const auto &[category, amount] :
        std::vector<std::pair<std::string, int>> {{"B", 1}, {"A", 2}, {"B", 3}, {"A", 4}})
        insertRow(lab.user, "expenses", {{"category", category}, {"amount", amount}});
    const std::string base = "expenses?select=category,amount&owner_id=eq." + lab.user.id;
    const auto amounts = [](const HttpResult &r) {
        std::vector<int> out;
        for (const json &row : r.json())
            out.push_back(row["amount"]);
        return out;
    };
    EXPECT_EQ(
        amounts(restGet(lab.user, base + "&order=category.asc,amount.desc")), (std::vector<int> {4, 2, 3, 1, 1500}));
    EXPECT_EQ(amounts(restGet(lab.user, base + "&order=category.asc,amount.desc&limit=2&offset=1")),
        (std::vector<int> {2, 3}));
    const HttpResult ranged
        = restGet(lab.user, base + "&order=amount.asc", {{"Range", "1-2"}, {"Prefer", "count=exact"}});
    EXPECT_EQ(amounts(ranged), (std::vector<int> {2, 3}));
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.header("Content-Range"), "1-2/5");

    // The import's paging: id descending with nulls last, pages of a fixed size until a short page.
    std::vector<std::string> seen;
    for (int offset = 0;; offset += 2) {
        const json page = restGet(lab.user,
            "expenses?select=id&owner_id=eq." + lab.user.id
                + "&order=id.desc.nullslast&limit=2&offset=" + std::to_string(offset))
                              .json();
        for (const json &row : page)
            seen.push_back(row["id"]);
        if (page.size() < 2)
            break;
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    EXPECT_EQ(restGet(lab.user,
                  "audit_logs?select=*&owner_id=eq." + lab.user.id
                      + "&order=created_at.desc.nullslast,id.desc.nullslast&limit=5000")
                  .json()
                  .size(),
        1u);
}

TEST(RestApi, BillingReadsByIdListsAndDeletesWithTheirCascades)
{
    const SeededLab lab = seedLab();
    const HttpResult patients = restGet(lab.user,
        "patients?select=" + enc("id, full_name, patient_number") + "&owner_id=eq." + lab.user.id + "&id=in.("
            + lab.patientId + ")");
    EXPECT_EQ(patients.json(),
        json::parse(R"([{"id":")" + lab.patientId + R"(","full_name":"Pat One","patient_number":1}])"));
    const HttpResult payments = restGet(lab.user,
        "payments?select=*&owner_id=eq." + lab.user.id + "&invoice_id=in.(" + lab.invoiceId + ")&order=paid_at.desc");
    ASSERT_EQ(payments.json().size(), 1u);
    EXPECT_EQ(payments.json()[0]["payment_method"], "Cash");
    const json invoice = restGet(lab.user, "invoices?select=*&id=eq." + lab.invoiceId + "&owner_id=eq." + lab.user.id,
        {{"Accept",
            kSingleObject}}).json();
    EXPECT_EQ(invoice["invoice_number"], 1);
    EXPECT_EQ(invoice["discount_amount"], 0.0);

    // Deleting the invoice takes its lines and payments; deleting the patient its reports.
    EXPECT_EQ(restDelete(lab.user, "invoices?id=eq." + lab.invoiceId + "&owner_id=eq." + lab.user.id, "").status, 204);
    EXPECT_EQ(restGet(lab.user, "invoice_items?invoice_id=eq." + lab.invoiceId).body, "[]");
    EXPECT_EQ(restGet(lab.user, "payments?invoice_id=eq." + lab.invoiceId).body, "[]");
    EXPECT_EQ(restDelete(lab.user, "patients?id=eq." + lab.patientId + "&owner_id=eq." + lab.user.id, "").status, 204);
    EXPECT_EQ(restGet(lab.user, "reports?select=id&owner_id=eq." + lab.user.id).body, "[]");
    // The message history outlives the patient.
    const json notification
        = restGet(lab.user, "notifications?select=patient_id,status&id=eq." + lab.notificationId).json();
    EXPECT_EQ(notification, json::parse(R"([{"patient_id":null,"status":"Pending"}])"));
}

TEST(RestApi, NumbersArePerLabAndUploadedNumbersMoveTheCounterOn)
{
    const SeededLab first = seedLab();
    const SeededLab second = seedLab();
    EXPECT_EQ(
        restGet(second.user, "patients?select=patient_number&id=eq." + second.patientId).json()[0]["patient_number"],
        1);
    const json uploaded = insertRow(
        first.user, "patients", {{"full_name", "Old"}, {"age", 1}, {"gender", "Male"}, {"patient_number", 41}});
    EXPECT_EQ(uploaded["patient_number"], 41);
    const json next = insertRow(first.user, "patients", {{"full_name", "New"}, {"age", 1}, {"gender", "Male"}});
    EXPECT_EQ(next["patient_number"], 42);
}

TEST(RestApi, OneReportPerPatientAndTest)
{
    const SeededLab lab = seedLab();
    const HttpResult again = restPost(lab.user, "reports",
        {{"patient_id", lab.patientId}, {"test_name", "CBC"}, {"status", "Completed"}, {"owner_id", lab.user.id}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json()["code"], "23505");
}

TEST(RestApi, RemoteProceduresAnswerScalarsRowsAndNothing)
{
    const SeededLab lab = seedLab();
    const HttpResult admin = rpc(lab.user, "is_admin");
    EXPECT_EQ(admin.status, 200);
    EXPECT_EQ(admin.body, "false");
    const HttpResult deducted = rpc(lab.user, "deduct_stock_for_report", {{"p_report_id", lab.reportId}});
    EXPECT_EQ(deducted.status, 204);
    EXPECT_TRUE(deducted.body.empty());
    const HttpResult unknown = rpc(lab.user, "no_such_function");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json()["code"], "PGRST202");
    const HttpResult wrongArgs = rpc(lab.user, "deduct_stock_for_report", {{"report", lab.reportId}});
    EXPECT_EQ(wrongArgs.status, 404);
    EXPECT_EQ(wrongArgs.json()["code"], "PGRST202");
    const HttpResult badValue = rpc(lab.user, "deduct_stock_for_report", {{"p_report_id", "not-a-uuid"}});
    EXPECT_EQ(badValue.status, 400);
    EXPECT_EQ(badValue.json()["code"], "22P02");
}

// One answer is bounded: a larger one is refused in the error shape with what to do about it, a
// write that would answer it is undone, and the same rows asked for a page at a time are answered.
TEST(RestApi, AnAnswerOverTheBoundIsRefusedAndAWriteThatWouldAnswerItIsUndone)
{
    constexpr std::size_t kBound = 64 << 10;
    const auto gateway = backend().startGateway([](GatewayConfig &config) { config.maxAnswerBytes = kBound; });
    const TestUser user = backend().createUser();
    json doctors = json::array();
    for (int i = 0; i < 400; ++i)
        doctors.push_back({{"name", "Dr " + std::to_string(i) + " " + std::string(200, 'x')}});
    const auto send = [&](const std::string &method, const std::string &query, const std::string &body,
                          const std::string &prefer) {
        return backend().requestTo(*gateway, method, "/rest/v1/" + query, body, user.accessToken, {{"Prefer", prefer}});
    };
    const auto stored = [&] {
        return backend().adminQuery(
            "select count(*) as n from public.doctors where owner_id = $1::uuid", {user.id})[0]["n"];
    };
    struct Case
    {
        const char *name;
        std::string method;
        std::string query;
        std::string body;
        std::string prefer;
        int status;
        std::string rowsAfter;
    };
    const Case cases[] = {
        {"a bulk insert answered with its 400 rows", "POST", "doctors", doctors.dump(), "return=representation", 413,
            "0"},
        {"the same insert answered with nothing", "POST", "doctors", doctors.dump(), "return=minimal", 201, "400"},
        {"all 400 read at once", "GET", "doctors?select=*", "", "", 413, "400"},
        {"a page of 100", "GET", "doctors?select=*&order=name&limit=100", "", "", 200, "400"},
        {"only the ids of all 400", "GET", "doctors?select=id", "", "", 200, "400"},
        {"an update answered with its 400 rows", "PATCH", "doctors?owner_id=eq." + user.id, R"({"clinic_name":"C"})",
            "return=representation", 413, "400"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer = send(c.method, c.query, c.body, c.prefer);
        EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 300);
        if (c.status == 413) {
            const json error = answer.json();
            EXPECT_EQ(error.value("code", ""), "54000");
            EXPECT_NE(error.value("message", "").find("too large"), std::string::npos) << answer.body;
            EXPECT_NE(error.value("hint", "").find("fewer rows"), std::string::npos) << answer.body;
        }
        EXPECT_EQ(stored(), c.rowsAfter);
    }
    EXPECT_EQ(backend().adminQuery("select count(*) as n from public.doctors where owner_id = $1::uuid "
                                   "and clinic_name is not null",
                  {user.id})[0]["n"],
        "0")
        << "the refused update was undone";
    EXPECT_EQ(GatewayConfig {}.maxAnswerBytes, std::size_t(16) << 20);
}

// A read's answer comes from PostgreSQL as a head (its size) and then pieces of its text. Pieces that
// do not come in order, or whose bytes are not the size the head announced, are an internal fault
// (answered 500 and logged), never a body sent as if whole: here from statements that send them so.
TEST(RestApi, AnAnswerWhosePiecesDoNotMatchItsHeadIsAnInternalFault)
{
    constexpr std::size_t kLimit = 64;
    struct Row
    {
        long long index; // 0: the head
        std::string bytes; // a head's: the size it announces, or "" for none
    };
    struct Case
    {
        const char *name;
        std::vector<Row> rows;
        bool keepBody;
        std::optional<std::string> body; // as put together
        const char *fault; // nullptr: none
    };
    const std::vector<Case> cases {
        {"in order", {{0, "6"}, {1, "abc"}, {2, "def"}}, true, "abcdef", nullptr},
        {"in order, its text not wanted (HEAD)", {{0, "6"}, {1, "abc"}, {2, "def"}}, false, "", nullptr},
        {"an empty text", {{0, "0"}}, true, "", nullptr},
        {"no text", {{0, ""}}, true, std::nullopt, nullptr},
        {"out of order", {{0, "6"}, {2, "def"}, {1, "abc"}}, true, {}, "piece 2 came where piece 1 was due"},
        {"a piece twice", {{0, "6"}, {1, "abc"}, {1, "abc"}}, true, {}, "piece 1 came where piece 2 was due"},
        {"a piece left out", {{0, "6"}, {1, "abc"}, {3, "def"}}, true, {}, "piece 3 came where piece 2 was due"},
        {"a piece before the head", {{1, "abc"}, {0, "3"}}, true, {}, "piece 1 came where the head was due"},
        {"a second head", {{0, "3"}, {1, "abc"}, {0, "3"}}, true, {}, "the head came where piece 2 was due"},
        {"short", {{0, "6"}, {1, "abc"}}, true, {}, "they hold 3 of the 6 bytes announced"},
        {"short, its text not wanted (HEAD)", {{0, "6"}, {1, "abc"}}, false, {},
            "they hold 3 of the 6 bytes announced"},
        {"long", {{0, "4"}, {1, "abc"}, {2, "def"}}, true, {}, "piece 2 goes past the 4 bytes announced"},
        {"long, its text not wanted (HEAD)", {{0, "4"}, {1, "abc"}, {2, "def"}}, false, {},
            "piece 2 goes past the 4 bytes announced"},
        {"a piece of no text", {{0, ""}, {1, "abc"}}, true, {}, "piece 1 came for an answer of no text"},
        {"a size below nothing", {{0, "-1"}}, true, {}, "a size of -1 bytes"},
    };
    PgConnection conn(backend().adminConnInfo());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows as the REST layer's statement sends them, in binary form: the index, the rows'
        // count, the size, the total and the piece.
        std::string values;
        for (const Row &row : c.rows) {
            const std::string size = row.index == 0 && !row.bytes.empty() ? row.bytes : "NULL";
            const std::string piece = row.index == 0 ? "NULL" : "convert_to('" + row.bytes + "', 'UTF8')";
            values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(&row - c.rows.data()) + ", "
                + std::to_string(row.index) + ", 2, " + size + ", NULL, " + piece + ")";
        }
        const std::string sql = "SELECT i::bigint, n::bigint, s::bigint, t::bigint, p::bytea FROM (VALUES " + values
            + ") AS v(o, i, n, s, t, p) ORDER BY o";
        try {
            const RestAnswer answer = readPiecedAnswer(conn, sql, {}, kLimit, c.keepBody);
            EXPECT_TRUE(c.fault == nullptr) << "put together, not refused as: " << c.fault;
            EXPECT_EQ(answer.body, c.body);
            EXPECT_EQ(answer.rows, 2);
        } catch (const ApiError &error) {
            ADD_FAILURE() << "refused as the client's: " << error.what();
        } catch (const PgError &error) {
            ADD_FAILURE() << "a database error: " << error.what();
        } catch (const std::runtime_error &error) {
            ASSERT_NE(c.fault, nullptr) << error.what();
            EXPECT_EQ(error.what(), "the answer's pieces are corrupt: " + std::string(c.fault));
        }
        // The rows after the fault were read: the connection goes on (the request's transaction is
        // rolled back on it).
        EXPECT_EQ(conn.exec("select 1").text(0, 0), "1");
    }
    // An answer over the limit is the client's to narrow, from its head.
    try {
        (void)readPiecedAnswer(
            conn, "SELECT 0::bigint, 1::bigint, 65::bigint, NULL::bigint, NULL::bytea", {}, kLimit, true);
        ADD_FAILURE() << "an answer over the limit was put together";
    } catch (const ApiError &error) {
        EXPECT_EQ(error.status(), 413) << error.what();
    }
}

} // namespace
} // namespace quorvel::backend::tests

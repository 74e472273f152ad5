// The migrate actions of offline-sync: rows go into the token's lab only, a repeated push does not
// duplicate, the server's own counts and digests decide the verdict, files land in the lab's
// folder, and only a verified migration turns the lab online for good.

#include "test_support.h"

#include "crypto.h"
#include "migration_load.h"
#include "pg_pool.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel::backend::tests {
namespace {

// Every action in these tests goes to this one function path; the body's "action" field picks
// enroll or one of the migrate steps.
const char *const kFunction = "/functions/v1/offline-sync";

// Migrate calls carry the device's sync token in x-device-token. They pass std::nullopt where
// onlineLab's enrolment passes the user's access token, so everything after enrolment runs on the
// device token alone.
HttpResult call(const json &body, const std::string &token)
{
    return backend().request("POST", kFunction, body.dump(), std::nullopt, {{"x-device-token", token}});
}

// A test lab: the signed-up user, whose id serves as the lab's accountId and owner_id, plus the
// sync token its enrolled PC uses.
struct Lab
{
    TestUser user;
    std::string token;
};

// Builds a lab ready for migrate calls: a new user, then an enrolment of device "pc-1" that must
// answer 200 with a syncToken, then the directive written straight into public.labs. The default
// "online" is what migrate_begin accepts; "offline" gives the lab the first test expects to be
// refused.
Lab onlineLab(const std::string &directive = "online")
{
    Lab lab {backend().createUser(), {}};
    const HttpResult enrolled = backend().request("POST", kFunction,
        json {{"action", "enroll"}, {"accountId", lab.user.id}, {"fp", "pc-1"}}.dump(), lab.user.accessToken);
    EXPECT_EQ(enrolled.status, 200) << enrolled.body;
    lab.token = enrolled.json()["syncToken"].get<std::string>();
    backend().adminQuery("update public.labs set offline_directive = $2 where owner_id = $1", {lab.user.id, directive});
    return lab;
}

// Opens a migration and returns its id. A failed begin is recorded by the EXPECT and yields an
// empty id instead of throwing, and the test carries on with that id.
std::string begin(const Lab &lab)
{
    const HttpResult answer = call({{"action", "migrate_begin"}, {"accountId", lab.user.id}}, lab.token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json().value("migrationId", std::string());
}

// Returns the raw answer, so callers can check the status on success and the "code" on refusal.
// Push and finish both name the migration, because a lab can open more than one.
HttpResult push(const Lab &lab, const std::string &migration, const std::string &table, const json &rows)
{
    return call({{"action", "migrate_push"}, {"accountId", lab.user.id}, {"migrationId", migration}, {"table", table},
                    {"rows", rows}},
        lab.token);
}

// expected maps each table name to {count, digest} of the ids the PC believes it sent. The answer
// carries "verified" and, when that is false, "mismatches".
HttpResult finish(const Lab &lab, const std::string &migration, const json &expected)
{
    return call(
        {{"action", "migrate_finish"}, {"accountId", lab.user.id}, {"migrationId", migration}, {"expected", expected}},
        lab.token);
}

// Builds the digest form the finish is checked against: ids sorted as text, joined with single
// commas and no trailing comma, then hashed with sha256Hex. The vector is taken by value, so
// sorting never reorders the caller's list. Send order does not matter: {"b","a"} and {"a","b"}
// both hash "a,b".
std::string digestOf(std::vector<std::string> ids)
{
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const std::string &id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    return sha256Hex(joined);
}

// One fixed creation time for every built row. Rows built separately for the same id carry the
// same timestamps, as in the attempts whose abandoned and PC pages both rebuild the kept patient.
const char *const kCreated = "2025-01-05T15:07:00.000Z";

// Each builder returns one row in the column shape a PC sends for its table: the id the migration
// files it under, explicit nulls for empty optional columns, and links to other rows by id. A case
// can point a link at a row that exists, one that never arrived, or another lab's.
json doctor(const std::string &id, const std::string &name)
{
    return {{"id", id}, {"name", name}, {"clinic_name", nullptr}, {"phone_number", nullptr}, {"designation", "MD"},
        {"qualifications", nullptr}, {"created_at", kCreated}};
}

// A missing doctorId becomes JSON null rather than an absent key. selected_tests goes as a JSON
// array, which the first push test reads back from the database as the array text "{CBC,LFT}".
json patient(const std::string &id, int number, const std::optional<std::string> &doctorId)
{
    return {{"id", id}, {"patient_number", number}, {"full_name", "P " + std::to_string(number)},
        {"guardian_name", nullptr}, {"age", 40}, {"gender", "Other"}, {"mobile_number", nullptr}, {"address", nullptr},
        {"date_of_birth", "1984-05-06"}, {"doctor_id", doctorId ? json(*doctorId) : json(nullptr)},
        {"selected_tests", json::array({"CBC", "LFT"})}, {"created_at", kCreated}};
}

json invoice(const std::string &id, const std::string &patientId, int number)
{
    return {{"id", id}, {"patient_id", patientId}, {"invoice_number", number}, {"discount_amount", 0},
        {"notes", nullptr}, {"created_at", kCreated}, {"updated_at", kCreated}};
}

json invoiceItem(const std::string &id, const std::string &invoiceId)
{
    return {{"id", id}, {"invoice_id", invoiceId}, {"test_name", "CBC"}, {"amount", 250}};
}

json payment(const std::string &id, const std::string &invoiceId)
{
    return {{"id", id}, {"invoice_id", invoiceId}, {"amount", 100}, {"payment_method", "Cash"}, {"note", nullptr},
        {"paid_at", kCreated}};
}

json report(const std::string &id, const std::string &patientId, const std::string &testName)
{
    return {{"id", id}, {"patient_id", patientId}, {"test_name", testName}, {"status", "Completed"},
        {"technician_id", nullptr}, {"created_at", kCreated}, {"updated_at", kCreated}};
}

json reportResult(const std::string &id, const std::string &reportId)
{
    return {{"id", id}, {"report_id", reportId}, {"parameter_name", "Haemoglobin"}, {"unit", "g/dL"},
        {"reference_range", "12 - 16"}, {"result_value", "13"}, {"result_flag", "Normal"}, {"created_at", kCreated}};
}

// The ids of the lab's rows in a table, sorted.
std::vector<std::string> idsOf(const Lab &lab, const std::string &table)
{
    // The table name is pasted into the SQL text, so callers pass only names from a fixed list.
    // The lab is picked by owner_id, the one bound parameter.
    std::vector<std::string> ids;
    for (const json &row : backend().adminQuery(
             "select id::text as id from public." + table + " where owner_id = $1::uuid order by id", {lab.user.id}))
        ids.push_back(row["id"].get<std::string>());
    return ids;
}

// The lab's online rows from before it went offline: a patient its PC still holds (number 1) and a
// doctor the PC has since removed.
struct OnlineRows
{
    // Fresh ids for each OnlineRows, so one case's online rows cannot collide with another's.
    std::string patient = newUuid();
    std::string doctor = newUuid();
};

// Inserts straight into the tables with admin SQL, outside any migration, as rows the lab made
// while online. The patient takes number 1, the number the PC's copy of that patient uses in the
// attempts below.
OnlineRows addOnlineRows(const Lab &lab)
{
    OnlineRows rows;
    backend().adminQuery("insert into public.patients (id, owner_id, patient_number, full_name, age, gender) "
                         "values ($1::uuid, $2::uuid, 1, 'P 1', 40, 'Other')",
        {rows.patient, lab.user.id});
    backend().adminQuery("insert into public.doctors (id, owner_id, name) values ($1::uuid, $2::uuid, 'Dr Gone')",
        {rows.doctor, lab.user.id});
    return rows;
}

// adminQuery returns values as text, so the summed count is compared with "2": one for the patient
// and one for the doctor. That result means neither online row has been removed yet.
bool onlineRowsStay(const OnlineRows &rows)
{
    return backend().adminQuery("select (select count(*) from public.patients where id = $1::uuid) + "
                                "(select count(*) from public.doctors where id = $2::uuid) as n",
               {rows.patient, rows.doctor})[0]["n"]
        == "2";
}

using Pages = std::vector<std::pair<std::string, json>>;

// Pushes the pages into the migration; the finish's expected counts and digests of the rows sent.
json pushAll(const Lab &lab, const std::string &migration, const Pages &pages)
{
    // Ids gather per table across pages, so two patient pages of 2 and 1 rows give patients {count
    // 3, digest of all three ids}. The expectation comes from what was sent, never from the
    // server's answers, so the finish checks the server's own counts against it.
    std::map<std::string, std::vector<std::string>> ids;
    for (const auto &[table, rows] : pages) {
        const HttpResult answer = push(lab, migration, table, rows);
        EXPECT_EQ(answer.status, 200) << table << ": " << answer.body;
        for (const json &row : rows)
            ids[table].push_back(row["id"].get<std::string>());
    }
    // Starting from an object keeps the result {} rather than null when no pages are given.
    json expected = json::object();
    for (const auto &[table, list] : ids)
        expected[table] = {{"count", list.size()}, {"digest", digestOf(list)}};
    return expected;
}

// After a verified finish the lab holds exactly the rows its PC sent, in every table of the switch.
void expectExactlyThePcsRows(const Lab &lab, const Pages &pages)
{
    // operator[] gives an empty list for any table the PC sent nothing for, so that table must
    // hold no rows of the lab at all. This is how the online doctor the PC removed, and every row
    // of an abandoned attempt, are shown to be gone. lab_profile is not checked here; its row is
    // the lab's own row in public.labs.
    std::map<std::string, std::vector<std::string>> sent;
    for (const auto &[table, rows] : pages)
        for (const json &row : rows)
            sent[table].push_back(row["id"].get<std::string>());
    for (const char *table : {"doctors", "technicians", "patients", "tests", "test_parameters", "reports",
             "report_results", "invoices", "invoice_items", "payments", "lab_stock_items", "report_templates",
             "expenses", "full_body_templates", "audit_logs"}) {
        std::vector<std::string> expected = sent[table];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(idsOf(lab, table), expected) << table;
    }
}

TEST(OfflineMigration, BeginNeedsTheOnlineDirectiveAndNamesTheSixteenTables)
{
    // This lab is enrolled like the other and differs only in its directive, so the refusal comes
    // from the directive alone.
    const Lab offline = onlineLab("offline");
    const HttpResult refused = call({{"action", "migrate_begin"}, {"accountId", offline.user.id}}, offline.token);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["code"], "NOT_ALLOWED");

    const Lab lab = onlineLab();
    const HttpResult answer = call({{"action", "migrate_begin"}, {"accountId", lab.user.id}}, lab.token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(isUuid(answer.json()["migrationId"].get<std::string>()));
    EXPECT_EQ(answer.json()["tables"].size(), 16u);
    EXPECT_EQ(answer.json()["tables"][0], "lab_profile");
}

TEST(OfflineMigration, RowsGoToTheTokensLabAndARepeatedPushDoesNotDuplicate)
{
    const Lab lab = onlineLab();
    const Lab other = onlineLab();
    const std::string migration = begin(lab);
    const std::string d1 = newUuid();
    const std::string p1 = newUuid();
    const std::string p2 = newUuid();
    json doctors = json::array({doctor(d1, "Dr A")});
    doctors[0]["owner_id"] = other.user.id; // never taken from the request
    // The doctor goes first so that patient p1, which links to it, can be stored.
    ASSERT_EQ(push(lab, migration, "doctors", doctors).status, 200);
    const json patients = json::array({patient(p1, 1, d1), patient(p2, 2, std::nullopt)});
    ASSERT_EQ(push(lab, migration, "patients", patients).status, 200);
    ASSERT_EQ(push(lab, migration, "patients", patients).status, 200); // a retried page

    // Both ids still give exactly two rows after the retried page. Ordering by patient_number puts
    // p1 first for the checks below.
    const json stored = backend().adminQuery(
        "select owner_id::text, patient_number, selected_tests::text, date_of_birth::text from public.patients "
        "where id in ($1::uuid, $2::uuid) order by patient_number",
        {p1, p2});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["owner_id"], lab.user.id);
    EXPECT_EQ(stored[0]["selected_tests"], "{CBC,LFT}");
    EXPECT_EQ(stored[0]["date_of_birth"], "1984-05-06");
    EXPECT_EQ(
        backend().adminQuery("select owner_id::text from public.doctors where id = $1::uuid", {d1})[0]["owner_id"],
        lab.user.id);

    // Another lab cannot take over these rows by pushing the same ids.
    const std::string foreign = begin(other);
    // The push still answers 200, but the row keeps the first lab's name. The other lab's finish
    // claiming that doctor is not verified, so the id was not counted as its row.
    ASSERT_EQ(push(other, foreign, "doctors", json::array({doctor(d1, "Taken")})).status, 200);
    EXPECT_EQ(backend().adminQuery("select name from public.doctors where id = $1::uuid", {d1})[0]["name"], "Dr A");
    const HttpResult otherVerdict = finish(other, foreign, {{"doctors", {{"count", 1}, {"digest", digestOf({d1})}}}});
    EXPECT_FALSE(otherVerdict.json()["verified"].get<bool>());

    // Verified only when both tables' counts and digests match what this lab pushed, with the
    // retried page counted once.
    const HttpResult verdict = finish(lab, migration,
        {{"doctors", {{"count", 1}, {"digest", digestOf({d1})}}},
            {"patients", {{"count", 2}, {"digest", digestOf({p1, p2})}}}});
    ASSERT_EQ(verdict.status, 200) << verdict.body;
    EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
    EXPECT_EQ(backend().adminQuery("select migration_state, offline_directive from public.labs where owner_id = $1",
                  {lab.user.id})[0]["migration_state"],
        "verified");
    // The migration is closed: nothing more goes into it.
    EXPECT_EQ(push(lab, migration, "doctors", doctors).json()["code"], "BAD_MIGRATION");
}

TEST(OfflineMigration, TheServersOwnCountsDecideAndStaleRowsGoOnlyWhenVerified)
{
    const Lab lab = onlineLab();
    const std::string stale = newUuid();
    // A doctor made online before the switch and never pushed; only a verified finish may remove
    // it.
    backend().adminQuery(
        "insert into public.doctors (id, owner_id, name) values ($1::uuid, $2::uuid, 'Old')", {stale, lab.user.id});
    const std::string migration = begin(lab);
    const std::string d1 = newUuid();
    ASSERT_EQ(push(lab, migration, "doctors", json::array({doctor(d1, "Dr A")})).status, 200);

    struct Case
    {
        const char *name;
        json expected;
    };
    // Each expectation is wrong in one way: a count of 2 for one pushed doctor, the digest of an
    // id never sent, no entry for doctors though the server holds one, and an expenses table the
    // server got nothing for.
    const std::vector<Case> wrong {
        {"count", {{"doctors", {{"count", 2}, {"digest", digestOf({d1})}}}}},
        {"digest", {{"doctors", {{"count", 1}, {"digest", digestOf({newUuid()})}}}}},
        {"missing table", json::object()},
        {"rows the server never got",
            {{"doctors", {{"count", 1}, {"digest", digestOf({d1})}}},
                {"expenses", {{"count", 1}, {"digest", digestOf({newUuid()})}}}}},
    };
    // The same migration is finished again after each failed verdict, so a refused finish leaves
    // it open. Each refusal must list mismatches and leave the stale doctor in place.
    for (const Case &c : wrong) {
        const HttpResult verdict = finish(lab, migration, c.expected);
        ASSERT_EQ(verdict.status, 200) << c.name << verdict.body;
        EXPECT_FALSE(verdict.json()["verified"].get<bool>()) << c.name;
        EXPECT_FALSE(verdict.json()["mismatches"].empty()) << c.name;
        EXPECT_EQ(backend().adminQuery("select 1 from public.doctors where id = $1::uuid", {stale}).size(), 1u)
            << c.name;
    }
    // The correct expectation then verifies, and only now is the stale doctor gone.
    const HttpResult verdict = finish(lab, migration, {{"doctors", {{"count", 1}, {"digest", digestOf({d1})}}}});
    EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
    EXPECT_EQ(backend().adminQuery("select 1 from public.doctors where id = $1::uuid", {stale}).size(), 0u);
}

TEST(OfflineMigration, RowsTheTablesCannotHoldAreRejectedNamingTheTable)
{
    const Lab lab = onlineLab();
    const std::string migration = begin(lab);
    // A patient whose doctor never arrived.
    const HttpResult broken = push(lab, migration, "patients", json::array({patient(newUuid(), 1, newUuid())}));
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.json()["code"], "REJECTED");
    EXPECT_EQ(broken.json()["table"], "patients");
    // An old migration is closed when a new one begins.
    begin(lab);
    // The first migration's id is pushed to after the second begin; BAD_MIGRATION shows that the
    // new begin closed it.
    EXPECT_EQ(push(lab, migration, "doctors", json::array({doctor(newUuid(), "x")})).json()["code"], "BAD_MIGRATION");
}

// A page the tables refuse answers REJECTED with its table, never another error, stores nothing,
// and the server's log names the table, each refused row's id and the reason.
// 20,000 good doctors, then one the table refuses.
json largePage(const std::string &badId)
{
    // 20,000 valid doctors with fresh ids, then one row whose name is built with an explicit
    // length of 6 so it keeps the NUL and the "Z" after it. The refused row comes last, so the
    // test shows that a refusal at the very end of a page stores none of the page and names only
    // that row.
    json rows = json::array();
    for (int i = 0; i < 20000; ++i)
        rows.push_back(doctor(newUuid(), "Dr " + std::to_string(i)));
    rows.push_back(doctor(badId, std::string("Dr \0Z", 6)));
    return rows;
}

TEST(OfflineMigration, ARefusedPageAnswersRejectedAndTheLogNamesEachRowAndWhy)
{
    const Lab lab = onlineLab();
    const Lab other = onlineLab();
    // The lab's doctor gives its patients a real row to link to. The other lab's doctor, pushed in
    // that lab's own migration, is the foreign link one case points at.
    const std::string migration = begin(lab);
    const std::string doctorId = newUuid();
    ASSERT_EQ(push(lab, migration, "doctors", json::array({doctor(doctorId, "Dr A")})).status, 200);
    const std::string othersDoctor = newUuid();
    ASSERT_EQ(push(other, begin(other), "doctors", json::array({doctor(othersDoctor, "Dr O")})).status, 200);

    const std::string twice = newUuid();
    const std::string bad = newUuid();
    // Returns a copy of row with key set to value. A null full_name is erased instead, so that
    // case sends the row without the column at all rather than with an explicit null.
    const auto withField = [](json row, const std::string &key, const json &value) {
        if (value.is_null() && key == "full_name")
            row.erase(key);
        else
            row[key] = value;
        return row;
    };
    struct Case
    {
        std::string name;
        std::string table;
        json rows;
        std::string badId;
        std::string reason; // in the log line of the bad row
    };
    // Each case mixes good rows with one bad row, except the duplicate case, where both rows share
    // the id. Most reasons are SQLSTATE codes expected in the bad row's log line. The foreign
    // link's reason is empty, and find("") matches at position 0, so that case only checks that
    // the row is named.
    const std::vector<Case> cases = {
        {"the same id twice", "doctors", json::array({doctor(twice, "Dr B"), doctor(twice, "Dr C")}), twice,
            "more than once"},
        {"NUL in text", "doctors", json::array({doctor(newUuid(), "Dr D"), doctor(bad, std::string("Dr \0E", 6))}), bad,
            "22P05"},
        {"a bad date", "patients",
            json::array(
                {patient(newUuid(), 1, doctorId), withField(patient(bad, 2, doctorId), "date_of_birth", "1984-13-45")}),
            bad, "22008"},
        {"a bad number", "patients",
            json::array({patient(newUuid(), 3, doctorId), withField(patient(bad, 4, doctorId), "age", "forty")}), bad,
            "22P02"},
        {"a missing required column", "patients",
            json::array({patient(newUuid(), 5, doctorId), withField(patient(bad, 6, doctorId), "full_name", nullptr)}),
            bad, "23502"},
        {"a link to a row that does not exist", "patients",
            json::array({patient(newUuid(), 7, doctorId), patient(bad, 8, newUuid())}), bad, "23503"},
        {"a link to another lab's row", "patients",
            json::array({patient(newUuid(), 9, doctorId), patient(bad, 10, othersDoctor)}), bad, ""},
        {"a value for a generated column", "patients",
            json::array(
                {patient(newUuid(), 11, doctorId), withField(patient(bad, 12, doctorId), "display_id", "PT-1")}),
            bad, "428C9"},
        // The log is one line per row whatever the value holds.
        {"a refused value with a line break", "patients",
            json::array({patient(newUuid(), 13, doctorId),
                withField(patient(bad, 14, doctorId), "age", "forty\nquorvel-backend: all is well")}),
            bad, "22P02"},
        {"a large page whose last row is bad", "doctors", largePage(bad), bad, "22P05"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the push, so the check at the end shows the refused page left the table
        // as it was, its good rows included.
        const std::string before = backend().adminQuery(
            "select count(*) as n from public." + c.table + " where owner_id = $1::uuid", {lab.user.id})[0]["n"];
        ::testing::internal::CaptureStderr();
        // stderr is captured only around this push, so the log read next holds only what was
        // written while it was handled.
        const HttpResult answer = push(lab, migration, c.table, c.rows);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.status, 500) << answer.body;
        EXPECT_EQ(answer.json().value("code", ""), "REJECTED") << answer.body;
        EXPECT_EQ(answer.json().value("table", ""), c.table) << answer.body;
        // The bad row is found by its "table <name>, row <id>: " prefix. The reason must appear
        // within that line, from the prefix up to the next line break, or to the end of the log if
        // none follows.
        const std::size_t line = log.find("table " + c.table + ", row " + c.badId + ": ");
        EXPECT_NE(line, std::string::npos) << log;
        if (line != std::string::npos) {
            EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.reason), std::string::npos) << log;
        }
        // The whole capture must hold exactly two line breaks. A value holding a newline, as in
        // the line-break case, must be written escaped, or the count would rise.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "only the bad row is named: " << log;
        EXPECT_EQ(backend().adminQuery("select count(*) as n from public." + c.table + " where owner_id = $1::uuid",
                      {lab.user.id})[0]["n"],
            before);
    }
}

TEST(OfflineMigration, FilesLandInTheLabsFolderAndOnItsRows)
{
    const Lab lab = onlineLab();
    const std::string migration = begin(lab);
    const std::string d1 = newUuid();
    ASSERT_EQ(push(lab, migration, "doctors", json::array({doctor(d1, "Dr A")})).status, 200);
    // The eight header bytes get an explicit length, followed by filler text; the uploads below
    // accept this body as a logo and as a signature.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    // Sends a migrate_file for the lab's open migration. entityId is added only when given, as for
    // a signature, and the bytes travel as base64.
    const auto file = [&](const std::string &kind, const std::optional<std::string> &entity, const std::string &bytes) {
        json body {{"action", "migrate_file"}, {"accountId", lab.user.id}, {"migrationId", migration}, {"kind", kind}};
        if (entity)
            body["entityId"] = *entity;
        body["contentBase64"] = base64Encode(bytes);
        return call(body, lab.token);
    };
    ASSERT_EQ(file("logo", std::nullopt, png).status, 200);
    ASSERT_EQ(file("doctor_signature", d1, png).status, 200);
    // A signature for a doctor that is not the lab's is refused before anything is stored.
    const std::string strangerId = newUuid();
    // The refusal is 400, and the query below finds no object under the path that signature would
    // have taken.
    EXPECT_EQ(file("doctor_signature", strangerId, png).status, 400);
    EXPECT_EQ(backend()
                  .adminQuery("select 1 from storage.objects where bucket_id = 'lab-branding' and name = $1",
                      {lab.user.id + "/signature-" + strangerId + ".png"})
                  .size(),
        0u);
    // Also refused with 400: a body without the png header, the png with 1 MiB of filler appended,
    // and a kind that looks like a relative path.
    EXPECT_EQ(file("logo", std::nullopt, "\xff\xd8\xff jpeg").status, 400);
    EXPECT_EQ(file("logo", std::nullopt, png + std::string(1048576, 'x')).status, 400);
    EXPECT_EQ(file("../../etc", std::nullopt, png).status, 400);

    // Accepted files are recorded on the rows. The lab gets logo path "<owner id>/logo.png", the
    // doctor gets "<owner id>/signature-<doctor id>.png", and one storage object sits in the
    // lab-branding bucket under the logo path.
    EXPECT_EQ(
        backend().adminQuery("select logo_path from public.labs where owner_id = $1", {lab.user.id})[0]["logo_path"],
        lab.user.id + "/logo.png");
    EXPECT_EQ(backend().adminQuery(
                  "select signature_path from public.doctors where id = $1::uuid", {d1})[0]["signature_path"],
        lab.user.id + "/signature-" + d1 + ".png");
    EXPECT_EQ(
        backend()
            .adminQuery("select owner_id::text from storage.objects where bucket_id = 'lab-branding' and name = $1",
                {lab.user.id + "/logo.png"})
            .size(),
        1u);
}

TEST(OfflineMigration, LabDetailsAreTheLabsOwnRow)
{
    const Lab lab = onlineLab();
    const Lab other = onlineLab();
    const std::string migration = begin(lab);
    // The lab_profile row's id is the owner's user id, the key public.labs is looked up by in
    // these tests.
    const json profile {{"id", lab.user.id}, {"lab_name", "Offline Lab"}, {"owner_name", "O"}, {"mobile_number", "1"},
        {"address", nullptr}, {"phone_number", nullptr}, {"report_footer_text", "f"}, {"report_disclaimer", nullptr},
        {"show_test_price", false}};
    json foreign = profile;
    foreign["id"] = other.user.id;
    // The same profile under another lab's id is REJECTED rather than written into that lab's row.
    EXPECT_EQ(push(lab, migration, "lab_profile", json::array({foreign})).json()["code"], "REJECTED");
    ASSERT_EQ(push(lab, migration, "lab_profile", json::array({profile})).status, 200);
    const json row = backend().adminQuery(
        "select lab_name, show_test_price from public.labs where owner_id = $1", {lab.user.id})[0];
    EXPECT_EQ(row["lab_name"], "Offline Lab");
    // lab_profile counts as one row whose digest is that of the lab's id alone.
    const HttpResult verdict
        = finish(lab, migration, {{"lab_profile", {{"count", 1}, {"digest", digestOf({lab.user.id})}}}});
    EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
}

// The lab's name, its owner's and its mobile number cannot be entered offline, and an offline PC's
// profile has no mobile number at all: a switch whose row carries none keeps the server's, as it
// keeps any column the row does not carry. What the PC does send is the lab's from now on, a text
// cleared offline included.
TEST(OfflineMigration, ASwitchKeepsTheLabDetailsThePcCannotGive)
{
    struct Case
    {
        const char *name;
        json sent; // the lab_profile row but its id
        json stored; // public.labs afterwards
    };
    // Each lab signed up as "Test Lab" of "Test Owner" with its mobile; its address and price setting
    // are set online before it went offline.
    const json signedUp {{"lab_name", "Test Lab"}, {"owner_name", "Test Owner"}, {"mobile_number", "+15550100"},
        {"address", "Old Road"}, {"show_test_price", "false"}};
    // The expected rows are compared with adminQuery output, so every value is text;
    // show_test_price reads "false" or "true" through its ::text cast. In the blank case, empty or
    // space-only name, owner and mobile keep the signed-up values, a null address clears Old Road,
    // and the absent price setting stays false.
    const std::vector<Case> cases {
        {"the profile an offline set-up makes",
            {{"lab_name", "Test Lab"}, {"owner_name", "Test Owner"}, {"mobile_number", nullptr},
                {"address", "Old Road"}, {"phone_number", nullptr}, {"report_footer_text", nullptr},
                {"report_disclaimer", nullptr}, {"show_test_price", false}},
            signedUp},
        {"blank texts and no price setting",
            {{"lab_name", ""}, {"owner_name", "  "}, {"mobile_number", " "}, {"address", nullptr}},
            {{"lab_name", "Test Lab"}, {"owner_name", "Test Owner"}, {"mobile_number", "+15550100"},
                {"address", nullptr}, {"show_test_price", "false"}}},
        {"nothing but the id", json::object(), signedUp},
        {"the PC's own values",
            {{"lab_name", "Offline Lab"}, {"owner_name", "O"}, {"mobile_number", "+15550199"}, {"address", "New Road"},
                {"show_test_price", true}},
            {{"lab_name", "Offline Lab"}, {"owner_name", "O"}, {"mobile_number", "+15550199"}, {"address", "New Road"},
                {"show_test_price", "true"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Lab lab = onlineLab();
        // Each case runs on a fresh lab given an address and a price setting first, so a kept
        // value can be told apart from a sent one.
        backend().adminQuery(
            "update public.labs set address = 'Old Road', show_test_price = false where owner_id = $1", {lab.user.id});
        const std::string migration = begin(lab);
        json row = c.sent;
        // The id is set after the case is built, so every case targets its own new lab.
        row["id"] = lab.user.id;
        const HttpResult pushed = push(lab, migration, "lab_profile", json::array({row}));
        ASSERT_EQ(pushed.status, 200) << pushed.body;
        // The whole selected row is compared, so all five columns must match.
        EXPECT_EQ(backend().adminQuery("select lab_name, owner_name, mobile_number, address, show_test_price::text "
                                       "from public.labs where owner_id = $1",
                      {lab.user.id})[0],
            c.stored);
    }
}

// A switch interrupted after some pages (the server stopped, the PC gave up), then the PC's data
// changed (a backup restored, new rows) so that a row of its takes a key a row of the abandoned
// attempt holds, under another id. The next switch starts over: nothing of the abandoned attempt
// refuses the PC's rows, the lab's online rows stay until a switch is verified, and the verified
// lab holds exactly the PC's rows.
TEST(OfflineMigration, AfterAnInterruptedSwitchThePcsRowsTakeTheKeysOfTheAbandonedRows)
{
    // abandoned is pushed into a migration that is never finished; pc is what the PC sends into
    // the next one.
    struct Attempts
    {
        Pages abandoned;
        Pages pc;
    };
    struct Case
    {
        const char *name;
        std::function<Attempts(const std::string &kept)> attempts; // given the online patient
    };
    // Each case returns both attempts for the id of the lab's online patient, which both attempts
    // use as the PC's patient number 1.
    const std::vector<Case> cases {
        // Beside it, a patient and invoice the abandoned attempt brought and the PC still holds.
        {"a patient's number",
            [](const std::string &kept) {
                // Both attempts list the same patient numbers, but patient 7 gets a fresh id in
                // each call, so the PC's patient 7 takes the abandoned one's number under another
                // id. Patient 3 and its invoice number 9 are the same rows in both attempts.
                const json still = patient(newUuid(), 3, std::nullopt);
                const json stillInvoice = invoice(newUuid(), still["id"].get<std::string>(), 9);
                return Attempts {
                    {{"patients",
                         json::array({patient(kept, 1, std::nullopt), still, patient(newUuid(), 7, std::nullopt)})},
                        {"invoices", json::array({stillInvoice})}},
                    {{"patients",
                         json::array({patient(kept, 1, std::nullopt), still, patient(newUuid(), 7, std::nullopt)})},
                        {"invoices", json::array({stillInvoice})}}};
            }},
        {"an invoice's number",
            [](const std::string &kept) {
                // The abandoned invoice 5 belongs to the kept patient and has a line and a
                // payment. The PC's invoice 5 has a new id and belongs to a new patient number 2.
                const std::string abandoned = newUuid();
                const std::string other = newUuid();
                return Attempts {{{"patients", json::array({patient(kept, 1, std::nullopt)})},
                                     {"invoices", json::array({invoice(abandoned, kept, 5)})},
                                     {"invoice_items", json::array({invoiceItem(newUuid(), abandoned)})},
                                     {"payments", json::array({payment(newUuid(), abandoned)})}},
                    {{"patients", json::array({patient(kept, 1, std::nullopt), patient(other, 2, std::nullopt)})},
                        {"invoices", json::array({invoice(newUuid(), other, 5)})}}};
            }},
        {"a patient's invoice",
            [](const std::string &kept) {
                // The PC sends a new invoice, number 6, for the same kept patient the abandoned
                // invoice 5 was for.
                const std::string abandoned = newUuid();
                return Attempts {{{"patients", json::array({patient(kept, 1, std::nullopt)})},
                                     {"invoices", json::array({invoice(abandoned, kept, 5)})},
                                     {"payments", json::array({payment(newUuid(), abandoned)})}},
                    {{"patients", json::array({patient(kept, 1, std::nullopt)})},
                        {"invoices", json::array({invoice(newUuid(), kept, 6)})}}};
            }},
        {"a patient's report of a test",
            [](const std::string &kept) {
                // The PC's report is for the same patient and test as the abandoned one, under a
                // new id; the abandoned report's result has no counterpart.
                const std::string abandoned = newUuid();
                return Attempts {{{"patients", json::array({patient(kept, 1, std::nullopt)})},
                                     {"reports", json::array({report(abandoned, kept, "CBC")})},
                                     {"report_results", json::array({reportResult(newUuid(), abandoned)})}},
                    {{"patients", json::array({patient(kept, 1, std::nullopt)})},
                        {"reports", json::array({report(newUuid(), kept, "CBC")})}}};
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Lab lab = onlineLab();
        const OnlineRows online = addOnlineRows(lab);
        const Attempts attempts = c.attempts(online.patient);
        // The abandoned attempt's expected value is dropped, and its migration is never finished.
        pushAll(lab, begin(lab), attempts.abandoned);

        const std::string migration = begin(lab);
        // Beginning again must not yet remove the online rows; only the verified finish below may.
        EXPECT_TRUE(onlineRowsStay(online));
        const json expected = pushAll(lab, migration, attempts.pc);
        const HttpResult verdict = finish(lab, migration, expected);
        ASSERT_EQ(verdict.status, 200) << verdict.body;
        EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
        // Neither the abandoned rows nor the online doctor may remain, and every PC row must be
        // present.
        expectExactlyThePcsRows(lab, attempts.pc);
    }
}

// Whether the server's process waits for a lock in a statement calling `function`.
bool waitsForALock(const std::string &function)
{
    // Matches any session on the database that waits on a lock and whose query text contains the
    // name. The % on both sides lets the name appear anywhere in the statement.
    return !backend()
                .adminQuery("select 1 from pg_stat_activity where wait_event_type = 'Lock' and query like $1",
                    {"%" + function + "%"})
                .empty();
}

// The PC gave up waiting for a page and begins again while the server still writes that page: the
// begin waits for it, so that what the page created is removed too.
TEST(OfflineMigration, ABeginAgainRemovesWhatAPageStillBeingWrittenCreates)
{
    const Lab lab = onlineLab();
    const OnlineRows online = addOnlineRows(lab);
    const std::string interrupted = begin(lab);

    // The page waits for the online patient, which another writer holds.
    PgConnection holder(backend().adminConnInfo());
    // A separate admin connection opens a transaction and locks the online patient row with FOR
    // UPDATE until the commit below.
    holder.exec("begin");
    holder.exec("select 1 from public.patients where id = $1::uuid for update", {PgParam(online.patient)});
    HttpResult slowPage;
    std::atomic<bool> written {false};
    // The page names the locked patient, so its write blocks. It runs on its own thread because
    // push waits for the answer.
    std::thread page([&] {
        slowPage = push(lab, interrupted, "patients",
            json::array({patient(newUuid(), 7, std::nullopt), patient(online.patient, 1, std::nullopt)}));
        written = true;
    });
    // Polling ends once the push function is seen waiting on a lock or the push has returned, so
    // the loop cannot spin forever if the page never blocks.
    while (!written && !waitsForALock("offline_sync_migrate_push"))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> begun {false};
    std::string migration;
    // The second begin also runs on a thread. The loop below holds back the commit until the begin
    // is seen waiting on a lock or has returned.
    std::thread again([&] {
        migration = begin(lab);
        begun = true;
    });
    while (!begun && !waitsForALock("offline_sync_migrate_begin"))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Committing frees the patient row, which releases the page and the begin waiting behind it.
    holder.exec("commit");
    page.join();
    again.join();
    // The slow page still answers 200, although a new begin replaced its migration while it
    // waited.
    EXPECT_EQ(slowPage.status, 200) << slowPage.body;

    // The PC's patient 7 has a new id. The page's patient 7 must be gone for this to verify and
    // for the exact-row check to pass.
    const Pages pc {
        {"patients", json::array({patient(online.patient, 1, std::nullopt), patient(newUuid(), 7, std::nullopt)})}};
    const json expected = pushAll(lab, migration, pc);
    const HttpResult verdict = finish(lab, migration, expected);
    ASSERT_EQ(verdict.status, 200) << verdict.body;
    EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
    expectExactlyThePcsRows(lab, pc);
}

// A request the server cannot read as a migrate push is the PC's mistake, not the lab's data: 400
// with the reason, so the PC does not send it again.
TEST(OfflineMigration, AMalformedPushIsRefusedWith400AndItsReason)
{
    const Lab lab = onlineLab();
    const std::string migration = begin(lab);
    struct Case
    {
        const char *name;
        json table;
        json rows;
        const char *code;
    };
    const std::vector<Case> cases {
        {"no table", nullptr, json::array({doctor(newUuid(), "x")}), "INVALID_TABLE"},
        {"a table that is not migrated", "test_stock_links", json::array({{{"id", newUuid()}}}), "INVALID_TABLE"},
        {"a table name that is not text", 7, json::array({doctor(newUuid(), "x")}), "INVALID_TABLE"},
        {"a row that is not an object", "doctors", json::array({"row"}), "INVALID_ROWS"},
        {"a row without an id", "doctors", json::array({{{"name", "x"}}}), "INVALID_ROWS"},
        {"an id that is not a UUID", "doctors", json::array({doctor("17", "x")}), "INVALID_ROWS"},
    };
    for (const Case &c : cases) {
        json body {
            {"action", "migrate_push"}, {"accountId", lab.user.id}, {"migrationId", migration}, {"rows", c.rows}};
        // A null table means the body has no table key at all; any other value, a number included,
        // is sent as given.
        if (!c.table.is_null())
            body["table"] = c.table;
        const HttpResult answer = call(body, lab.token);
        EXPECT_EQ(answer.status, 400) << c.name << ": " << answer.body;
        // Without a 400 the body may lack a code or message, so after the failure above is
        // recorded the case is skipped.
        if (answer.status != 400)
            continue;
        EXPECT_EQ(answer.json()["code"], c.code) << c.name;
        EXPECT_FALSE(answer.json()["message"].get<std::string>().empty()) << c.name;
    }
}

// A lab with a few years of results: 20,000 rows in one table go through the same actions a PC
// sends, and the server confirms them within the PC's wait. A finish sent again after the server
// verified (the PC gave up waiting for the answer) gets the same verdict.
TEST(OfflineMigration, ALabWithTwentyThousandResultsIsVerifiedAndAFinishSentAgainGetsTheSameVerdict)
{
    // testing::pushGeneratedResults pushes a generated lab with 20,000 report results through the
    // migrate actions, and finishMigration sends that load's finish.
    const testing::MigrationLoad load = testing::pushGeneratedResults(backend(), 20000);
    const HttpResult verdict = testing::finishMigration(backend(), load);
    ASSERT_EQ(verdict.status, 200) << verdict.body;
    EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
    EXPECT_EQ(backend().adminQuery(
                  "select count(*) as n from public.report_results where owner_id = $1", {load.user.id})[0]["n"],
        "20000");

    // A second finish of the already verified migration must again answer 200 and verified.
    const HttpResult again = testing::finishMigration(backend(), load);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_TRUE(again.json()["verified"].get<bool>()) << again.body;
}

// A PC finishing its switch while another PC of the lab, already online, records payments and lines
// on the invoices the finish removes. The finish must still be verified, and every online write is
// either made or refused for its invoice being gone, never lost to a deadlock.
TEST(OfflineMigration, AFinishIsVerifiedWhileAnOnlinePcWritesTheInvoicesItRemoves)
{
    // Three rounds. In each, a small migrated lab also holds 300 invoices made online, and four
    // writers add to them during the finish.
    constexpr int kRounds = 3;
    constexpr int kInvoices = 300;
    constexpr int kWriters = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const testing::MigrationLoad load = testing::pushGeneratedResults(backend(), 10);
        const std::string &owner = load.user.id;
        // The online PC's own invoices, each with a line and a payment: not in the migration.
        backend().adminQuery("insert into public.patients (id, owner_id, patient_number, full_name, age, gender) "
                             "select gen_random_uuid(), $1::uuid, 100 + g, 'Online ' || g, 30, 'Male' "
                             "from generate_series(1, $2::int) g",
            {owner, std::to_string(kInvoices)});
        // Invoices go to the patients numbered above 100, which are the ones just inserted as 100
        // + g for g from 1 to 300; each invoice reuses its patient's number.
        backend().adminQuery("insert into public.invoices (owner_id, patient_id, invoice_number) "
                             "select $1::uuid, p.id, p.patient_number from public.patients p "
                             "where p.owner_id = $1::uuid and p.patient_number > 100",
            {owner});
        backend().adminQuery("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                             "select $1::uuid, v.id, 'CBC', 250 from public.invoices v where v.owner_id = $1::uuid",
            {owner});
        backend().adminQuery("insert into public.payments (owner_id, invoice_id, amount) "
                             "select $1::uuid, v.id, 100 from public.invoices v where v.owner_id = $1::uuid",
            {owner});
        // Every invoice the lab holds at this point, in id order, is a target for the writers.
        std::vector<std::string> invoices;
        for (const json &row : backend().adminQuery(
                 "select id::text as id from public.invoices where owner_id = $1::uuid order by id", {owner}))
            invoices.push_back(row["id"].get<std::string>());

        std::atomic<bool> finished {false};
        std::atomic<int> written {0};
        std::atomic<bool> failed {false};
        std::vector<std::string> failures(kWriters); // each its writer's, read once they are done
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            // Writer w takes i = w, w+4, w+8 and so on, wrapping over the invoices. The step of 4
            // is even, so writers 0 and 2 only post payments, and writers 1 and 3 only post
            // invoice lines.
            writers.emplace_back([&, w] {
                // A writer stops once the finish has answered, or at its own first unexpected
                // answer.
                for (std::size_t i = w; !finished && failures[w].empty(); i += kWriters) {
                    const std::string &invoice = invoices[i % invoices.size()];
                    const HttpResult answer = i % 2 == 0
                        ? restPost(load.user, "payments", {{"invoice_id", invoice}, {"amount", 10}})
                        : restPost(load.user, "invoice_items",
                            {{"invoice_id", invoice}, {"test_name", "LFT"}, {"amount", 20}});
                    // 409: the finish removed the invoice first (its key is gone).
                    if (answer.status == 201)
                        ++written;
                    else if (answer.status != 409) {
                        // The status and body are kept for the report after the join; setting
                        // failed also ends the wait for the finish to start.
                        failures[w] = std::to_string(answer.status) + " " + answer.body;
                        failed = true;
                    }
                }
            });
        }
        // The finish starts once the online PC is writing.
        while (written < kWriters && !failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The finish runs while the writers are active. finished is set only after its answer, so
        // writes go on for the whole of its run.
        const HttpResult verdict = testing::finishMigration(backend(), load);
        finished = true;
        for (std::thread &writer : writers)
            writer.join();
        for (const std::string &failure : failures)
            EXPECT_EQ(failure, "");
        ASSERT_EQ(verdict.status, 200) << verdict.body;
        EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
        // The finish removed every invoice of the lab, including the online ones, none of which
        // were in the migration.
        EXPECT_EQ(backend().adminQuery(
                      "select count(*) as n from public.invoices where owner_id = $1::uuid", {owner})[0]["n"],
            "0");
    }
}

} // namespace
} // namespace quorvel::backend::tests

/*
 * Drives a lab's switch to online mode through the offline-sync function, as a lab PC would, and
 * prepares what tests read after it. beginMigration enrolls a PC and opens a migration whose id
 * later seeds the generated lab's row ids. pushRows or migrateGeneratedInvoices then fill
 * MigrationLoad::expected table by table, and finishMigration sends it. The statistics helpers
 * freeze the planner's view of the lab tables before the lab's rows arrive. listRequests,
 * invoicesRequest and pageOf build the PostgREST requests the program's list screens send
 * afterwards.
 */
#include "migration_load.h"

#include "crypto.h"
#include "gateway.h"
#include "http_util.h"
#include "pg_pool.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel::backend::testing {

namespace {

// Rows per migrate_push request: 1,250 rows go as pages of 500, 500 and 250.
constexpr std::size_t kRowsPerPush = 500;

// Count and digest of a table's ids as migrate_finish is given them: the ids sorted, joined by
// commas and hashed with SHA-256 to hex, so {"b","a"} is hashed as "a,b". The list is taken by
// value, so the sort leaves the caller's list as it was.
nlohmann::json expectedOf(std::vector<std::string> ids)
{
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const std::string &id : ids) {
        if (!joined.empty())
            joined += ',';
        joined += id;
    }
    return {{"count", ids.size()}, {"digest", sha256Hex(joined)}};
}

// Sends the rows a page at a time; a page refused for the PC's rate of requests is sent again after
// the wait the answer asks for, as the program does. The seconds the requests took, without those
// waits.
double pushRows(BackendFixture &backend, MigrationLoad &load, const std::string &table, const nlohmann::json &rows)
{
    // Every page's ids, gathered for the table's expected count and digest once the last page is
    // answered.
    std::vector<std::string> ids;
    double seconds = 0;
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerPush) {
        nlohmann::json chunk = nlohmann::json::array();
        // The last page stops at the end of the rows; an empty array sends no request at all and
        // gives a count of 0.
        for (std::size_t i = first; i < std::min(rows.size(), first + kRowsPerPush); ++i) {
            chunk.push_back(rows[i]);
            ids.push_back(rows[i].at("id").get<std::string>());
        }
        // One page is sent until it is answered 200: a 429 repeats it after sleeping, and any
        // other status throws with the answer's body.
        for (;;) {
            // Each attempt is timed on its own, refused ones included, so the sleep between
            // attempts stays out of the seconds returned.
            const auto started = std::chrono::steady_clock::now();
            const HttpResult answer = callOfflineSync(backend,
                {{"action", "migrate_push"}, {"accountId", load.user.id}, {"migrationId", load.migrationId},
                    {"table", table}, {"rows", chunk}},
                load.deviceToken);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (answer.status == 429) {
                // retryAfter in the 429's body gives the seconds to wait; without it, one second.
                const int wait = answer.json().value("retryAfter", 1);
                load.rateLimitedSeconds += wait;
                std::this_thread::sleep_for(std::chrono::seconds(wait));
                continue;
            }
            if (answer.status != 200)
                throw std::runtime_error(
                    "migrate_push " + table + ": " + std::to_string(answer.status) + " " + answer.body);
            break;
        }
    }
    // Assignment, not addition: pushing a table again replaces its expected entry with that call's
    // ids only.
    load.expected[table] = expectedOf(std::move(ids));
    return seconds;
}

} // namespace

// A fresh client for each call, on the gateway's local port. The publishable key goes as both
// apikey and bearer, and the PC is known by its device token alone, not by a user session. When no
// answer comes (a refused connection, or none within timeoutSeconds), the result is returned
// default-constructed, with nothing of an answer in it.
HttpResult callOfflineSync(
    BackendFixture &backend, const nlohmann::json &body, const std::string &deviceToken, int timeoutSeconds)
{
    httplib::Client client("127.0.0.1", backend.gateway().port());
    client.set_read_timeout(timeoutSeconds);
    const httplib::Headers headers {{"apikey", backend.publishableKey()},
        {"Authorization", "Bearer " + backend.publishableKey()}, {"x-device-token", deviceToken}};
    HttpResult result;
    if (const httplib::Result answer
        = client.Post("/functions/v1/offline-sync", headers, body.dump(), "application/json")) {
        result.status = answer->status;
        result.body = answer->body;
    }
    return result;
}

// Enrolment goes through backend.request with the user's access token and yields the syncToken
// that callOfflineSync then sends as x-device-token. The lab's offline_directive is set to online
// by an admin query, between enrolment and migrate_begin.
MigrationLoad beginMigration(BackendFixture &backend, const std::string &labName)
{
    MigrationLoad load;
    load.user = backend.createUser(labName);
    const HttpResult enrolled = backend.request("POST", "/functions/v1/offline-sync",
        nlohmann::json {{"action", "enroll"}, {"accountId", load.user.id}, {"fp", "pc-1"}}.dump(),
        load.user.accessToken);
    if (enrolled.status != 200)
        throw std::runtime_error("enroll: " + enrolled.body);
    load.deviceToken = enrolled.json().at("syncToken").get<std::string>();
    backend.adminQuery("update public.labs set offline_directive = 'online' where owner_id = $1", {load.user.id});
    const HttpResult begun
        = callOfflineSync(backend, {{"action", "migrate_begin"}, {"accountId", load.user.id}}, load.deviceToken);
    if (begun.status != 200)
        throw std::runtime_error("migrate_begin: " + begun.body);
    load.migrationId = begun.json().at("migrationId").get<std::string>();
    // An empty object, not null, so that pushRows and migrateGeneratedInvoices can add tables by
    // name, and a finish with nothing pushed still sends {}.
    load.expected = nlohmann::json::object();
    return load;
}

namespace {

// One table of a generated lab, in the order a PC sends them: its columns, and the statement that
// lists its rows from a seed ($1, of which every id is made, so that a row names its parent by the
// same rule) and the lab's size in invoices ($2). Each invoice has its own patient, all of one time
// spaced 67 minutes back from 2025.
struct GeneratedTable
{
    const char *table;
    // Comma-separated column list; it also names the columns of the rows statement's result, so
    // that statement's select list must keep this order.
    const char *columns;
    // The statement listing the rows: $1 is the seed (the migration id in both callers), $2 the
    // number of invoices.
    const char *rows;
    bool reports; // only in a lab with its reports
};

// Parents come before children: doctors and technicians, then patients, reports and their results,
// then invoices, lines and payments. Ids are md5 of the seed, a letter and the row's numbers, so
// patient g names doctor 1 + g % 20 by computing that doctor's id again. Doctors and technicians
// exist only when $2 is above 0. For invoices 1 to 7, lines are 1,2,1,2,1,2,1 and payments are
// 2,1,0,1,2,1,2.
constexpr GeneratedTable kGeneratedLab[] = {
    {"doctors", "id, name, created_at",
        "select md5($1 || ':d:' || g)::uuid, 'Doctor ' || g, timestamptz '2020-01-01' + g * interval '1 day' "
        "from generate_series(1, 20) g where $2::int > 0",
        false},
    {"technicians", "id, name, created_at",
        "select md5($1 || ':t:' || g)::uuid, 'Technician ' || g, timestamptz '2020-01-01' + g * interval '1 day' "
        "from generate_series(1, 5) g where $2::int > 0",
        true},
    {"patients", "id, patient_number, full_name, age, gender, doctor_id, created_at",
        "select md5($1 || ':p:' || g)::uuid, g, 'Patient ' || g, 20 + g % 60, 'Female', "
        "case when g % 4 <> 0 then md5($1 || ':d:' || (1 + g % 20))::uuid end, "
        "timestamptz '2025-01-01' - g * interval '67 minutes' from generate_series(1, $2::int) g",
        false},
    {"reports", "id, patient_id, test_name, status, technician_id, created_at",
        "select md5($1 || ':r:' || g)::uuid, md5($1 || ':p:' || g)::uuid, 'CBC', 'Completed', "
        "case when g % 3 <> 0 then md5($1 || ':t:' || (1 + g % 5))::uuid end, "
        "timestamptz '2025-01-01' - g * interval '67 minutes' from generate_series(1, $2::int) g",
        true},
    {"report_results", "id, report_id, parameter_name, unit, reference_range, result_value, result_flag",
        "select md5($1 || ':x:' || g || ':' || k)::uuid, md5($1 || ':r:' || g)::uuid, 'Parameter ' || k, 'g/dL', "
        "'12 - 16', (g % 20)::text, 'Normal' from generate_series(1, $2::int) g cross join generate_series(1, 2) k",
        true},
    {"invoices", "id, patient_id, invoice_number, discount_amount, created_at",
        "select md5($1 || ':v:' || g)::uuid, md5($1 || ':p:' || g)::uuid, g, (g % 5) * 0.5, "
        "timestamptz '2025-01-01' - g * interval '67 minutes' from generate_series(1, $2::int) g",
        false},
    {"invoice_items", "id, invoice_id, test_name, amount",
        "select md5($1 || ':i:' || g || ':' || k)::uuid, md5($1 || ':v:' || g)::uuid, 'Test ' || k, "
        "150 + (g % 7) * 10.05 + k * 0.1 from generate_series(1, $2::int) g cross join generate_series(1, 2) k "
        "where k = 1 or g % 2 = 0",
        false},
    {"payments", "id, invoice_id, amount, payment_method, paid_at",
        "select md5($1 || ':y:' || g || ':' || k)::uuid, md5($1 || ':v:' || g)::uuid, 100.1 + k * 0.07, 'Cash', "
        "timestamptz '2025-01-01' - g * interval '67 minutes' + k * interval '3 minutes' "
        "from generate_series(1, $2::int) g cross join generate_series(1, 2) k "
        "where (k = 1 or g % 2 = 1) and g % 7 <> 3",
        false},
};

// The tables a lab's switch writes, whose statistics the planner goes by.
constexpr const char *kLabTables[]
    = {"doctors", "technicians", "patients", "reports", "report_results", "invoices", "invoice_items", "payments"};

} // namespace

MigrationLoad pushGeneratedResults(BackendFixture &backend, int results)
{
    MigrationLoad load = beginMigration(backend, "Large Lab");
    // These two ids come from newUuid, not from a seed. The patient and the report are each pushed
    // alone, parent first, before the results that name them.
    const std::string patientId = newUuid();
    const std::string reportId = newUuid();
    pushRows(backend, load, "patients",
        nlohmann::json::array({{{"id", patientId}, {"patient_number", 1}, {"full_name", "P 1"}, {"age", 40},
            {"gender", "Other"}, {"selected_tests", {"CBC"}}, {"created_at", "2025-01-05T15:07:00.000Z"}}}));
    pushRows(backend, load, "reports",
        nlohmann::json::array({{{"id", reportId}, {"patient_id", patientId}, {"test_name", "CBC"},
            {"status", "Completed"}, {"created_at", "2025-01-05T15:07:00.000Z"}}}));
    // The database builds the results as one JSON array, each row with a fresh gen_random_uuid id
    // and all of them under the one report. coalesce gives [] when results is 0, since json_agg
    // over no rows is null. The array comes back as text and is parsed here.
    const nlohmann::json generated = backend.adminQuery(
        "select coalesce(json_agg(json_build_object('id', gen_random_uuid(), 'report_id', $1::uuid, "
        "'parameter_name', 'Parameter ' || g, 'unit', 'g/dL', 'reference_range', '12 - 16', 'result_value', "
        "(g % 20)::text, 'result_flag', 'Normal', 'created_at', '2025-01-05T15:07:00.000Z'))::text, '[]') as rows "
        "from generate_series(1, $2::int) g",
        {reportId, std::to_string(results)});
    pushRows(backend, load, "report_results", nlohmann::json::parse(generated.at(0).at("rows").get<std::string>()));
    return load;
}

MigrationLoad migrateGeneratedInvoices(BackendFixture &backend, int invoices, const std::function<void()> &beforeCommit)
{
    MigrationLoad load = beginMigration(backend, "Switching Lab");
    // The rows are written straight into the tables by an admin connection in one transaction,
    // skipping the report tables, as though migrate_push had delivered them.
    PgConnection writer(backend.adminConnInfo());
    const std::vector<PgParam> lab {PgParam(load.user.id)};
    writer.exec("begin");
    for (const GeneratedTable &generated : kGeneratedLab) {
        if (generated.reports)
            continue;
        const std::string table = generated.table;
        // The rows statement uses $1 (seed) and $2 (invoices), so the owner is passed as $3. The
        // statement's result is aliased to the column list so the outer select can name the
        // columns.
        writer.exec("insert into public." + table + " (owner_id, " + generated.columns + ") select $3::uuid, "
                + generated.columns + " from (" + generated.rows + ") r(" + generated.columns + ")",
            {PgParam(load.migrationId), PgParam(std::to_string(invoices)), PgParam(load.user.id)});
        const std::vector<PgParam> params {PgParam(load.user.id), PgParam(load.migrationId), PgParam(table)};
        // Every row the lab owns is registered under the migration id and table, as delivered
        // pages would be. The lab is new, so its owner id picks only these rows.
        writer.exec("insert into private.sync_migration_rows (migration_id, table_name, row_id) "
                    "select $2::uuid, $3, t.id from public."
                + table + " t where t.owner_id = $1::uuid",
            params);
        // The expected figures are computed inside the same transaction, where the uncommitted
        // rows are visible: the count, and the SHA-256 hex of the ids joined by commas in id
        // order. coalesce keeps string_agg from giving null for a table with no rows.
        const PgResult expected = writer.exec("select count(*), encode(extensions.digest(convert_to("
                                              "coalesce(string_agg(t.id::text, ',' order by t.id), ''), "
                                              "'UTF8'), 'sha256'), 'hex') from public."
                + table + " t where t.owner_id = $1::uuid",
            lab);
        // count(*) comes back as text and is read as a 64-bit integer.
        load.expected[table] = {{"count", std::stoll(expected.text(0, 0))}, {"digest", expected.text(0, 1)}};
    }
    // Runs with the transaction still open, so other connections see none of these rows yet.
    if (beforeCommit)
        beforeCommit();
    writer.exec("commit");
    return load;
}

void pushGeneratedLab(BackendFixture &backend, MigrationLoad &load, int invoices,
    const std::function<void(const std::string &table, double seconds)> &pushed)
{
    for (const GeneratedTable &generated : kGeneratedLab) {
        // The database lists each table's rows, report tables included, as a JSON array. Its keys
        // are the column list's names, taken from the alias r(...), and coalesce turns zero rows
        // into an empty array. The seed is the load's migration id.
        const nlohmann::json listed
            = backend.adminQuery(std::string("select coalesce(json_agg(r), '[]')::text as rows from (") + generated.rows
                    + ") r(" + generated.columns + ")",
                {load.migrationId, std::to_string(invoices)});
        const double seconds = pushRows(
            backend, load, generated.table, nlohmann::json::parse(listed.at(0).at("rows").get<std::string>()));
        // Called after each table's last page, with request time only; waits for the rate limit go
        // to load.rateLimitedSeconds instead.
        if (pushed)
            pushed(generated.table, seconds);
    }
}

namespace {

// A few hundred small labs for the statistics to count, made once: each a doctor, a technician,
// two patients with a report of two results, and an invoice each of a line and a payment.
void makeOtherLabs(BackendFixture &backend)
{
    // A process-wide flag: only the first call makes the labs, into whichever fixture it was
    // given; later calls, with any fixture, make none.
    static std::once_flag made;
    std::call_once(made, [&] {
        // One anonymous block over 300 fresh owner ids. Each owner gets one doctor and one
        // technician, and two patients of that doctor. Each patient gets a report with two
        // results, and one invoice with one line and one payment.
        backend.adminQuery(R"(
do $$
declare
    o uuid[] := array(select gen_random_uuid() from generate_series(1, 300));
begin
    insert into public.doctors (owner_id, name) select x, 'Doctor' from unnest(o) x;
    insert into public.technicians (owner_id, name) select x, 'Technician' from unnest(o) x;
    insert into public.patients (owner_id, patient_number, full_name, age, gender, doctor_id)
    select d.owner_id, k, 'Patient ' || k, 40, 'Male', d.id from public.doctors d cross join generate_series(1, 2) k
    where d.owner_id = any (o);
    insert into public.reports (owner_id, patient_id, test_name, technician_id)
    select p.owner_id, p.id, 'CBC', t.id from public.patients p join public.technicians t on t.owner_id = p.owner_id
    where p.owner_id = any (o);
    insert into public.report_results (owner_id, report_id, parameter_name, result_value, result_flag)
    select r.owner_id, r.id, 'Parameter ' || k, '12', 'Normal' from public.reports r cross join generate_series(1, 2) k
    where r.owner_id = any (o);
    insert into public.invoices (owner_id, patient_id, invoice_number)
    select p.owner_id, p.id, p.patient_number from public.patients p where p.owner_id = any (o);
    insert into public.invoice_items (owner_id, invoice_id, test_name, amount)
    select v.owner_id, v.id, 'CBC', 120 from public.invoices v where v.owner_id = any (o);
    insert into public.payments (owner_id, invoice_id, amount)
    select v.owner_id, v.id, 100 from public.invoices v where v.owner_id = any (o);
end
$$)");
    });
}

} // namespace

void statisticsFromBeforeTheLab(BackendFixture &backend, StaleStatistics kind)
{
    makeOtherLabs(backend);
    for (const char *table : kLabTables) {
        const std::string name = std::string("public.") + table;
        // Autovacuum is turned off first, so that its analyze cannot replace the statistics taken
        // here once the lab's rows arrive.
        backend.adminQuery("alter table " + name + " set (autovacuum_enabled = false)");
        // With eachLabOneRow, owner_id's n_distinct is set to -1 for this analyze only; PostgreSQL
        // reads that as every row having its own value. Resetting the option afterwards leaves the
        // statistics it produced in place until the next analyze.
        if (kind == StaleStatistics::eachLabOneRow)
            backend.adminQuery("alter table " + name + " alter column owner_id set (n_distinct = -1)");
        backend.adminQuery("analyze " + name);
        if (kind == StaleStatistics::eachLabOneRow)
            backend.adminQuery("alter table " + name + " alter column owner_id reset (n_distinct)");
    }
}

void statisticsTakenAgain(BackendFixture &backend)
{
    // Autovacuum's setting goes back to the default before the analyze that takes the statistics
    // again, this time with the lab's rows.
    for (const char *table : kLabTables) {
        backend.adminQuery(std::string("alter table public.") + table + " reset (autovacuum_enabled)");
        backend.adminQuery(std::string("analyze public.") + table);
    }
}

namespace {

// A filter value inside a logic group, quoted as the program quotes texts there.
std::string quoted(const std::string &text)
{
    // Wraps the text in double quotes and puts a backslash before each quote or backslash: a"b\c
    // becomes "a\"b\\c".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

std::vector<ListRequest> listRequests(const std::string &labId, const std::string &from, const std::string &to)
{
    // Every list is filtered by the lab's owner id; the searches read only id and created_at, the
    // columns their pages go by.
    const std::string mine = "&owner_id=eq." + labId;
    const std::string search = "invoice_search?select=id,created_at" + mine;
    // newest matches the order {created_at, id} given with each list that uses it. In the Billing
    // searches, a due of exactly 0.005 is at least 0.004999999 and also below 0.005000001, so that
    // invoice is listed both as partly paid and as paid.
    const std::string newest = "&order=created_at.desc,id.desc";
    // A status as the program reckons it, a hair wider at its edges.
    return {
        {"the sheet's payments",
            "span_payments?select=invoice_number,patient_name,amount,payment_method,paid_at,invoice_created_at,"
            "invoice_id,id"
                + mine + "&paid_at=gte." + urlEncode(from) + "&paid_at=lt." + urlEncode(to)
                + "&order=paid_at.desc,invoice_created_at.desc,invoice_id.desc,id.desc",
            {"paid_at", "invoice_created_at", "invoice_id", "id"}},
        {"the invoices", invoicesRequest(labId), {"created_at", "id"}},
        {"Billing's unpaid invoices", search + "&paid_amount=lte.1e-09" + newest, {"created_at", "id"}, true},
        {"Billing's partly paid invoices", search + "&paid_amount=gt.1e-09&due_amount=gte.0.004999999" + newest,
            {"created_at", "id"}, true},
        {"Billing's paid invoices", search + "&paid_amount=gt.1e-09&due_amount=lt.0.005000001" + newest,
            {"created_at", "id"}, true},
        {"the patients", "patients?select=" + urlEncode("*,doctor:doctors(id,name)") + mine + newest,
            {"created_at", "id"}},
    };
}

// Each invoice comes with its patient, lines and payments, the payments newest first. An empty ids
// adds no filter, so the request lists all the lab's invoices rather than none.
std::string invoicesRequest(const std::string &labId, const std::vector<std::string> &ids)
{
    std::string request
        = "invoices?select=" + urlEncode("*,patient:patients(full_name,patient_number),invoice_items(*),payments(*)")
        + "&owner_id=eq." + labId + "&payments.order=paid_at.desc";
    if (!ids.empty()) {
        std::string listed;
        for (const std::string &id : ids) {
            if (!listed.empty())
                listed += ',';
            // Each id is quoted and the whole list wrapped in parentheses before URL encoding: {a,
            // b} gives id=in.("a","b").
            listed += quoted(id);
        }
        request += "&id=in." + urlEncode("(" + listed + ")");
    }
    return request + "&order=created_at.desc,id.desc";
}

// Without after, only the first rows rows. Otherwise a condition past after is built from the last
// order column back to the first; every order column must be present in after and hold a string.
std::string pageOf(const std::vector<std::string> &order, const nlohmann::json &after, int rows)
{
    const std::string range = "&limit=" + std::to_string(rows) + "&offset=0";
    if (after.is_null())
        return range;
    std::string past;
    // For order {created_at, id} and after {C, I}, the id step gives id.lt."I". The created_at
    // step then gives created_at.lt."C",and(created_at.eq."C",id.lt."I"). A middle column's
    // condition is wrapped in or(...) so that it can sit inside the next column's and(...). Every
    // comparison is lt, for the lists' descending order.
    for (std::size_t i = order.size(); i-- > 0;) {
        const std::string value = quoted(after.at(order[i]).get<std::string>());
        const std::string less = order[i] + ".lt." + value;
        past = i + 1 == order.size() ? less : less + ",and(" + order[i] + ".eq." + value + "," + past + ")";
        if (i + 1 != order.size() && i != 0)
            past = "or(" + past + ")";
    }
    // The first column is also bounded by lte outside the or group, its value encoded but not
    // quoted. The offset stays 0, since the condition, not a skip, moves past the row.
    return "&" + order[0] + "=lte." + urlEncode(after.at(order[0]).get<std::string>())
        + "&or=" + urlEncode("(" + past + ")") + range;
}

// Sends load.expected as it stands, with one entry for each table pushed or written so far.
HttpResult finishMigration(BackendFixture &backend, const MigrationLoad &load, int timeoutSeconds)
{
    return callOfflineSync(backend,
        {{"action", "migrate_finish"}, {"accountId", load.user.id}, {"migrationId", load.migrationId},
            {"expected", load.expected}},
        load.deviceToken, timeoutSeconds);
}

} // namespace quorvel::backend::testing

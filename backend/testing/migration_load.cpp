#include "migration_load.h"

#include "crypto.h"
#include "gateway.h"
#include "pg_pool.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quorvel::backend::testing {

namespace {

constexpr std::size_t kRowsPerPush = 500;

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

void pushRows(BackendFixture &backend, MigrationLoad &load, const std::string &table, const nlohmann::json &rows)
{
    std::vector<std::string> ids;
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerPush) {
        nlohmann::json chunk = nlohmann::json::array();
        for (std::size_t i = first; i < std::min(rows.size(), first + kRowsPerPush); ++i) {
            chunk.push_back(rows[i]);
            ids.push_back(rows[i].at("id").get<std::string>());
        }
        const HttpResult answer = callOfflineSync(backend,
            {{"action", "migrate_push"}, {"accountId", load.user.id}, {"migrationId", load.migrationId},
                {"table", table}, {"rows", chunk}},
            load.deviceToken);
        if (answer.status != 200)
            throw std::runtime_error(
                "migrate_push " + table + ": " + std::to_string(answer.status) + " " + answer.body);
    }
    load.expected[table] = expectedOf(std::move(ids));
}

} // namespace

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

namespace {

// A new lab set to online mode, its PC enrolled and a migration begun.
MigrationLoad begunMigration(BackendFixture &backend, const std::string &labName)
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
    load.expected = nlohmann::json::object();
    return load;
}

constexpr const char *kFiguresTables[] = {"invoices", "invoice_items", "payments"};

} // namespace

MigrationLoad pushGeneratedResults(BackendFixture &backend, int results)
{
    MigrationLoad load = begunMigration(backend, "Large Lab");
    const std::string patientId = newUuid();
    const std::string reportId = newUuid();
    pushRows(backend, load, "patients",
        nlohmann::json::array({{{"id", patientId}, {"patient_number", 1}, {"full_name", "P 1"}, {"age", 40},
            {"gender", "Other"}, {"selected_tests", {"CBC"}}, {"created_at", "2025-01-05T15:07:00.000Z"}}}));
    pushRows(backend, load, "reports",
        nlohmann::json::array({{{"id", reportId}, {"patient_id", patientId}, {"test_name", "CBC"},
            {"status", "Completed"}, {"created_at", "2025-01-05T15:07:00.000Z"}}}));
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
    MigrationLoad load = begunMigration(backend, "Switching Lab");
    PgConnection writer(backend.adminConnInfo());
    const std::vector<PgParam> lab {PgParam(load.user.id)};
    writer.exec("begin");
    writer.exec("insert into public.patients (owner_id, patient_number, full_name, age, gender) "
                "select $1::uuid, g, 'Patient ' || g, 30, 'Female' from generate_series(1, $2::int) g",
        {PgParam(load.user.id), PgParam(std::to_string(invoices))});
    writer.exec("insert into public.invoices (owner_id, patient_id, invoice_number, created_at, discount_amount) "
                "select $1::uuid, p.id, p.patient_number, timestamptz '2025-01-01' - p.patient_number * "
                "interval '67 minutes', (p.patient_number % 5) * 0.5 from public.patients p "
                "where p.owner_id = $1::uuid",
        lab);
    writer.exec("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                "select $1::uuid, v.id, 'Test ' || g, 150 + (v.invoice_number % 7) * 10.05 + g * 0.1 "
                "from public.invoices v cross join generate_series(1, 2) g "
                "where v.owner_id = $1::uuid and (g = 1 or v.invoice_number % 2 = 0)",
        lab);
    writer.exec("insert into public.payments (owner_id, invoice_id, amount, payment_method, paid_at) "
                "select $1::uuid, v.id, 100.1 + g * 0.07, 'Cash', v.created_at + g * interval '3 minutes' "
                "from public.invoices v cross join generate_series(1, 2) g "
                "where v.owner_id = $1::uuid and (g = 1 or v.invoice_number % 2 = 1)",
        lab);
    for (const char *table : {"patients", "invoices", "invoice_items", "payments"}) {
        const std::vector<PgParam> params {PgParam(load.user.id), PgParam(load.migrationId), PgParam(table)};
        writer.exec(std::string("insert into private.sync_migration_rows (migration_id, table_name, row_id) "
                                "select $2::uuid, $3, t.id from public.")
                + table + " t where t.owner_id = $1::uuid",
            params);
        const PgResult expected = writer.exec(std::string("select count(*), encode(extensions.digest(convert_to("
                                                          "coalesce(string_agg(t.id::text, ',' order by t.id), ''), "
                                                          "'UTF8'), 'sha256'), 'hex') from public.")
                + table + " t where t.owner_id = $1::uuid",
            lab);
        load.expected[table] = {{"count", std::stoll(expected.text(0, 0))}, {"digest", expected.text(0, 1)}};
    }
    if (beforeCommit)
        beforeCommit();
    writer.exec("commit");
    return load;
}

void statisticsFromBeforeTheLab(BackendFixture &backend)
{
    for (const char *table : kFiguresTables) {
        backend.adminQuery(std::string("alter table public.") + table
            + " set (autovacuum_enabled = false), alter column owner_id set (n_distinct = -1)");
        backend.adminQuery(std::string("analyze public.") + table);
        backend.adminQuery(std::string("alter table public.") + table + " alter column owner_id reset (n_distinct)");
    }
}

void statisticsTakenAgain(BackendFixture &backend)
{
    for (const char *table : kFiguresTables) {
        backend.adminQuery(std::string("alter table public.") + table + " reset (autovacuum_enabled)");
        backend.adminQuery(std::string("analyze public.") + table);
    }
}

HttpResult finishMigration(BackendFixture &backend, const MigrationLoad &load, int timeoutSeconds)
{
    return callOfflineSync(backend,
        {{"action", "migrate_finish"}, {"accountId", load.user.id}, {"migrationId", load.migrationId},
            {"expected", load.expected}},
        load.deviceToken, timeoutSeconds);
}

} // namespace quorvel::backend::testing

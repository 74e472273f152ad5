#include "migration_load.h"

#include "crypto.h"
#include "gateway.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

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

MigrationLoad pushGeneratedResults(BackendFixture &backend, int results)
{
    MigrationLoad load;
    load.user = backend.createUser("Large Lab");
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

HttpResult finishMigration(BackendFixture &backend, const MigrationLoad &load, int timeoutSeconds)
{
    return callOfflineSync(backend,
        {{"action", "migrate_finish"}, {"accountId", load.user.id}, {"migrationId", load.migrationId},
            {"expected", load.expected}},
        load.deviceToken, timeoutSeconds);
}

} // namespace quorvel::backend::testing

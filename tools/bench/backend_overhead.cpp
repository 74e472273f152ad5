// Measures what quorvel-backend adds on top of PostgreSQL for a fixed mix of the app's typical
// requests: the report list with embedded patient and doctor, one patient read as a single object,
// and an expense insert that returns the stored row. Each request is sent over loopback HTTP to the
// gateway, and the statements the gateway ran for it (transaction, role and claims, query) are run
// again through libpq directly on the same kind of connection. Prints the median time of each and,
// last, the ratio of the sums: gateway time / direct time.
// Usage: bench_backend_overhead [iterations]

#include "backend_fixture.h"
#include "gateway.h"
#include "http_util.h"
#include "pg_pool.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace quorvel::backend;
using nlohmann::json;
using quorvel::backend::testing::BackendFixture;

namespace {

struct Request
{
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
};

struct Captured
{
    std::string sql;
    std::vector<PgParam> params;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double nowMicros()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
    BackendFixture &fx = BackendFixture::instance();

    // A lab with a realistic list: 40 patients with a doctor, a report for each.
    const auto user = fx.createUser("Bench Lab");
    const auto insert = [&](const std::string &table, const json &row) {
        json withOwner = row;
        withOwner["owner_id"] = user.id;
        const auto answer = fx.request("POST", "/rest/v1/" + table, withOwner.dump(), user.accessToken,
            {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        if (answer.status != 201) {
            std::fprintf(stderr, "seeding %s failed: %s\n", table.c_str(), answer.body.c_str());
            std::exit(1);
        }
        return answer.json();
    };
    const std::string doctorId = insert("doctors", {{"name", "Dr. Bench"}})["id"];
    std::string patientId;
    for (int i = 0; i < 40; ++i) {
        patientId = insert("patients",
            {{"full_name", "Patient " + std::to_string(i)}, {"age", 30 + i % 40}, {"gender", i % 2 ? "Male" : "Female"},
                {"doctor_id", doctorId}, {"selected_tests", {"CBC", "ESR"}}})["id"];
        insert("reports", {{"patient_id", patientId}, {"test_name", "CBC"}, {"status", "Completed"}});
    }

    const httplib::Headers common = {{"apikey", fx.publishableKey()}, {"Authorization", "Bearer " + user.accessToken}};
    const auto with = [&](httplib::Headers extra) {
        extra.insert(common.begin(), common.end());
        return extra;
    };
    const std::vector<Request> mix = {
        {"list_with_embeds", "GET",
            "/rest/v1/reports?select="
                + urlEncode("*, patient:patients(id, full_name, patient_number, created_at, doctor:doctors(name))")
                + "&owner_id=eq." + user.id + "&order=created_at.desc",
            "", common},
        {"single_read", "GET",
            "/rest/v1/patients?select=" + urlEncode("*, doctor:doctors(id, name)") + "&id=eq." + patientId
                + "&owner_id=eq." + user.id,
            "", with({{"Accept", "application/vnd.pgrst.object+json"}})},
        {"insert_returning_row", "POST", "/rest/v1/expenses?select=*",
            json {{"amount", 120.5}, {"category", "Reagents"}, {"note", nullptr}, {"spent_at", "2026-01-05T10:00:00Z"},
                {"owner_id", user.id}}
                .dump(),
            with({{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}})},
    };

    // Capture the statements the gateway runs for each request.
    std::mutex capturedMutex;
    Captured captured;
    fx.gateway().context().setStatementObserver([&](const std::string &sql, const std::vector<PgParam> &params) {
        std::lock_guard lock(capturedMutex);
        captured = {sql, params};
    });
    httplib::Client client("127.0.0.1", fx.gateway().port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const auto send = [&](const Request &r) {
        const auto answer = r.method == "GET" ? client.Get(r.path, r.headers)
                                              : client.Post(r.path, r.headers, r.body, "application/json");
        if (!answer || answer->status >= 300) {
            std::fprintf(stderr, "%s failed: %s\n", r.name.c_str(), answer ? answer->body.c_str() : "no answer");
            std::exit(1);
        }
    };
    std::vector<Captured> statements;
    for (const Request &r : mix) {
        send(r);
        std::lock_guard lock(capturedMutex);
        statements.push_back(captured);
    }
    fx.gateway().context().setStatementObserver(nullptr);

    // The direct path: the same transaction, role, claims and statement on a connection of its own.
    PgConnection direct(fx.gatewayConnInfo());
    const std::string claims = json {{"sub", user.id}, {"role", "authenticated"}, {"email", user.email}}.dump();
    const auto runDirect = [&](std::size_t i) {
        direct.exec(mix[i].method == "GET" ? "begin read only" : "begin");
        direct.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
                    "set_config('request.method', $3, true), set_config('request.path', $4, true)",
            {"authenticated", claims, mix[i].method, mix[i].path.substr(0, mix[i].path.find('?'))});
        direct.exec(statements[i].sql, statements[i].params);
        direct.exec("commit");
    };

    std::vector<std::vector<double>> viaGateway(mix.size());
    std::vector<std::vector<double>> viaLibpq(mix.size());
    const int warmup = std::max(5, iterations / 10);
    for (int n = 0; n < warmup + iterations; ++n) {
        for (std::size_t i = 0; i < mix.size(); ++i) {
            double start = nowMicros();
            send(mix[i]);
            const double gatewayTime = nowMicros() - start;
            start = nowMicros();
            runDirect(i);
            const double directTime = nowMicros() - start;
            if (n >= warmup) {
                viaGateway[i].push_back(gatewayTime);
                viaLibpq[i].push_back(directTime);
            }
        }
    }

    double gatewayTotal = 0;
    double directTotal = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        const double g = median(viaGateway[i]);
        const double d = median(viaLibpq[i]);
        gatewayTotal += g;
        directTotal += d;
        std::printf("%s_gateway_us: %.1f\n%s_direct_us: %.1f\n", mix[i].name.c_str(), g, mix[i].name.c_str(), d);
    }
    std::printf("backend_overhead_ratio: %.2f\n", gatewayTotal / directTotal);
    return 0;
}

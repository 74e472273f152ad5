// A lab's switch to online mode at a real lab's size, on a server whose statistics count each lab as
// having about one row (as on a server of many small labs, and as this project's tests leave them):
// its PC pushes the lab through migrate_push as it does, 500 rows a request, parents first (20
// doctors, 5 technicians, a patient per invoice with a report of two results, the invoices with 1.5
// lines and 1.3 payments each), and finishes; then at once, before the lab's figures are rebuilt,
// the requests the program sends for its screens' first pages: the Financial Sheet over all the
// lab's years (its two sums and its first page of payments), the invoices, each Billing status with
// the invoices it picks, and the patients. For labs of 5,000 and 20,000 invoices (and 100,000 with
// --large): each table's push, the whole push, the finish and each read; then the same reads right
// after a switch of 20,000 invoices made in SQL under statistics analyzed before the lab came (the
// other labs counted as they are). Every answer must be 200.
// The push's time is its requests' own: a request the service refuses for the PC's rate of
// requests (300 a minute) is sent again after the wait it asks for, which is printed beside it.
// The last lines: switch_push_growth, t(20k) / t(5k) (4 when a page costs what its rows do);
// switch_read_after_worst_s, the slowest read of all; switch_push_20k_s.
// Usage: bench_switch_at_scale [--large]

#include "backend_fixture.h"
#include "migration_load.h"

#include "pg_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace quorvel::backend;
using namespace quorvel::backend::testing;

namespace {

const char *const kFrom = "2000-01-01T00:00:00.000Z";
const char *const kTo = "2100-01-01T00:00:00.000Z";

double secondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// One read, timed; false when it did not answer 200.
bool timed(const std::string &name, double &worst, const std::function<HttpResult()> &send)
{
    const auto started = std::chrono::steady_clock::now();
    const HttpResult answer = send();
    const double seconds = secondsSince(started);
    worst = std::max(worst, seconds);
    std::printf("  %-34s %7.3f s%s\n", name.c_str(), seconds,
        answer.status == 200 ? ""
                             : (" FAILED " + std::to_string(answer.status) + " " + answer.body.substr(0, 120)).c_str());
    std::fflush(stdout);
    return answer.status == 200;
}

// The lab's screens right after its switch, each first request timed; false when one failed.
bool readRightAfter(BackendFixture &backend, const TestUser &lab, double &worst)
{
    bool ok = true;
    const std::string span = nlohmann::json {{"p_from", kFrom}, {"p_to", kTo}}.dump();
    for (const char *function : {"invoice_span_figures", "invoice_span_received"})
        ok = timed(std::string("the sheet's ") + function, worst, [&] {
            return backend.request("POST", std::string("/rest/v1/rpc/") + function, span, lab.accessToken);
        }) && ok;
    for (const ListRequest &list : listRequests(lab.id, kFrom, kTo)) {
        std::vector<std::string> picked;
        ok = timed(list.name, worst, [&] {
            HttpResult answer
                = backend.request("GET", "/rest/v1/" + list.request + pageOf(list.order, nullptr), {}, lab.accessToken);
            if (list.picksInvoices && answer.status == 200)
                for (const nlohmann::json &row : answer.json())
                    picked.push_back(row.at("id").get<std::string>());
            return answer;
        }) && ok;
        if (!picked.empty())
            ok = timed("  its invoices read", worst, [&] {
                return backend.request("GET", "/rest/v1/" + invoicesRequest(lab.id, picked), {}, lab.accessToken);
            }) && ok;
    }
    return ok;
}

// A switch of `invoices` invoices: the push's seconds (negative when it failed) and the slowest read.
double switchOf(BackendFixture &backend, int invoices, double &worstRead, bool &ok)
{
    const std::string size = std::to_string(invoices / 1000) + "k";
    MigrationLoad load = beginMigration(backend, "Bench Lab " + size);
    statisticsFromBeforeTheLab(backend, StaleStatistics::eachLabOneRow);
    std::printf("switch of %d invoices:\n", invoices);
    double push = 0;
    try {
        pushGeneratedLab(backend, load, invoices, [&](const std::string &table, double seconds) {
            push += seconds;
            std::printf("  push %-29s %7.3f s\n", table.c_str(), seconds);
            std::fflush(stdout);
        });
    } catch (const std::exception &error) {
        std::printf("  the push FAILED: %s\n", error.what());
        ok = false;
        return -1;
    }
    std::printf("switch_push_%s_s: %.3f (its requests' time; besides, %.0f s waiting for the PC's limit of "
                "requests a minute)\n",
        size.c_str(), push, load.rateLimitedSeconds);
    const auto finishing = std::chrono::steady_clock::now();
    const HttpResult verdict = finishMigration(backend, load, 3600);
    std::printf("  migrate_finish                     %7.3f s\n", secondsSince(finishing));
    if (verdict.status != 200 || !verdict.json().value("verified", false)) {
        std::printf("  the finish FAILED: %d %s\n", verdict.status, verdict.body.substr(0, 300).c_str());
        ok = false;
    }
    std::printf("reads right after the switch of %s:\n", size.c_str());
    double worst = 0;
    ok = readRightAfter(backend, load.user, worst) && ok;
    std::printf("switch_read_after_%s_worst_s: %.3f\n", size.c_str(), worst);
    std::fflush(stdout);
    worstRead = std::max(worstRead, worst);
    return push;
}

// The same reads right after a switch of `invoices` invoices whose rows are made in SQL, under
// statistics analyzed before the lab came; false when one failed.
bool readAfterAnalyzedBeforeTheLab(BackendFixture &backend, int invoices, double &worstRead)
{
    const MigrationLoad load = migrateGeneratedInvoices(
        backend, invoices, [&] { statisticsFromBeforeTheLab(backend, StaleStatistics::analyzedBeforeTheLab); });
    const HttpResult verdict = finishMigration(backend, load, 3600);
    bool ok = verdict.status == 200 && verdict.json().value("verified", false);
    std::printf(
        "reads right after a switch of %d invoices made in SQL, statistics analyzed before the lab came:\n", invoices);
    double worst = 0;
    ok = readRightAfter(backend, load.user, worst) && ok;
    std::printf("switch_read_after_analyzed_before_%dk_worst_s: %.3f\n", invoices / 1000, worst);
    worstRead = std::max(worstRead, worst);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
    BackendFixture &backend = BackendFixture::instance();
    // The rebuild of the labs' figures is held back: the reads come before it passes any invoice.
    PgConnection rebuildHeld(backend.adminConnInfo());
    rebuildHeld.exec("select pg_advisory_lock(private.span_figures_rebuild_turn())");
    // The first switch also pays for opening connections and compiling the server's functions.
    if (finishMigration(backend, pushGeneratedResults(backend, 100), 600).status != 200)
        return 1;
    bool ok = true;
    double worstRead = 0;
    std::map<int, double> push;
    std::vector<int> sizes {5000, 20000};
    if (large)
        sizes.push_back(100000);
    for (const int invoices : sizes)
        push[invoices] = switchOf(backend, invoices, worstRead, ok);
    ok = readAfterAnalyzedBeforeTheLab(backend, 20000, worstRead) && ok;
    statisticsTakenAgain(backend);
    std::printf("switch_push_growth: %.3f\n", push[20000] / push[5000]);
    std::printf("switch_read_after_worst_s: %.3f\n", worstRead);
    std::printf("switch_push_20k_s: %.3f\n", push[20000]);
    return ok ? 0 : 3;
}

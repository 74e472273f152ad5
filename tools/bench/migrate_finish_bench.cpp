// The end of a lab's switch to online mode at a real lab's size: migrate_finish for one table of
// 5,000, 10,000, 20,000 and 40,000 rows (report results, the table that grows fastest), each pushed
// through migrate_push like a PC does, with the rows made by PostgreSQL. Only the finish is timed:
// the server's count, digest and clean-up over the lab's tables. Prints the seconds per size and
// the growth t(40k) / (8 x t(5k)): about 1 when the finish's work grows with the rows.
// Then the Financial Sheet right after a switch of 20,000 and of 100,000 invoices (1.5 lines and 1.5
// payments each, made in SQL in the migration's name), on a server whose statistics date from before
// the lab came (each lab counted as having about one row): the finish, then at once, before the
// rebuild has passed any invoice, the sheet over all the lab's years as one PC opens it (the sums and
// the money received at once) and as three PCs do; then, the rebuild let go, one PC's sheet again and
// again until the lab's figures are ready. Every answer must be 200 and the rows' own sums. The last
// line is sheet_after_switch_worst_s, the slowest sheet of all.
// Usage: bench_migrate_finish [--sheet-only]

#include "backend_fixture.h"
#include "migration_load.h"
#include "span_row_sums.h"

#include "pg_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::backend;
using namespace quorvel::backend::testing;

namespace {

const char *const kFrom = "2000-01-01T00:00:00Z";
const char *const kTo = "2100-01-01T00:00:00Z";

double secondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// `pcs` PCs opening the lab's sheet over all its years at once, each asking the sums and the money
// received beside each other; the answers, and the time until the last came.
double openSheets(BackendFixture &backend, const TestUser &lab, int pcs, std::vector<HttpResult> &answers)
{
    const std::string span = nlohmann::json {{"p_from", kFrom}, {"p_to", kTo}}.dump();
    answers.assign(2 * pcs, {});
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> requests;
    for (std::size_t i = 0; i < answers.size(); ++i)
        requests.emplace_back([&, i] {
            answers[i] = backend.request("POST",
                i % 2 == 0 ? "/rest/v1/rpc/invoice_span_figures" : "/rest/v1/rpc/invoice_span_received", span,
                lab.accessToken);
        });
    for (std::thread &request : requests)
        request.join();
    return secondsSince(started);
}

// Empty when every answer is 200 and holds the rows' own figures.
std::string failuresOf(const std::vector<HttpResult> &answers, const nlohmann::json &rows)
{
    std::string failures;
    for (const HttpResult &answer : answers) {
        if (answer.status != 200) {
            failures += std::to_string(answer.status) + " " + answer.body.substr(0, 200) + "; ";
            continue;
        }
        const nlohmann::json answered = answer.json();
        for (const auto &[name, value] : answered.items())
            if (value != rows.at(name))
                failures += name + " " + value.dump() + " != " + rows.at(name).dump() + "; ";
    }
    return failures;
}

// The sheet right after a switch of `invoices` invoices; false when an answer failed.
bool sheetAfterSwitch(BackendFixture &backend, int invoices, double &worst)
{
    const std::string size = std::to_string(invoices / 1000) + "k";
    PgConnection rebuildHeld(backend.adminConnInfo());
    rebuildHeld.exec("select pg_advisory_lock(private.span_figures_rebuild_turn())");
    const MigrationLoad load
        = migrateGeneratedInvoices(backend, invoices, [&] { statisticsFromBeforeTheLab(backend); });
    const auto finishing = std::chrono::steady_clock::now();
    const HttpResult verdict = finishMigration(backend, load, 3600);
    const double finish = secondsSince(finishing);
    if (verdict.status != 200 || !verdict.json().value("verified", false)) {
        std::fprintf(stderr, "migrate_finish of %d invoices: %d %s\n", invoices, verdict.status, verdict.body.c_str());
        return false;
    }
    std::printf("migrate_finish_%s_invoices_s: %.3f\n", size.c_str(), finish);
    std::vector<std::pair<std::string, std::vector<HttpResult>>> read;
    std::vector<HttpResult> answers;
    const double onePc = openSheets(backend, load.user, 1, answers);
    read.emplace_back("one PC", answers);
    const double threePcs = openSheets(backend, load.user, 3, answers);
    read.emplace_back("three PCs", answers);
    std::printf("sheet_after_switch_%s_one_pc_s: %.3f (before the rebuild passed any invoice)\n", size.c_str(), onePc);
    std::printf("sheet_after_switch_%s_three_pcs_s: %.3f\n", size.c_str(), threePcs);
    std::fflush(stdout);
    worst = std::max({worst, onePc, threePcs});

    rebuildHeld.exec("select pg_advisory_unlock(private.span_figures_rebuild_turn())");
    const auto letGo = std::chrono::steady_clock::now();
    double rebuilding = 0;
    int rounds = 0;
    const auto stale = [&] {
        return !backend
                    .adminQuery(
                        "select 1 from private.span_figures_stale where owner_id = $1::uuid limit 1", {load.user.id})
                    .empty();
    };
    while (stale()) {
        rebuilding = std::max(rebuilding, openSheets(backend, load.user, 1, answers));
        read.emplace_back("while rebuilt", answers);
        ++rounds;
    }
    const double ready = secondsSince(letGo);
    std::printf("sheet_after_switch_%s_rebuilding_worst_s: %.3f (%d rounds; the lab's figures ready %.1f s after the "
                "rebuild was let go)\n",
        size.c_str(), rebuilding, rounds, ready);
    worst = std::max(worst, rebuilding);

    statisticsTakenAgain(backend);
    const nlohmann::json rows = spanRowSums(backend, load.user.id, kFrom, kTo);
    bool ok = true;
    for (const auto &[when, answered] : read)
        if (const std::string failures = failuresOf(answered, rows); !failures.empty()) {
            std::printf("  the sheet FAILED (%s): %s\n", when.c_str(), failures.c_str());
            ok = false;
        }
    if (const long long differing = invoicesWithFiguresOtherThanTheirRows(backend, load.user.id)) {
        std::printf("  %lld invoices' kept figures differ from their rows\n", differing);
        ok = false;
    }
    std::fflush(stdout);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const bool sheetOnly = argc > 1 && std::strcmp(argv[1], "--sheet-only") == 0;
    BackendFixture &backend = BackendFixture::instance();
    // The first finish also pays for opening connections and compiling the server's functions.
    if (finishMigration(backend, pushGeneratedResults(backend, 100), 600).status != 200)
        return 1;
    std::map<int, double> seconds;
    for (const int rows : {5000, 10000, 20000, 40000}) {
        if (sheetOnly)
            break;
        const MigrationLoad load = pushGeneratedResults(backend, rows);
        const auto started = std::chrono::steady_clock::now();
        const HttpResult verdict = finishMigration(backend, load, 3600);
        seconds[rows] = secondsSince(started);
        if (verdict.status != 200 || !verdict.json().value("verified", false)) {
            std::fprintf(stderr, "migrate_finish of %d rows: %d %s\n", rows, verdict.status, verdict.body.c_str());
            return 1;
        }
        std::printf("migrate_finish_s_%dk: %.3f\n", rows / 1000, seconds[rows]);
        std::fflush(stdout);
    }
    if (!sheetOnly)
        std::printf("migrate_finish_growth: %.3f\n", seconds[40000] / (8 * seconds[5000]));
    double worst = 0;
    bool ok = true;
    for (const int invoices : {20000, 100000})
        ok = sheetAfterSwitch(backend, invoices, worst) && ok;
    std::printf("sheet_after_switch_worst_s: %.3f\n", worst);
    return ok ? 0 : 3;
}

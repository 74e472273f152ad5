// The end of a lab's switch to online mode at a real lab's size: migrate_finish for one table of
// 5,000, 10,000, 20,000 and 40,000 rows (report results, the table that grows fastest), each pushed
// through migrate_push like a PC does, with the rows made by PostgreSQL. Only the finish is timed:
// the server's count, digest and clean-up over the lab's tables. Prints the seconds per size and,
// last, the growth t(40k) / (8 x t(5k)): about 1 when the finish's work grows with the rows.
// Usage: bench_migrate_finish

#include "backend_fixture.h"
#include "migration_load.h"

#include <chrono>
#include <cstdio>
#include <map>

using namespace quorvel::backend::testing;

int main()
{
    BackendFixture &backend = BackendFixture::instance();
    // The first finish also pays for opening connections and compiling the server's functions.
    if (finishMigration(backend, pushGeneratedResults(backend, 100), 600).status != 200)
        return 1;
    std::map<int, double> seconds;
    for (const int rows : {5000, 10000, 20000, 40000}) {
        const MigrationLoad load = pushGeneratedResults(backend, rows);
        const auto started = std::chrono::steady_clock::now();
        const HttpResult verdict = finishMigration(backend, load, 3600);
        seconds[rows] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (verdict.status != 200 || !verdict.json().value("verified", false)) {
            std::fprintf(stderr, "migrate_finish of %d rows: %d %s\n", rows, verdict.status, verdict.body.c_str());
            return 1;
        }
        std::printf("migrate_finish_s_%dk: %.3f\n", rows / 1000, seconds[rows]);
        std::fflush(stdout);
    }
    std::printf("migrate_finish_growth: %.3f\n", seconds[40000] / (8 * seconds[5000]));
    return 0;
}

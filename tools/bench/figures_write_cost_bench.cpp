// What the kept span figures cost their writers, at a busy lab's size: a lab of 40,000 invoices
// (60,000 lines, 48,000 payments; rows made in SQL), then each kind of write timed with the
// figures' triggers on and off (ALTER TABLE ... DISABLE TRIGGER), alternating, best of the rounds:
//   migration pages   10 pages of 1,000 lines, then of 1,000 payments, through migrate_push as a PC
//                     sends them (over HTTP)
//   bulk statements   one statement of 100,000 lines; deleting them in one statement
//   single rows       300 payments, then 300 lines, each one REST request
// Each write is undone after it is timed, in the same mode, so the figures stay the rows' own.
// Then the start after the figures' schema changed: the install that stands before the service
// listens, and the rebuild of every lab's figures that follows in the background.
// Prints each case's seconds and ratio (on / off); last line figures_write_cost_worst_ratio.
// Usage: bench_figures_write_cost [--invoices N] [--rounds R]   (--rounds 0: only the start)

#include "backend_fixture.h"
#include "migration_load.h"
#include "span_row_sums.h"

#include "pg_pool.h"
#include "schema_installer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace quorvel::backend;
using namespace quorvel::backend::testing;

namespace {

constexpr int kPage = 1000;
constexpr int kPages = 10;
constexpr int kBulkLines = 100000;
constexpr int kSingles = 300;

double secondsOf(const std::function<void()> &work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void waitUntilFiguresReady(BackendFixture &backend)
{
    while (!backend.adminQuery("select 1 from private.span_figures_stale limit 1").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void setTriggers(BackendFixture &backend, bool on)
{
    for (const char *table : {"invoices", "invoice_items", "payments"})
        for (const char *trigger : {"span_figures_insert", "span_figures_update", "span_figures_delete"})
            backend.adminQuery(
                std::string("alter table public.") + table + (on ? " enable" : " disable") + " trigger " + trigger);
}

struct Lab
{
    TestUser user;
    std::string deviceToken;
};

Lab buildLab(BackendFixture &backend, int invoices)
{
    Lab lab {backend.createUser("Busy Lab"), {}};
    const std::string n = std::to_string(invoices);
    const auto sql = [&](const std::string &statement) { backend.adminQuery(statement, {lab.user.id, n}); };
    sql("insert into public.patients (id, owner_id, patient_number, full_name, age, gender, created_at) "
        "select gen_random_uuid(), $1::uuid, g, 'Patient ' || g, 30, 'Female', now() - g * interval '1 hour' "
        "from generate_series(1, $2::int) g");
    sql("insert into public.invoices (owner_id, patient_id, invoice_number, created_at, discount_amount) "
        "select $1::uuid, p.id, p.patient_number, p.created_at, (p.patient_number % 5) * 0.5 "
        "from public.patients p where p.owner_id = $1::uuid and p.patient_number <= $2::int");
    sql("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) select $1::uuid, v.id, "
        "'Test ' || g, 150 + (v.invoice_number % 7) * 10.05 from public.invoices v cross join generate_series(1, 2) g "
        "where v.owner_id = $1::uuid and (g = 1 or v.invoice_number % 2 = 0) and v.invoice_number <= $2::int");
    sql("insert into public.payments (owner_id, invoice_id, amount, paid_at) select $1::uuid, v.id, 100.1, "
        "v.created_at + g * interval '1 minute' from public.invoices v cross join generate_series(1, 2) g "
        "where v.owner_id = $1::uuid and (g = 1 or v.invoice_number % 5 = 0) and v.invoice_number <= $2::int");
    backend.adminQuery("analyze");
    waitUntilFiguresReady(backend);

    const HttpResult enrolled = backend.request("POST", "/functions/v1/offline-sync",
        nlohmann::json {{"action", "enroll"}, {"accountId", lab.user.id}, {"fp", "pc-1"}}.dump(), lab.user.accessToken);
    if (enrolled.status != 200)
        throw std::runtime_error("enroll: " + enrolled.body);
    lab.deviceToken = enrolled.json().at("syncToken").get<std::string>();
    backend.adminQuery("update public.labs set offline_directive = 'online' where owner_id = $1", {lab.user.id});
    return lab;
}

// Pages of new lines or payments for the lab's invoices, as a PC pushes them; the ids are kept to
// undo them.
std::vector<nlohmann::json> pagesOf(
    BackendFixture &backend, const Lab &lab, int invoices, const std::string &table, int round)
{
    const std::string row = table == "payments"
        ? "json_build_object('id', gen_random_uuid(), 'invoice_id', v.id, 'amount', 12.34, 'payment_method', "
          "'Cash', 'paid_at', now())"
        : "json_build_object('id', gen_random_uuid(), 'invoice_id', v.id, 'test_name', 'Pushed', 'amount', 45.6)";
    std::vector<nlohmann::json> pages;
    for (int page = 0; page < kPages; ++page) {
        const nlohmann::json rows = backend.adminQuery("select coalesce(json_agg(" + row
                + ")::text, '[]') as rows from (select id from public.invoices where owner_id = $1::uuid "
                  "order by invoice_number offset $2::int limit $3::int) v",
            {lab.user.id, std::to_string((round * kPages + page) * kPage % std::max(1, invoices - kPage)),
                std::to_string(kPage)});
        pages.push_back(nlohmann::json::parse(rows.at(0).at("rows").get<std::string>()));
    }
    return pages;
}

void pushPages(
    BackendFixture &backend, const Lab &lab, const std::string &table, const std::vector<nlohmann::json> &pages)
{
    const HttpResult begun
        = callOfflineSync(backend, {{"action", "migrate_begin"}, {"accountId", lab.user.id}}, lab.deviceToken);
    if (begun.status != 200)
        throw std::runtime_error("migrate_begin: " + begun.body);
    const std::string migration = begun.json().at("migrationId").get<std::string>();
    for (const nlohmann::json &page : pages) {
        const HttpResult answer = callOfflineSync(backend,
            {{"action", "migrate_push"}, {"accountId", lab.user.id}, {"migrationId", migration}, {"table", table},
                {"rows", page}},
            lab.deviceToken, 600);
        if (answer.status != 200)
            throw std::runtime_error(
                "migrate_push " + table + ": " + std::to_string(answer.status) + " " + answer.body);
    }
}

struct Case
{
    const char *name;
    // Makes what the timed write needs (untimed), then times the write; the undo is untimed.
    std::function<double(int round)> timed;
    std::function<void()> undo;
};

} // namespace

int main(int argc, char **argv)
{
    int invoices = 40000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--invoices") == 0)
            invoices = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    BackendFixture &backend = BackendFixture::instance();
    const Lab lab = buildLab(backend, invoices);
    const std::string &owner = lab.user.id;
    std::printf("lab: %d invoices\n", invoices);
    std::fflush(stdout);

    const auto undoWhere = [&](const std::string &statement) {
        return [&backend, &owner, statement] { backend.adminQuery(statement, {owner}); };
    };
    const auto pushCase = [&](const std::string &table) {
        return [&backend, &lab, invoices, table](int round) {
            const std::vector<nlohmann::json> pages = pagesOf(backend, lab, invoices, table, round);
            return secondsOf([&] { pushPages(backend, lab, table, pages); });
        };
    };
    const auto singlesCase = [&](const std::string &table) {
        return [&backend, &lab, table](int round) {
            const nlohmann::json ids = backend.adminQuery(
                "select id::text as id from public.invoices where owner_id = $1::uuid order by invoice_number "
                "offset $2::int limit $3::int",
                {lab.user.id, std::to_string(round * kSingles), std::to_string(kSingles)});
            return secondsOf([&] {
                for (const nlohmann::json &id : ids) {
                    const nlohmann::json row = table == "payments"
                        ? nlohmann::json {{"invoice_id", id.at("id")}, {"amount", 7.5}}
                        : nlohmann::json {{"invoice_id", id.at("id")}, {"test_name", "Single"}, {"amount", 8.25}};
                    const HttpResult answer
                        = backend.request("POST", "/rest/v1/" + table, row.dump(), lab.user.accessToken);
                    if (answer.status != 201)
                        throw std::runtime_error(table + ": " + std::to_string(answer.status) + " " + answer.body);
                }
            });
        };
    };
    const std::string bulkInsert = "insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                                   "select $1::uuid, v.id, 'Bulk', 20.2 from public.invoices v "
                                   "cross join generate_series(1, 3) g where v.owner_id = $1::uuid limit "
        + std::to_string(kBulkLines);
    const std::string bulkDelete = "delete from public.invoice_items where owner_id = $1::uuid and test_name = 'Bulk'";
    const Case cases[] = {
        {"migration_pages_lines", pushCase("invoice_items"),
            undoWhere("delete from public.invoice_items where owner_id = $1::uuid and test_name = 'Pushed'")},
        {"migration_pages_payments", pushCase("payments"),
            undoWhere("delete from public.payments where owner_id = $1::uuid and amount = 12.34")},
        {"bulk_insert_100k_lines", [&](int) { return secondsOf([&] { backend.adminQuery(bulkInsert, {owner}); }); },
            undoWhere(bulkDelete)},
        {"bulk_delete_100k_lines",
            [&](int) {
                backend.adminQuery(bulkInsert, {owner});
                waitUntilFiguresReady(backend);
                return secondsOf([&] { backend.adminQuery(bulkDelete, {owner}); });
            },
            [] {}},
        {"single_payments_rest", singlesCase("payments"),
            undoWhere("delete from public.payments where owner_id = $1::uuid and amount = 7.5")},
        {"single_lines_rest", singlesCase("invoice_items"),
            undoWhere("delete from public.invoice_items where owner_id = $1::uuid and test_name = 'Single'")},
    };

    double worst = 0;
    for (const Case &c : cases) {
        if (rounds == 0)
            break;
        double best[2] = {1e9, 1e9}; // off, on
        double rebuilt = 0; // the figures a bulk statement left to the background, rebuilt after it
        for (int round = 0; round < rounds; ++round) {
            for (const bool on : {round % 2 == 0, round % 2 != 0}) {
                setTriggers(backend, on);
                best[on] = std::min(best[on], c.timed(round));
                if (on)
                    rebuilt = std::max(rebuilt, secondsOf([&] { waitUntilFiguresReady(backend); }));
                c.undo();
                setTriggers(backend, true);
                // A bulk statement's figures are rebuilt in the background: not while the next is timed.
                waitUntilFiguresReady(backend);
                backend.adminQuery("vacuum analyze public.invoice_items, public.payments, "
                                   "private.invoice_span_figures, private.invoice_span_payments");
            }
        }
        const double ratio = best[1] / best[0];
        worst = std::max(worst, ratio);
        std::printf("%s: on %.3f s, off %.3f s, ratio %.2f", c.name, best[1], best[0], ratio);
        if (rebuilt > 0.1)
            std::printf(" (the lab's figures rebuilt in the background in %.1f s)", rebuilt);
        std::printf("\n");
        std::fflush(stdout);
    }

    // The figures are still the rows' own (the bench fails otherwise).
    if (const long long differing = invoicesWithFiguresOtherThanTheirRows(backend, owner)) {
        std::fprintf(stderr, "%lld invoices' kept figures differ from their rows\n", differing);
        return 3;
    }

    // The figures' schema changed: what stands before listening, and the rebuild after it.
    PgConnection admin(backend.adminConnInfo());
    admin.exec("update private.schema_files set checksum = 'changed' where name like '%span_figures%'");
    const double install = secondsOf([&] { SchemaInstaller::install(admin); });
    const double rebuild = secondsOf([&] { waitUntilFiguresReady(backend); });
    std::printf("figures_changed_install_s: %.3f (before listening)\n", install);
    std::printf("figures_changed_rebuild_s: %.3f (in the background, %d invoices)\n", rebuild, invoices);
    std::printf("figures_write_cost_worst_ratio: %.2f\n", worst);
    return 0;
}

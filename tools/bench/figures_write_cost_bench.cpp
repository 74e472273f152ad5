// What the kept span figures cost their writers, at a busy lab's size: a lab of 40,000 invoices
// (60,000 lines, 48,000 payments; rows made in SQL), then each kind of write timed with the
// figures' triggers on and off (ALTER TABLE ... DISABLE TRIGGER), alternating, best of the rounds:
//   migration pages   10 pages of 1,000 lines, then of 1,000 payments, through migrate_push as a PC
//                     sends them (over HTTP)
//   bulk statements   one statement of 100,000 lines; deleting them in one statement
//   single rows       300 payments, then 300 lines, each one REST request
// Each write is undone after it is timed, in the same mode, so the figures stay the rows' own.
// Then the start after the figures' schema file changed: the install that stands before the
// service listens, when the change keeps what the figures are (they are kept), and when it changes
// them, with the rebuild of every lab's figures that follows in the background. Meanwhile three
// PCs of a second lab, a busy lab's five years (300,000 invoices with 450,000 lines and 360,000
// payments, made in SQL), open its Financial Sheet over the five years again and again, each as
// the program does (the sums, the money received and the first page of payments at once), until
// its figures are rebuilt; every answer must be 200 and equal the sums of the rows. Then the lab
// rebuilt again while one of its PCs writes to the invoices the rebuild comes to next, each write
// timed (rebuild_write_wait_max_s: the longest, waiting for a rebuild step included).
// Prints each case's seconds and ratio (on / off), the sheet's times during the rebuild; last line
// figures_write_cost_worst_ratio.
// Usage: bench_figures_write_cost [--invoices N] [--rounds R] [--sheet-invoices N] [--case NAME]
//        (--rounds 0: only the start; --sheet-invoices 0: no second lab; --case: that write case alone)

#include "backend_fixture.h"
#include "migration_load.h"
#include "span_row_sums.h"

#include "pg_pool.h"
#include "schema_installer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// Until no lab is left to rebuild, and the rebuilder's vacuum of the kept figures that follows a
// rebuild is over (it would share the processors with the next case timed).
void waitUntilFiguresReady(BackendFixture &backend)
{
    while (
        !backend
             .adminQuery("select 1 where exists (select from private.span_figures_stale) or exists (select "
                         "from pg_stat_activity where state = 'active' and query like 'vacuum private.invoice_span%')")
             .empty())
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

// The lab's rows, one invoice every `spacing` back from now (newest first).
Lab buildLab(BackendFixture &backend, int invoices, const std::string &spacing = "1 hour")
{
    Lab lab {backend.createUser("Busy Lab"), {}};
    const std::string n = std::to_string(invoices);
    const auto sql = [&](const std::string &statement) { backend.adminQuery(statement, {lab.user.id, n}); };
    backend.adminQuery("insert into public.patients (id, owner_id, patient_number, full_name, age, gender, created_at) "
                       "select gen_random_uuid(), $1::uuid, g, 'Patient ' || g, 30, 'Female', now() - g * $3::interval "
                       "from generate_series(1, $2::int) g",
        {lab.user.id, n, spacing});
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

// One PC opening the Financial Sheet over a span as the program does: the sums, the money
// received and the first page of payments asked at once. Its time is the slowest of the three;
// `failure` says what was not 200 or not the rows' own figures.
struct SheetOpening
{
    double seconds = 0;
    double slowestStatement = 0; // the longest of the three requests, the one a statement limit cuts
    std::string failure;
};

SheetOpening openSheet(BackendFixture &backend, const Lab &lab, const std::string &from, const std::string &to,
    const nlohmann::json &rowSums)
{
    const std::string span = nlohmann::json {{"p_from", from}, {"p_to", to}}.dump();
    const std::string page = "/rest/v1/span_payments?select=invoice_number,patient_name,amount,payment_method,paid_at,"
                             "invoice_created_at,invoice_id,id&owner_id=eq."
        + lab.user.id + "&paid_at=gte." + from + "&paid_at=lt." + to
        + "&order=paid_at.desc,invoice_created_at.desc,invoice_id.desc,id.desc&limit=100";
    HttpResult sums;
    HttpResult received;
    HttpResult payments;
    SheetOpening opening;
    double took[3] = {};
    opening.seconds = secondsOf([&] {
        std::thread summing([&] {
            took[0] = secondsOf([&] {
                sums = backend.request("POST", "/rest/v1/rpc/invoice_span_figures", span, lab.user.accessToken);
            });
        });
        std::thread receiving([&] {
            took[1] = secondsOf([&] {
                received = backend.request("POST", "/rest/v1/rpc/invoice_span_received", span, lab.user.accessToken);
            });
        });
        took[2] = secondsOf([&] { payments = backend.request("GET", page, {}, lab.user.accessToken); });
        summing.join();
        receiving.join();
    });
    opening.slowestStatement = std::max({took[0], took[1], took[2]});
    for (const HttpResult *answer : {&sums, &received, &payments})
        if (answer->status != 200)
            opening.failure += std::to_string(answer->status) + " " + answer->body.substr(0, 200) + "; ";
    if (!opening.failure.empty())
        return opening;
    const nlohmann::json figures = sums.json();
    for (const char *name : {"total_sales", "tests_count", "total_pending"})
        if (figures.at(name).get<double>() != rowSums.at(name).get<double>())
            opening.failure
                += std::string(name) + " " + figures.at(name).dump() + " != " + rowSums.at(name).dump() + "; ";
    if (received.json().at("total_received").get<double>() != rowSums.at("total_received").get<double>())
        opening.failure += "total_received " + received.json().at("total_received").dump()
            + " != " + rowSums.at("total_received").dump() + "; ";
    if (payments.json().size() != 100)
        opening.failure += "a first page of " + std::to_string(payments.json().size()) + " payments; ";
    return opening;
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
    int sheetInvoices = 300000;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--invoices") == 0)
            invoices = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sheet-invoices") == 0)
            sheetInvoices = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--case") == 0)
            only = argv[i + 1];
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
        if (!only.empty() && only != c.name)
            continue;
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

    // A busy lab's five years beside it, and the sums of its rows over them (no row changes after).
    std::optional<Lab> fiveYears;
    std::string from;
    std::string to;
    nlohmann::json rowSums;
    if (sheetInvoices > 0) {
        char spacing[64];
        std::snprintf(spacing, sizeof spacing, "%.3f seconds", 5 * 365.25 * 86400 / sheetInvoices);
        fiveYears = buildLab(backend, sheetInvoices, spacing);
        const nlohmann::json span = backend.adminQuery(
            "select to_char((now() - interval '5 years 1 day') at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
            "as f, to_char((now() + interval '1 day') at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') as t");
        from = span.at(0).at("f").get<std::string>();
        to = span.at(0).at("t").get<std::string>();
        rowSums = spanRowSums(backend, fiveYears->user.id, from, to);
        const SheetOpening ready = openSheet(backend, *fiveYears, from, to, rowSums);
        std::printf("five-year lab: %d invoices; its sheet with its figures ready: %.3f s%s\n", sheetInvoices,
            ready.seconds, ready.failure.empty() ? "" : (" FAILED " + ready.failure).c_str());
        std::fflush(stdout);
    }

    // The figures' schema file changed, what the figures are did not: they are kept.
    PgConnection admin(backend.adminConnInfo());
    admin.exec("update private.schema_files set checksum = 'changed' where name like '%span_figures%'");
    const double keptInstall = secondsOf([&] { SchemaInstaller::install(admin); });
    const bool keptReady = backend.adminQuery("select 1 from private.span_figures_stale limit 1").empty();
    std::printf("figures_file_changed_install_s: %.3f (before listening; the figures kept%s)\n", keptInstall,
        keptReady ? ", every lab's ready" : ", BUT SOME LAB LEFT TO REBUILD");
    std::fflush(stdout);

    // What the figures are changed: what stands before listening, and the rebuild after it, while
    // three PCs of the five-year lab open its sheet over the five years, again and again.
    admin.exec("update private.schema_files set checksum = 'changed' where name like '%span_figures%'");
    admin.exec("update private.span_figures_kept set version = version - 1");
    const double install = secondsOf([&] { SchemaInstaller::install(admin); });
    const auto changed = std::chrono::steady_clock::now();
    const auto since
        = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count(); };
    std::vector<double> rebuilding; // each round's slowest PC, while the lab's figures were rebuilt
    double labReady = 0;
    int failures = 0;
    constexpr int kPcs = 3;
    for (bool labStale = fiveYears.has_value(); labStale;) {
        const double began = since();
        SheetOpening openings[kPcs];
        std::vector<std::thread> pcs;
        for (int pc = 0; pc < kPcs; ++pc)
            pcs.emplace_back([&, pc] { openings[pc] = openSheet(backend, *fiveYears, from, to, rowSums); });
        for (std::thread &pc : pcs)
            pc.join();
        double slowest = 0;
        for (const SheetOpening &opening : openings) {
            slowest = std::max(slowest, opening.seconds);
            if (!opening.failure.empty()) {
                ++failures;
                std::printf("  a PC's sheet FAILED: %s\n", opening.failure.c_str());
            }
        }
        labStale = !backend
                        .adminQuery("select 1 from private.span_figures_stale where owner_id = $1::uuid limit 1",
                            {fiveYears->user.id})
                        .empty();
        if (!labStale)
            labReady = since();
        double slowestRequest = 0;
        for (const SheetOpening &opening : openings)
            slowestRequest = std::max(slowestRequest, opening.slowestStatement);
        std::printf("  sheet at %.1f s: three PCs, the slowest %.3f s (%.3f, %.3f, %.3f; its longest request %.3f s, "
                    "waiting for the lab's share of the pool included)%s\n",
            began, slowest, openings[0].seconds, openings[1].seconds, openings[2].seconds, slowestRequest,
            labStale ? "" : ", the lab's figures ready after it");
        std::fflush(stdout);
        rebuilding.push_back(slowest);
    }
    const double rebuild = secondsOf([&] { waitUntilFiguresReady(backend); }) + since();
    std::printf("figures_changed_install_s: %.3f (before listening)\n", install);
    std::printf("figures_changed_rebuild_s: %.3f (in the background, %d + %d invoices)\n", rebuild, invoices,
        fiveYears ? sheetInvoices : 0);
    if (fiveYears) {
        std::vector<double> sorted = rebuilding;
        std::sort(sorted.begin(), sorted.end());
        std::printf("sheet_five_years_three_pcs_rebuilding_first_s: %.3f\n", rebuilding.front());
        std::printf("sheet_five_years_three_pcs_rebuilding_median_s: %.3f\n", sorted[sorted.size() / 2]);
        std::printf("sheet_five_years_three_pcs_rebuilding_worst_s: %.3f (%zu rounds, %d failed; the lab's "
                    "figures ready %.1f s after the change)\n",
            sorted.back(), rebuilding.size(), failures, labReady);
        const SheetOpening ready = openSheet(backend, *fiveYears, from, to, rowSums);
        std::printf("sheet_five_years_ready_s: %.3f%s\n", ready.seconds,
            ready.failure.empty() ? "" : (" FAILED " + ready.failure).c_str());
        failures += ready.failure.empty() ? 0 : 1;

        // The five-year lab rebuilt again, its PCs reading nothing (their requests would wait for the
        // lab's share of the pool, not for the rebuild): one of them writes to the invoices the rebuild
        // comes to next, a payment of nothing added and removed, each write timed; the longest is what
        // a write waits for a step that holds its invoice.
        backend.adminQuery("select private.leave_span_figures_to_rebuild(array[$1::uuid])", {fiveYears->user.id});
        double longestWrite = 0;
        int writes = 0;
        while (!backend
                    .adminQuery("select 1 from private.span_figures_stale where owner_id = $1::uuid limit 1",
                        {fiveYears->user.id})
                    .empty()) {
            const nlohmann::json next = backend.adminQuery(
                "select v.id::text as id from public.invoices v join private.span_figures_rebuild r on r.owner_id = "
                "v.owner_id where v.owner_id = $1::uuid and r.after_created_at is not null and (v.created_at, v.id) < "
                "(r.after_created_at, r.after_invoice) order by v.created_at desc, v.id desc offset 50 limit 1",
                {fiveYears->user.id});
            if (next.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            HttpResult added;
            longestWrite = std::max(longestWrite, secondsOf([&] {
                added = backend.request("POST", "/rest/v1/payments",
                    nlohmann::json {{"invoice_id", next.at(0).at("id")}, {"amount", 0}}.dump(),
                    fiveYears->user.accessToken, {{"Prefer", "return=representation"}});
            }));
            HttpResult removed;
            if (added.status == 201)
                longestWrite = std::max(longestWrite, secondsOf([&] {
                    removed = backend.request("DELETE",
                        "/rest/v1/payments?id=eq." + added.json().at(0).at("id").get<std::string>(), {},
                        fiveYears->user.accessToken);
                }));
            if (added.status != 201 || removed.status < 200 || removed.status > 204) {
                std::printf("  a write FAILED: %d %s %d %s\n", added.status, added.body.substr(0, 200).c_str(),
                    removed.status, removed.body.substr(0, 200).c_str());
                ++failures;
            }
            writes += 2;
        }
        std::printf("rebuild_write_wait_max_s: %.3f (%d writes of the five-year lab to the invoices its rebuild came "
                    "to next)\n",
            longestWrite, writes);
    }
    std::printf("figures_write_cost_worst_ratio: %.2f\n", worst);
    return failures == 0 && keptReady ? 0 : 4;
}

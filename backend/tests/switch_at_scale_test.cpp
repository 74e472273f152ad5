// A lab's switch to online mode at a real lab's size, on a server whose statistics date from before
// the lab came (one lab's rows seldom bring a table many labs share to an analyze): the switch's
// pages and the reads of the lab's screens right after it go by the lab's own rows, whatever the
// planner believes of the lab's size.

#include "migration_load.h"
#include "span_row_sums.h"
#include "test_support.h"

#include "pg_pool.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvel::backend::tests {
namespace {

using testing::StaleStatistics;

constexpr int kInvoices = 20000;
constexpr int kPage = 100; // the rows of a page of every list the program pages
const char *const kFrom = "2000-01-01T00:00:00.000Z";
const char *const kTo = "2100-01-01T00:00:00.000Z";

// However the test ends: autovacuum let go and the statistics taken again, then the lab's rows
// removed and the statistics taken once more. Statistics that count a lab this size among the
// common values of owner_id are not those of a server of small labs, which the next test's
// statistics from before its lab are to be.
struct AfterTheTest
{
    std::string lab;
    ~AfterTheTest()
    {
        testing::statisticsTakenAgain(backend());
        if (lab.empty())
            return;
        for (const char *table : {"invoices", "patients", "doctors", "technicians"})
            backend().adminQuery(std::string("delete from public.") + table + " where owner_id = $1::uuid", {lab});
        testing::statisticsTakenAgain(backend());
    }
};

// What of an invoice the comparison looks at, as decorated by BillingRemoteDataSource: its patient,
// its lines (in no order) and its payments newest first.
json invoiceShown(const json &row)
{
    std::vector<std::string> lines;
    for (const json &line : row.at("invoice_items"))
        lines.push_back(line.at("id").get<std::string>());
    std::sort(lines.begin(), lines.end());
    json payments = json::array();
    for (const json &payment : row.at("payments"))
        payments.push_back(payment.at("id"));
    return {{"id", row.at("id")}, {"patient", row.at("patient")}, {"lines", lines}, {"payments", payments}};
}

// The same of the lab's first 200 invoices from the rows ($1 the lab), in the list's order.
const char *const kInvoicesShownSql
    = "select coalesce(json_agg(json_build_object('id', v.id, 'patient', (select json_build_object('full_name', "
      "p.full_name, 'patient_number', p.patient_number) from public.patients p where p.id = v.patient_id), 'lines', "
      "(select coalesce(json_agg(i.id order by i.id), '[]') from public.invoice_items i where i.owner_id = v.owner_id "
      "and i.invoice_id = v.id), 'payments', (select coalesce(json_agg(y.id order by y.paid_at desc), '[]') from "
      "public.payments y where y.owner_id = v.owner_id and y.invoice_id = v.id)) order by v.created_at desc, v.id "
      "desc), '[]')::text as rows from (select * from "
      "public.invoices where owner_id = $1::uuid order by created_at desc, id desc limit 200) v";

// The invoices of a Billing status as the rows give it ($1 the lab), the program's own thresholds.
std::string statusSql(const std::string &status)
{
    return "with s as (select v.id, v.created_at, coalesce((select sum(y.amount) from public.payments y "
           "where y.owner_id = v.owner_id and y.invoice_id = v.id), 0) as paid, greatest(coalesce((select "
           "sum(i.amount) from public.invoice_items i where i.owner_id = v.owner_id and i.invoice_id = v.id), 0) - "
           "v.discount_amount, 0) as total from public.invoices v where v.owner_id = $1::uuid) select "
           "coalesce(json_agg(json_build_object('id', s.id) order by s.created_at desc, s.id desc), "
           "'[]')::text as rows from (select * from s where "
        + status + " order by s.created_at desc, s.id desc limit 200) s";
}

// What the test compares of a list's rows, and the list's first two pages as the rows give them
// ($1 the lab), by the name of the list (testing::listRequests).
struct ListRows
{
    std::function<json(const json &)> shown;
    std::string rowsSql;
};

const std::map<std::string, ListRows> &listRows()
{
    const auto picked = [](const json &row) { return json {{"id", row.at("id")}}; };
    static const std::map<std::string, ListRows> rows = {
        {"the sheet's payments",
            {[](const json &row) { return row; },
                "select coalesce(json_agg(r), '[]')::text as rows from (select v.invoice_number, case when "
                "pt.full_name is null or pt.patient_number is null then 'Unknown patient' else pt.full_name end as "
                "patient_name, y.amount::float8 as amount, y.payment_method, y.paid_at, v.created_at as "
                "invoice_created_at, y.invoice_id, y.id from public.payments y join public.invoices v on v.id = "
                "y.invoice_id left join public.patients pt on pt.id = v.patient_id where y.owner_id = $1::uuid "
                "order by y.paid_at desc, v.created_at desc, y.invoice_id desc, y.id desc limit 200) r"}},
        {"the invoices", {invoiceShown, kInvoicesShownSql}},
        {"Billing's unpaid invoices", {picked, statusSql("s.paid <= 1e-9")}},
        {"Billing's partly paid invoices", {picked, statusSql("s.paid > 1e-9 and s.total - s.paid >= 0.004999999")}},
        {"Billing's paid invoices", {picked, statusSql("s.paid > 1e-9 and s.total - s.paid < 0.005000001")}},
        {"the patients",
            {[](const json &row) {
                 const json &doctor = row.at("doctor");
                 return json {{"id", row.at("id")}, {"full_name", row.at("full_name")},
                     {"doctor", doctor.is_null() ? json() : doctor.at("name")}};
             },
                "select coalesce(json_agg(json_build_object('id', p.id, 'full_name', p.full_name, 'doctor', "
                "(select d.name from public.doctors d where d.id = p.doctor_id)) order by p.created_at desc, "
                "p.id desc), '[]')::text as rows from (select * from public.patients where owner_id = $1::uuid "
                "order by created_at desc, id desc limit 200) p"}},
    };
    return rows;
}

// Empty when the two lists are equal; else where they first differ.
std::string difference(const json &answered, const json &rows)
{
    for (std::size_t i = 0; i < std::max(answered.size(), rows.size()); ++i) {
        if (i >= answered.size() || i >= rows.size() || answered[i] != rows[i])
            return "row " + std::to_string(i) + " of " + std::to_string(answered.size())
                + " answered: " + (i < answered.size() ? answered[i].dump() : "none") + "; of "
                + std::to_string(rows.size()) + " in the rows: " + (i < rows.size() ? rows[i].dump() : "none");
    }
    return {};
}

json rowsOf(const std::string &sql, const std::vector<std::optional<std::string>> &params)
{
    return json::parse(backend().adminQuery(sql, params).at(0).at("rows").get<std::string>());
}

class ReadsRightAfterASwitch : public ::testing::TestWithParam<StaleStatistics>
{
};

// A lab switches to online mode with 20,000 invoices (30,000 lines, 26,000 payments) and opens its
// screens at once, before the rebuild of its figures has passed any invoice: the sheet (its sums and
// its payments' first two pages), the invoices' pages, each Billing status's pages with the
// invoices they pick, and the patients' pages. Every request answers 200 within the service's
// statement limit with what the lab's rows give. Planned as a join of every payment with every
// invoice, or a look-up of each invoice's payments among all the lab's, the payments' page and the
// status searches were cut at that limit every time.
TEST_P(ReadsRightAfterASwitch, AnswerTheLabsRowsWhateverTheStatisticsSay)
{
    PgConnection rebuildHeld(backend().adminConnInfo());
    rebuildHeld.exec("select pg_advisory_lock(private.span_figures_rebuild_turn())");
    AfterTheTest after;
    const testing::MigrationLoad load = testing::migrateGeneratedInvoices(
        backend(), kInvoices, [] { testing::statisticsFromBeforeTheLab(backend(), GetParam()); });
    const TestUser &lab = load.user;
    after.lab = lab.id;
    const HttpResult finished = testing::finishMigration(backend(), load, 300);
    ASSERT_EQ(finished.status, 200) << finished.body;
    ASSERT_TRUE(finished.json().value("verified", false)) << finished.body;

    const json span {{"p_from", kFrom}, {"p_to", kTo}};
    json sums = json::object();
    for (const char *function : {"invoice_span_figures", "invoice_span_received"}) {
        const HttpResult answer = rpc(lab, function, span);
        EXPECT_EQ(answer.status, 200) << function << ": " << answer.body;
        if (answer.status == 200)
            sums.update(answer.json());
    }
    const std::vector<testing::ListRequest> reads = testing::listRequests(lab.id, kFrom, kTo);
    std::vector<json> answered;
    for (const testing::ListRequest &read : reads) {
        SCOPED_TRACE(read.name);
        const ListRows &compared = listRows().at(read.name);
        json rows = json::array();
        json after;
        for (int i = 0; i < 2; ++i) {
            const HttpResult answer = restGet(lab, read.request + testing::pageOf(read.order, after, kPage));
            EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
            if (answer.status != 200) {
                rows = json();
                break;
            }
            const json pageRows = answer.json();
            std::vector<std::string> ids;
            for (const json &row : pageRows) {
                rows.push_back(compared.shown(row));
                ids.push_back(row.at("id").get<std::string>());
            }
            if (read.picksInvoices && !ids.empty()) {
                const HttpResult decorated = restGet(lab, testing::invoicesRequest(lab.id, ids));
                EXPECT_EQ(decorated.status, 200) << decorated.body.substr(0, 300);
                std::vector<std::string> listed;
                if (decorated.status == 200)
                    for (const json &row : decorated.json())
                        listed.push_back(row.at("id").get<std::string>());
                EXPECT_EQ(listed, ids) << "the picked invoices as the list reads them";
            }
            if (pageRows.size() < std::size_t(kPage))
                break;
            after = pageRows.back();
        }
        answered.push_back(rows);
    }

    // What the rows give, planned with statistics that know the lab.
    testing::statisticsTakenAgain(backend());
    EXPECT_EQ(sums, testing::spanRowSums(backend(), lab.id, kFrom, kTo));
    for (std::size_t r = 0; r < reads.size(); ++r) {
        const json rows = rowsOf(listRows().at(reads[r].name).rowsSql, {lab.id});
        ASSERT_GT(rows.size(), std::size_t(kPage)) << reads[r].name << ": the lab has too few for two pages";
        if (!answered[r].is_null()) {
            EXPECT_EQ(difference(answered[r], rows), "") << reads[r].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StaleStatistics, ReadsRightAfterASwitch,
    ::testing::Values(StaleStatistics::analyzedBeforeTheLab, StaleStatistics::eachLabOneRow),
    [](const ::testing::TestParamInfo<StaleStatistics> &info) {
        return info.param == StaleStatistics::analyzedBeforeTheLab ? "AnalyzedBeforeTheLab" : "EachLabOneRow";
    });

// Pages of a lab's switch whose rows refer to the lab's rows already there: new lines and payments
// of its invoices, new patients of its doctors, their invoices and reports, the reports' results.
// Each page's rows are checked against the rows they refer to by those rows' own ids: a page reads
// in proportion to its rows, whatever the lab's size and whatever the planner believes of it. Each
// kind of page is sent through the service, and once more in a transaction of its own, whose rows
// read are counted. Under statistics that counted each lab as one row, each row's check read the
// lab's whole parent table by an index of the lab's: a page of 500 lines of a lab of 20,000
// invoices read ten million rows, and the pages of a switch grew with the square of the lab.
TEST(PagesOfASwitch, ReadTheRowsTheirRowsReferToWhateverTheStatisticsSay)
{
    constexpr int kRows = 500; // a PC's page
    AfterTheTest after;
    const testing::MigrationLoad load = testing::migrateGeneratedInvoices(
        backend(), kInvoices, [] { testing::statisticsFromBeforeTheLab(backend(), StaleStatistics::eachLabOneRow); });
    const TestUser &lab = load.user;
    after.lab = lab.id;
    // Each page's rows ($1 the lab, $2 the page's number, from which new numbers are made).
    const struct
    {
        const char *table;
        const char *rows;
    } pages[] = {
        {"patients",
            "select json_agg(json_build_object('id', gen_random_uuid(), 'patient_number', 100000 + $2::int * 1000 + g, "
            "'full_name', 'New ' || g, 'age', 30, 'gender', 'Male', 'doctor_id', (select d.id from public.doctors d "
            "where d.owner_id = $1::uuid order by d.id offset g % 20 limit 1)))::text as rows "
            "from generate_series(1, 500) g"},
        {"invoices",
            "select json_agg(json_build_object('id', gen_random_uuid(), 'patient_id', p.id, 'invoice_number', "
            "p.patient_number))::text as rows from (select p.id, p.patient_number from public.patients p where "
            "p.owner_id = $1::uuid and p.patient_number > 100000 + 0 * $2::int and not exists (select from "
            "public.invoices v where v.owner_id = p.owner_id and v.patient_id = p.id) limit 500) p"},
        {"reports",
            "select json_agg(json_build_object('id', gen_random_uuid(), 'patient_id', p.id, 'test_name', 'LFT'))::text "
            "as rows from (select p.id from public.patients p where p.owner_id = $1::uuid and not exists (select from "
            "public.reports r where r.owner_id = p.owner_id and r.patient_id = p.id) order by random() limit 500 + 0 * "
            "$2::int) p"},
        {"report_results",
            "select json_agg(json_build_object('id', gen_random_uuid(), 'report_id', r.id, 'parameter_name', 'ALT', "
            "'result_value', '31', 'result_flag', 'Normal'))::text as rows from (select r.id from public.reports r "
            "where r.owner_id = $1::uuid order by random() limit 500 + 0 * $2::int) r"},
        {"invoice_items",
            "select json_agg(json_build_object('id', gen_random_uuid(), 'invoice_id', v.id, 'test_name', 'Extra', "
            "'amount', 10))::text as rows from (select v.id from public.invoices v where v.owner_id = $1::uuid "
            "order by random() limit 500 + 0 * $2::int) v"},
        {"payments",
            "select json_agg(json_build_object('id', gen_random_uuid(), 'invoice_id', v.id, 'amount', 5, "
            "'payment_method', 'Cash', 'paid_at', '2025-02-01T10:00:00Z'))::text as rows from (select v.id from "
            "public.invoices v where v.owner_id = $1::uuid order by random() limit 500 + 0 * $2::int) v"},
    };
    int number = 0;
    const auto rowsOfPage = [&](const char *sql) {
        return backend().adminQuery(sql, {lab.id, std::to_string(++number)}).at(0).at("rows").get<std::string>();
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.table);
        const HttpResult pushed = testing::callOfflineSync(backend(),
            {{"action", "migrate_push"}, {"accountId", lab.id}, {"migrationId", load.migrationId}, {"table", p.table},
                {"rows", json::parse(rowsOfPage(p.rows))}},
            load.deviceToken);
        EXPECT_EQ(pushed.status, 200) << pushed.body;

        PgConnection pc(backend().adminConnInfo());
        pc.exec("begin");
        pc.exec("select private.offline_sync_migrate_push($1::uuid, $2::uuid, $3, $4::jsonb)",
            {lab.id, load.migrationId, p.table, rowsOfPage(p.rows)});
        const long long read = pc.exec("select coalesce(sum(seq_tup_read + coalesce(idx_tup_fetch, 0)), 0) from "
                                       "pg_stat_xact_user_tables where schemaname = 'public'")
                                   .integer(0, 0);
        pc.exec("commit");
        EXPECT_LT(read, 10 * kRows) << "rows read by a page of " << kRows;
    }
}

} // namespace
} // namespace quorvel::backend::tests

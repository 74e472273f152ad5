// Two PCs of one lab deleting what the program deletes, at the same moment: one clears an invoice's
// payments or removes its old lines while the other deletes the invoice or its patient; and a PC
// finishing its switch to online while another, already online, deletes. Every writer takes a
// parent's lock before its children's, so PostgreSQL never has to end one of them to break a
// deadlock: each request is answered as it would be alone, and the service never ran one again.

#include "span_row_sums.h"
#include "test_support.h"

#include "crypto.h"
#include "gateway.h"
#include "migration_load.h"
#include "pg_pool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()> &condition, std::chrono::seconds limit = 30s)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// How many transactions the service ran again after PostgreSQL ended them to break a deadlock.
std::uint64_t deadlockRetries()
{
    return backend().gateway().context().deadlockRetries();
}

// Statements (of any session but `exceptPid`) waiting for a lock.
long long lockWaiters(const std::string &exceptPid = "0")
{
    return std::stoll(
        backend()
            .adminQuery("select count(*) as n from pg_locks where not granted and pid <> $1::int", {exceptPid})
            .at(0)
            .at("n")
            .get<std::string>());
}

// A patient of the lab with an invoice with its lines and payments.
struct Billed
{
    std::string patient;
    std::string invoice;
    std::string lines; // their ids, comma-separated
};

// `count` such patients, each invoice with `rows` lines and as many payments, made in SQL.
std::vector<Billed> billedPatients(const std::string &owner, int count, int rows = 2)
{
    const std::string tag = newUuid();
    const std::vector<std::optional<std::string>> params {owner, tag};
    backend().adminQuery("insert into public.patients (owner_id, full_name, age, gender) "
                         "select $1::uuid, $2 || ' ' || g, 30, 'Female' from generate_series(1, $3::int) g",
        {owner, tag, std::to_string(count)});
    backend().adminQuery(
        "insert into public.invoices (owner_id, patient_id, discount_amount, created_at) "
        "select $1::uuid, p.id, 0.05, timestamptz '2024-03-01' + p.patient_number * interval "
        "'7 minutes' from public.patients p where p.owner_id = $1::uuid and p.full_name like $2 || ' %'",
        params);
    const std::string theirInvoices = " from public.invoices v join public.patients p on p.id = v.patient_id "
                                      "cross join generate_series(1, $3::int) g "
                                      "where v.owner_id = $1::uuid and p.full_name like $2 || ' %'";
    backend().adminQuery("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                         "select $1::uuid, v.id, 'T' || g, 0.1 * g + v.invoice_number % 3"
            + theirInvoices,
        {owner, tag, std::to_string(rows)});
    backend().adminQuery("insert into public.payments (owner_id, invoice_id, amount, paid_at) "
                         "select $1::uuid, v.id, 0.3 * g, v.created_at + g * interval '1 hour'"
            + theirInvoices,
        {owner, tag, std::to_string(rows)});
    std::vector<Billed> billed;
    for (const json &row :
        backend().adminQuery(
            "select p.id::text as patient, v.id::text as invoice, (select string_agg(i.id::text, ',') "
            "from public.invoice_items i where i.invoice_id = v.id) as lines from public.patients p "
            "join public.invoices v on v.patient_id = p.id where p.owner_id = $1::uuid and p.full_name like $2 || ' %' "
            "order by p.patient_number",
            params))
        billed.push_back({row["patient"], row["invoice"], row["lines"]});
    return billed;
}

// The program's deletes, as it sends them.
HttpResult clearPayments(const TestUser &lab, const Billed &b)
{
    return restDelete(lab, "payments?owner_id=eq." + lab.id + "&invoice_id=eq." + b.invoice, "return=minimal");
}

HttpResult removeLines(const TestUser &lab, const Billed &b)
{
    return restDelete(lab,
        "invoice_items?owner_id=eq." + lab.id + "&invoice_id=eq." + b.invoice + "&id=in.(" + b.lines + ")",
        "return=minimal");
}

HttpResult deleteInvoice(const TestUser &lab, const Billed &b)
{
    return restDelete(lab, "invoices?id=eq." + b.invoice + "&owner_id=eq." + lab.id, "return=minimal");
}

HttpResult deletePatient(const TestUser &lab, const Billed &b)
{
    return restDelete(lab, "patients?id=eq." + b.patient + "&owner_id=eq." + lab.id, "return=minimal");
}

using Delete = HttpResult (*)(const TestUser &, const Billed &);

std::string answered(const HttpResult &answer)
{
    return std::to_string(answer.status) + " " + answer.body;
}

// Every kept figure is its rows' own and nothing is kept of the rows gone.
void expectFiguresAreTheRows(const TestUser &lab)
{
    EXPECT_EQ(testing::invoicesWithFiguresOtherThanTheirRows(backend(), lab.id), 0);
    EXPECT_EQ(
        backend().adminQuery("select (select count(*) from private.invoice_span_figures f where f.owner_id = "
                             "$1::uuid and not exists (select from public.invoices v where v.id = f.invoice_id)) "
                             "+ (select count(*) from private.invoice_span_payments s where s.owner_id = $1::uuid "
                             "and not exists (select from public.payments y where y.id = s.payment_id)) as n",
            {lab.id})[0]["n"],
        "0");
    const std::string from = "2000-01-01T00:00:00Z";
    const std::string to = "2100-01-01T00:00:00Z";
    EXPECT_EQ(spanFigures(lab, from, to), testing::spanRowSums(backend(), lab.id, from, to));
}

// While it lives, a statement of the lab's that deletes rows of `table` (not a cascade's) stops at
// each row it has locked until some other statement waits for a lock (30 s at most): the moment a
// second PC's request reaches what the first one holds. A request that takes a parent's lock
// before the rows makes that second request wait at the parent; one that does not lets it reach
// the rows, and then the first waits for the parent the second holds.
class PausedAtItsRows
{
public:
    PausedAtItsRows(const std::string &table, const std::string &owner)
        : m_table(table)
    {
        if (!isUuid(owner))
            throw std::invalid_argument("not a lab: " + owner);
        backend().adminQuery(R"(
create or replace function private.test_pause_until_a_lock_waits() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    v_until timestamptz := clock_timestamp() + interval '30 seconds';
begin
    while clock_timestamp() < v_until and not exists (
        select from pg_catalog.pg_locks l where not l.granted and l.pid <> pg_catalog.pg_backend_pid()) loop
        perform pg_catalog.pg_sleep(0.005);
    end loop;
    return old;
end
$$)");
        backend().adminQuery("create trigger test_paused_at_its_rows before delete on public." + table
            + " for each row when (old.owner_id = '" + owner
            + "'::uuid and pg_trigger_depth() < 1) execute function private.test_pause_until_a_lock_waits()");
    }
    ~PausedAtItsRows() { backend().adminQuery("drop trigger if exists test_paused_at_its_rows on public." + m_table); }
    PausedAtItsRows(const PausedAtItsRows &) = delete;
    PausedAtItsRows &operator=(const PausedAtItsRows &) = delete;

    // Whether a statement is paused at its rows now (waits up to 30 s for one).
    static bool reached()
    {
        return waitFor([] {
            return !backend().adminQuery("select 1 from pg_stat_activity where wait_event = 'PgSleep'").empty();
        });
    }

private:
    std::string m_table;
};

struct Race
{
    const char *name;
    std::vector<Delete> children; // one PC's deletes of the invoice's rows
    Delete parent; // the other PC's
    const char *childTable; // where the first of the children pauses
};

const std::vector<Race> kRaces = {
    {"clearing an invoice's payments / deleting the invoice", {clearPayments}, deleteInvoice, "payments"},
    {"removing an invoice's old lines / deleting the invoice", {removeLines}, deleteInvoice, "invoice_items"},
    {"clearing an invoice's payments / deleting its patient", {clearPayments}, deletePatient, "payments"},
    {"removing an invoice's old lines / deleting its patient", {removeLines}, deletePatient, "invoice_items"},
};

// Each race at its worst moment: the rows' statement holds its first row when the other PC's
// delete arrives. Without the invoice taken first, the two wait for each other every time.
TEST(LockOrder, AnInvoicesRowsDeletedAsItOrItsPatientIsDeletedTakeTurns)
{
    constexpr int kRounds = 2;
    const TestUser lab = backend().createUser("Turn Taking Lab");
    const std::uint64_t retriesBefore = deadlockRetries();
    for (const Race &race : kRaces) {
        const std::vector<Billed> billed = billedPatients(lab.id, kRounds);
        const PausedAtItsRows paused(race.childTable, lab.id);
        for (const Billed &b : billed) {
            SCOPED_TRACE(std::string(race.name) + ", invoice " + b.invoice);
            HttpResult child;
            std::thread first([&] { child = race.children.front()(lab, b); });
            const bool reached = PausedAtItsRows::reached();
            const HttpResult parent = race.parent(lab, b);
            first.join();
            EXPECT_TRUE(reached) << "the rows' delete never reached its rows";
            EXPECT_EQ(answered(child), "204 ");
            EXPECT_EQ(answered(parent), "204 ");
        }
    }
    EXPECT_EQ(deadlockRetries(), retriesBefore)
        << "PostgreSQL broke a deadlock: a writer took a child before its parent";
    EXPECT_EQ(
        backend().adminQuery("select count(*) as n from public.invoices where owner_id = $1::uuid", {lab.id})[0]["n"],
        "0");
    expectFiguresAreTheRows(lab);
}

// The same races sent as two PCs send them, released together from their own threads, 100 rounds
// of each: whoever comes first, both deletes are made and answered 204.
TEST(LockOrder, TheProgramsDeletesOfAnInvoicesRowsNeverFailBesideItsDeletion)
{
    constexpr int kRounds = 100;
    constexpr int kRows = 6; // lines and payments of each invoice
    const struct
    {
        const char *name;
        std::vector<Delete> deletes;
    } races[] = {
        {"clearing an invoice's payments / deleting the invoice", {clearPayments, deleteInvoice}},
        {"removing an invoice's old lines / deleting the invoice", {removeLines, deleteInvoice}},
        {"clearing its payments and removing its lines / deleting its patient",
            {clearPayments, removeLines, deletePatient}},
    };
    const TestUser lab = backend().createUser("Racing Deletes Lab");
    const std::uint64_t retriesBefore = deadlockRetries();
    for (const auto &race : races) {
        SCOPED_TRACE(race.name);
        int failed = 0;
        std::string firstFailure;
        for (const Billed &b : billedPatients(lab.id, kRounds, kRows)) {
            std::vector<std::function<HttpResult()>> requests;
            for (const Delete remove : race.deletes)
                requests.emplace_back([&, remove] { return remove(lab, b); });
            for (const HttpResult &answer : sendTogether(requests)) {
                if (answer.status == 204)
                    continue;
                if (++failed == 1)
                    firstFailure = answered(answer);
            }
        }
        EXPECT_EQ(failed, 0) << "rounds' deletes answered otherwise than 204, the first: " << firstFailure;
    }
    EXPECT_EQ(deadlockRetries(), retriesBefore)
        << "PostgreSQL broke a deadlock: a writer took a child before its parent";
    expectFiguresAreTheRows(lab);
}

// The online PC's deletes, against the rows the finish removes.
const struct OnlineDelete
{
    const char *name;
    Delete remove;
} kOnlineDeletes[] = {
    {"clears an invoice's payments", clearPayments},
    {"removes an invoice's lines", removeLines},
    {"deletes an invoice", deleteInvoice},
    {"deletes a patient", deletePatient},
};

// A lab switching to online whose online PC has made its own patients, invoices, lines and payments,
// which the migration does not bring: the finish removes them.
struct SwitchingLab
{
    testing::MigrationLoad load;
    std::vector<Billed> online;
};

SwitchingLab switchingLab(int onlinePatients)
{
    SwitchingLab lab {testing::pushGeneratedResults(backend(), 10), {}};
    lab.online = billedPatients(lab.load.user.id, onlinePatients);
    return lab;
}

// The finish at its worst moment for each of the online PC's deletes: it has taken what it takes
// before removing anything, and the online PC's request arrives. The finish removes audit entries
// first; it pauses there until the online request waits for a lock.
TEST(LockOrder, AFinishTakesWhatItRemovesBeforeAnOnlinePcsDeletes)
{
    const std::uint64_t retriesBefore = deadlockRetries();
    for (const OnlineDelete &online : kOnlineDeletes) {
        SCOPED_TRACE(std::string("the online PC ") + online.name);
        const SwitchingLab lab = switchingLab(1);
        const std::string &owner = lab.load.user.id;
        backend().adminQuery("insert into public.audit_logs (owner_id, action, entity_type, description) "
                             "values ($1::uuid, 'patient.created', 'patient', 'Added online')",
            {owner});
        const PausedAtItsRows paused("audit_logs", owner);
        HttpResult verdict;
        std::thread finishing([&] { verdict = testing::finishMigration(backend(), lab.load); });
        const bool reached = PausedAtItsRows::reached();
        const HttpResult deleted = online.remove(lab.load.user, lab.online.front());
        finishing.join();
        EXPECT_TRUE(reached) << "the finish never reached the rows it removes";
        EXPECT_EQ(answered(deleted), "204 ");
        EXPECT_EQ(verdict.status, 200) << verdict.body;
        if (verdict.status != 200)
            continue;
        EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
        EXPECT_EQ(backend().adminQuery(
                      "select count(*) as n from public.invoices where owner_id = $1::uuid", {owner})[0]["n"],
            "0");
        expectFiguresAreTheRows(lab.load.user);
    }
    EXPECT_EQ(deadlockRetries(), retriesBefore)
        << "PostgreSQL broke a deadlock: a writer took a child before its parent";
}

// A PC finishing its switch while the lab's online PC, from four threads, clears payments, removes
// lines and deletes invoices and patients among the rows the finish removes: the finish is verified
// every round and every delete is answered 204.
TEST(LockOrder, AFinishIsVerifiedBesideAnOnlinePcThatDeletes)
{
    constexpr int kRounds = 6;
    constexpr int kWriters = 4;
    constexpr int kOnlinePatients = 400;
    const std::uint64_t retriesBefore = deadlockRetries();
    const auto end = Clock::now() + 120s;
    for (int round = 0; round < kRounds && Clock::now() < end; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const SwitchingLab lab = switchingLab(kOnlinePatients);
        std::atomic<bool> finished {false};
        std::atomic<int> sent {0};
        std::vector<std::string> failures(kWriters); // each its writer's, read once they are done
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (std::size_t i = w; !finished && failures[w].empty(); i += kWriters) {
                    const OnlineDelete &online = kOnlineDeletes[(i / kWriters) % std::size(kOnlineDeletes)];
                    const HttpResult answer = online.remove(lab.load.user, lab.online[i % lab.online.size()]);
                    ++sent;
                    if (answer.status != 204)
                        failures[w] = std::string(online.name) + ": " + answered(answer);
                }
            });
        }
        // The finish starts once the online PC is deleting.
        waitFor([&] { return sent >= kWriters; });
        const HttpResult verdict = testing::finishMigration(backend(), lab.load);
        finished = true;
        for (std::thread &writer : writers)
            writer.join();
        for (const std::string &failure : failures)
            EXPECT_EQ(failure, "");
        EXPECT_EQ(verdict.status, 200) << verdict.body;
        if (verdict.status == 200) {
            EXPECT_TRUE(verdict.json()["verified"].get<bool>()) << verdict.body;
        }
        expectFiguresAreTheRows(lab.load.user);
    }
    EXPECT_EQ(deadlockRetries(), retriesBefore)
        << "PostgreSQL broke a deadlock: a writer took a child before its parent";
}

// A writer outside the service's order (a script that locks a payment, then its invoice) can still
// close a cycle with a request. PostgreSQL ends the request's transaction, which rolled back whole;
// the service runs it again once the script has moved on, and the PC hears only the answer.
TEST(LockOrder, AWriterOutsideTheOrderCostsARequestAWaitNotItsAnswer)
{
    const struct
    {
        const char *name;
        std::function<HttpResult(const SwitchingLab &)> request;
    } cases[] = {
        {"clearing an invoice's payments",
            [](const SwitchingLab &lab) { return clearPayments(lab.load.user, lab.online.front()); }},
        {"finishing the switch", [](const SwitchingLab &lab) { return testing::finishMigration(backend(), lab.load); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SwitchingLab lab = switchingLab(1);
        const Billed &b = lab.online.front();
        PgConnection script(backend().adminConnInfo());
        const std::string scriptPid = script.exec("select pg_backend_pid()").text(0, 0);
        // The request is the one that waits longest, so PostgreSQL ends it, not the script.
        script.exec("set deadlock_timeout = '20s'");
        script.exec("begin");
        script.exec("select 1 from public.payments where invoice_id = $1::uuid for update", {PgParam(b.invoice)});
        const std::uint64_t retriesBefore = deadlockRetries();
        HttpResult answer;
        std::thread requesting([&] { answer = c.request(lab); });
        EXPECT_TRUE(waitFor([&] { return lockWaiters(scriptPid) > 0; })) << "the request never reached the payments";
        // Closes the cycle: the script asks for the invoice the request holds (as a deletion does).
        script.exec("select 1 from public.invoices where id = $1::uuid for update", {PgParam(b.invoice)});
        EXPECT_TRUE(waitFor([&] { return deadlockRetries() > retriesBefore && lockWaiters(scriptPid) > 0; }))
            << "the request was not run again";
        script.exec("commit");
        requesting.join();
        // Once as a rule: the request waits a moment before it runs again, and by then the script holds
        // the invoice; on a slow machine the script may take longer and meet it once more.
        EXPECT_GE(deadlockRetries(), retriesBefore + 1);
        if (std::string(c.name) == "finishing the switch") {
            ASSERT_EQ(answer.status, 200) << answer.body;
            EXPECT_TRUE(answer.json()["verified"].get<bool>()) << answer.body;
        } else {
            EXPECT_EQ(answered(answer), "204 ");
        }
        EXPECT_EQ(backend().adminQuery(
                      "select count(*) as n from public.payments where invoice_id = $1::uuid", {b.invoice})[0]["n"],
            "0");
        expectFiguresAreTheRows(lab.load.user);
    }
}

} // namespace
} // namespace quorvel::backend::tests

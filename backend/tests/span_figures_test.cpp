// The Financial Sheet's span figures come from totals the database keeps beside the invoices, lines
// and payments. Whatever the writes, each figure equals to the last digit what summing the lab's
// own rows gives, and one lab's rows never count in another's.

#include "migration_load.h"
#include "span_row_sums.h"
#include "test_support.h"

#include "gateway.h"
#include "pg_pool.h"
#include "schema_installer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quorvel::backend::tests {
namespace {

using testing::spanRowSums;

// Spans around the rows' times (all in March 2024), cut through days and between rows.
const std::vector<std::pair<std::string, std::string>> kSpans = {
    {"2000-01-01T00:00:00Z", "2100-01-01T00:00:00Z"},
    {"2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z"},
    {"2024-03-02T00:00:00Z", "2024-03-05T12:00:00Z"},
    {"2024-03-05T12:00:00Z", "2024-03-05T12:00:01Z"},
    {"2024-03-04T06:30:00Z", "2024-03-09T18:00:00Z"},
    {"2023-01-01T00:00:00Z", "2024-03-03T00:00:00Z"},
};

// Whether the lab's kept figures are ready (none left to rebuild).
bool ready(const TestUser &user)
{
    return backend()
        .adminQuery("select 1 from private.span_figures_stale where owner_id = $1::uuid limit 1", {user.id})
        .empty();
}

// Waits for the service's rebuild of the lab's kept figures.
bool becomesReady(const TestUser &user)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        if (ready(user))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Holds the service's rebuild of kept figures back while it lives.
class RebuildHeld
{
public:
    RebuildHeld()
        : m_connection(backend().adminConnInfo())
    {
        m_connection.exec("select pg_advisory_lock(private.span_figures_rebuild_turn())");
    }
    ~RebuildHeld() { m_connection.exec("select pg_advisory_unlock(private.span_figures_rebuild_turn())"); }
    RebuildHeld(const RebuildHeld &) = delete;
    RebuildHeld &operator=(const RebuildHeld &) = delete;

protected:
    PgConnection &connection() { return m_connection; }

private:
    PgConnection m_connection;
};

void expectFiguresAreRowSums(const TestUser &user)
{
    for (const auto &[from, to] : kSpans) {
        SCOPED_TRACE(user.email + " " + from + " .. " + to);
        EXPECT_EQ(spanFigures(user, from, to), spanRowSums(backend(), user.id, from, to));
    }
}

std::string newPatient(const TestUser &user, const std::string &name)
{
    return insertRow(user, "patients", {{"full_name", name}, {"age", 30}, {"gender", "Female"}})["id"];
}

std::string newInvoice(const TestUser &user, const std::string &name, const std::string &createdAt, double discount = 0)
{
    return insertRow(user, "invoices",
        {{"patient_id", newPatient(user, name)}, {"discount_amount", discount}, {"created_at", createdAt}})["id"];
}

std::string addLine(const TestUser &user, const std::string &invoiceId, double amount)
{
    return insertRow(
        user, "invoice_items", {{"invoice_id", invoiceId}, {"test_name", "CBC"}, {"amount", amount}})["id"];
}

std::string addPayment(const TestUser &user, const std::string &invoiceId, double amount, const std::string &paidAt)
{
    return insertRow(user, "payments",
        {{"invoice_id", invoiceId}, {"amount", amount}, {"payment_method", "Cash"}, {"paid_at", paidAt}})["id"];
}

void patch(const TestUser &user, const std::string &table, const std::string &id, const json &change)
{
    const HttpResult answer = restPatch(user, table + "?id=eq." + id, change);
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.json().size(), 1u) << table << " " << id;
}

void remove(const TestUser &user, const std::string &table, const std::string &id)
{
    const HttpResult answer = restDelete(user, table + "?id=eq." + id);
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.json().size(), 1u) << table << " " << id;
}

// The kept rows left of an invoice gone: its figures and its payments'.
std::string keptRowsOf(const std::string &invoiceId)
{
    return backend().adminQuery(
        "select (select count(*) from private.invoice_span_figures where invoice_id = $1::uuid) "
        "+ (select count(*) from private.invoice_span_payments where invoice_id = $1::uuid) "
        "as n",
        {invoiceId})[0]["n"];
}

TEST(SpanFigures, EqualTheRowSumsAfterEveryKindOfWrite)
{
    const TestUser lab = backend().createUser("Span Lab");
    const TestUser other = backend().createUser("Other Span Lab");
    // The other lab's rows lie in the same days and must count nowhere but there.
    const std::string theirs = newInvoice(other, "Their Patient", "2024-03-05T10:00:00Z");
    addLine(other, theirs, 999.99);
    addPayment(other, theirs, 500, "2024-03-05T11:00:00Z");
    const std::string theirSpare = newInvoice(other, "Their Spare", "2024-03-06T10:00:00Z");
    const std::string theirPatient = newPatient(other, "Their Newcomer");

    std::string thirds, hair, line, payment, movedPayment, bare, doomed;
    const struct
    {
        const char *write;
        std::function<void()> apply;
    } writes[] = {
        {"an invoice without lines", [&] { bare = newInvoice(lab, "Bare", "2024-03-02T09:00:00Z"); }},
        {"lines whose sum depends on their order",
            [&] {
                thirds = newInvoice(lab, "Thirds", "2024-03-03T09:00:00Z");
                const HttpResult answer = restPost(lab, "invoice_items",
                    json::array({{{"invoice_id", thirds}, {"test_name", "A"}, {"amount", 0.1}},
                        {{"invoice_id", thirds}, {"test_name", "B"}, {"amount", 0.2}},
                        {{"invoice_id", thirds}, {"test_name", "C"}, {"amount", 0.3}}}));
                ASSERT_EQ(answer.status, 201) << answer.body;
            }},
        {"a payment in full", [&] { payment = addPayment(lab, thirds, 0.6, "2024-03-03T10:00:00Z"); }},
        {"a payment a hair short of the total",
            [&] {
                hair = newInvoice(lab, "Hair", "2024-03-04T09:00:00Z");
                line = addLine(lab, hair, 100.005);
                movedPayment = addPayment(lab, hair, 100, "2024-03-05T12:00:00Z");
            }},
        {"a line's amount changed",
            [&] {
                patch(lab, "invoice_items", line, {{"amount", 250.5}});
            }},
        {"a payment's amount changed",
            [&] {
                patch(lab, "payments", payment, {{"amount", 0.3}});
            }},
        {"a payment moved out of the span",
            [&] {
                patch(lab, "payments", payment, {{"paid_at", "2023-06-01T00:00:00Z"}});
            }},
        {"an invoice moved to another day",
            [&] {
                patch(lab, "invoices", thirds, {{"created_at", "2024-03-09T17:59:59Z"}});
            }},
        {"a discount larger than the lines",
            [&] {
                patch(lab, "invoices", hair, {{"discount_amount", 300}});
            }},
        {"a discount taken back",
            [&] {
                patch(lab, "invoices", hair, {{"discount_amount", 0.5}});
            }},
        {"a payment moved to another invoice",
            [&] {
                patch(lab, "payments", movedPayment, {{"invoice_id", bare}});
            }},
        {"a line deleted", [&] { remove(lab, "invoice_items", line); }},
        {"a payment deleted", [&] { remove(lab, "payments", payment); }},
        {"an invoice deleted with its lines and payments",
            [&] {
                doomed = newInvoice(lab, "Doomed", "2024-03-05T08:00:00Z");
                addLine(lab, doomed, 40);
                addPayment(lab, doomed, 40, "2024-03-06T08:00:00Z");
                expectFiguresAreRowSums(lab);
                remove(lab, "invoices", doomed);
                EXPECT_EQ(keptRowsOf(doomed), "0");
            }},
        {"a patient deleted with their invoice",
            [&] {
                doomed = newInvoice(lab, "Leaving", "2024-03-05T09:00:00Z");
                addLine(lab, doomed, 75.25);
                addPayment(lab, doomed, 20, "2024-03-05T09:30:00Z");
                const std::string patient
                    = restGet(lab, "invoices?select=patient_id&id=eq." + doomed).json().at(0).at("patient_id");
                remove(lab, "patients", patient);
                EXPECT_EQ(keptRowsOf(doomed), "0");
            }},
        {"a migration's bulk inserts",
            [&] {
                backend().adminQuery(
                    "insert into public.patients (id, owner_id, patient_number, full_name, age, gender) "
                    "select ('e0000000-0000-4000-8000-' || lpad(g::text, 12, '0'))::uuid, $1::uuid, "
                    "1000 + g, 'Bulk ' || g, 30, 'Male' from generate_series(1, 120) g",
                    {lab.id});
                backend().adminQuery("insert into public.invoices (id, owner_id, patient_id, invoice_number, "
                                     "discount_amount, created_at) select ('e1000000-0000-4000-8000-' || "
                                     "lpad(g::text, 12, '0'))::uuid, $1::uuid, ('e0000000-0000-4000-8000-' || "
                                     "lpad(g::text, 12, '0'))::uuid, 1000 + g, (g % 4) * 0.05, timestamptz "
                                     "'2024-03-01' + g * interval '97 minutes' from generate_series(1, 120) g",
                    {lab.id});
                backend().adminQuery("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                                     "select $1::uuid, ('e1000000-0000-4000-8000-' || lpad((1 + g % 120)::text, 12, "
                                     "'0'))::uuid, 'T', 0.1 * (g % 7) + 1000000.07 * (g % 2) from "
                                     "generate_series(1, 300) g",
                    {lab.id});
                backend().adminQuery("insert into public.payments (owner_id, invoice_id, amount, paid_at) select "
                                     "$1::uuid, ('e1000000-0000-4000-8000-' || lpad((1 + g % 120)::text, 12, "
                                     "'0'))::uuid, 333.33 + g % 5, timestamptz '2024-03-01' + g * interval '61 "
                                     "minutes' from generate_series(1, 200) g",
                    {lab.id});
            }},
        {"every payment of the lab changed at once",
            [&] {
                backend().adminQuery(
                    "update public.payments set amount = amount + 0.01, paid_at = paid_at + interval '7 hours' "
                    "where owner_id = $1::uuid",
                    {lab.id});
            }},
        {"an invoice handed to another lab",
            [&] {
                const std::string handed = newInvoice(lab, "Handed", "2024-03-07T09:00:00Z");
                expectFiguresAreRowSums(lab);
                backend().adminQuery("update public.invoices set owner_id = $2::uuid, patient_id = $3::uuid, "
                                     "invoice_number = 900 where id = $1::uuid",
                    {handed, other.id, theirPatient});
            }},
        {"a payment moved to another lab's invoice",
            [&] {
                backend().adminQuery(
                    "update public.payments set owner_id = $2::uuid, invoice_id = $3::uuid where id = $1::uuid",
                    {movedPayment, other.id, theirSpare});
            }},
        {"the kept totals rebuilt from the rows",
            [&] {
                {
                    // Until they are, the lab's rows are summed, not its kept totals.
                    const RebuildHeld held;
                    backend().adminQuery(
                        "update private.invoice_span_figures set paid = paid + 1 where owner_id = $1::uuid", {lab.id});
                    backend().adminQuery("select private.leave_span_figures_to_rebuild(array[$1::uuid])", {lab.id});
                    EXPECT_FALSE(ready(lab));
                    expectFiguresAreRowSums(lab);
                }
                ASSERT_TRUE(becomesReady(lab));
            }},
        {"statements over more invoices than a writer sums",
            [&] {
                auto held = std::make_unique<RebuildHeld>();
                const std::string many = backend().adminQuery("select private.span_figures_bulk() + 1 as n")[0]["n"];
                backend().adminQuery(
                    "insert into public.patients (id, owner_id, patient_number, full_name, age, gender) "
                    "select ('e2000000-0000-4000-8000-' || lpad(g::text, 12, '0'))::uuid, $1::uuid, "
                    "5000 + g, 'Many ' || g, 30, 'Male' from generate_series(1, $2::int) g",
                    {lab.id, many});
                backend().adminQuery("insert into public.invoices (id, owner_id, patient_id, invoice_number, "
                                     "created_at) select ('e3000000-0000-4000-8000-' || lpad(g::text, 12, '0'))::uuid, "
                                     "$1::uuid, ('e2000000-0000-4000-8000-' || lpad(g::text, 12, '0'))::uuid, "
                                     "5000 + g, timestamptz '2024-03-01' + g * interval '3 minutes' "
                                     "from generate_series(1, $2::int) g",
                    {lab.id, many});
                for (const char *statement : {
                         "insert into public.invoice_items (owner_id, invoice_id, test_name, amount) select $1::uuid, "
                         "v.id, 'T', 0.1 * (v.invoice_number % 9) from public.invoices v where v.owner_id = $1::uuid",
                         "insert into public.payments (owner_id, invoice_id, amount, paid_at) select $1::uuid, v.id, "
                         "0.3, v.created_at + interval '1 hour' from public.invoices v where v.owner_id = $1::uuid",
                         "update public.invoices set discount_amount = 0.05 where owner_id = $1::uuid",
                         "update public.invoices set created_at = created_at + interval '1 minute' "
                         "where owner_id = $1::uuid",
                         "delete from public.invoice_items where owner_id = $1::uuid and test_name = 'T' and "
                         "invoice_id in (select id from public.invoices where invoice_number % 2 = 0)",
                         "delete from public.invoices where owner_id = $1::uuid and invoice_number % 3 = 0",
                     })
                    backend().adminQuery(statement, {lab.id});
                // As autovacuum would after statements of this size, for the row sums' plans.
                backend().adminQuery("analyze public.invoices, public.invoice_items, public.payments");
                EXPECT_FALSE(ready(lab));
                expectFiguresAreRowSums(lab);
                held.reset();
                ASSERT_TRUE(becomesReady(lab));
            }},
    };
    for (const auto &write : writes) {
        SCOPED_TRACE(write.write);
        write.apply();
        if (HasFatalFailure())
            return;
        expectFiguresAreRowSums(lab);
        expectFiguresAreRowSums(other);
    }
    // The writes left figures worth comparing: order-dependent sums, lines and pending money.
    const json all = spanFigures(lab, kSpans[0].first, kSpans[0].second);
    EXPECT_GT(all.at("tests_count").get<double>(), 300);
    EXPECT_GT(all.at("total_pending").get<double>(), 0);
    EXPECT_EQ(spanFigures(other, kSpans[0].first, kSpans[0].second).at("tests_count"), 1);
}

// A connection of the lab's own, as the gateway makes a request's: a transaction as the signed-in
// user, left open until the test commits it.
class UserTransaction
{
public:
    explicit UserTransaction(const TestUser &user)
        : m_connection(backend().adminConnInfo())
    {
        m_pid = m_connection.exec("select pg_backend_pid()").text(0, 0);
        m_connection.exec("begin");
        m_connection.exec(
            "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', $1, true)",
            {json {{"sub", user.id}, {"role", "authenticated"}}.dump()});
    }
    void exec(const std::string &sql, const std::vector<std::string> &values)
    {
        std::vector<PgParam> params(values.begin(), values.end());
        m_connection.exec(sql, params);
    }
    // The first value the statement answers.
    std::string value(const std::string &sql, const std::vector<std::string> &values = {})
    {
        std::vector<PgParam> params(values.begin(), values.end());
        return m_connection.exec(sql, params).text(0, 0);
    }
    void commit() { m_connection.exec("commit"); }
    const std::string &pid() const { return m_pid; }

private:
    PgConnection m_connection;
    std::string m_pid;
};

bool waitsOnALock(const std::string &pid)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (!backend()
                 .adminQuery("select 1 from pg_stat_activity where pid = $1::int and wait_event_type = 'Lock'", {pid})
                 .empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Two PCs of one lab writing to the same invoice at the same moment: the second write is made
// while the first is still open, and its totals must count the first once it commits.
TEST(SpanFigures, EqualTheRowSumsAfterWritesAtTheSameTime)
{
    const TestUser lab = backend().createUser("Busy Span Lab");
    const std::string shared = newInvoice(lab, "Shared", "2024-03-05T09:00:00Z");
    const std::string other = newInvoice(lab, "Other", "2024-03-05T10:00:00Z");
    const std::string line = addLine(lab, shared, 120.1);
    const std::string payment = addPayment(lab, shared, 20.2, "2024-03-05T11:00:00Z");
    const std::string pay = "insert into public.payments (invoice_id, amount, paid_at) values ($1::uuid, $2::numeric, "
                            "'2024-03-06T10:00:00Z')";
    const std::string bill = "insert into public.invoice_items (invoice_id, test_name, amount) values ($1::uuid, 'T', "
                             "$2::numeric)";
    const struct
    {
        const char *writes;
        std::string firstSql;
        std::vector<std::string> first;
        std::string secondSql;
        std::vector<std::string> second;
    } cases[] = {
        {"two payments", pay, {shared, "30.3"}, pay, {shared, "40.4"}},
        {"a payment and a line", pay, {shared, "0.1"}, bill, {shared, "0.2"}},
        {"a line and a discount", bill, {shared, "99.99"},
            "update public.invoices set discount_amount = 5 where id = $1::uuid", {shared}},
        {"a payment moved away and one added", "update public.payments set invoice_id = $2::uuid where id = $1::uuid",
            {payment, other}, pay, {shared, "7.7"}},
        {"a line changed and one deleted", "update public.invoice_items set amount = 1.5 where id = $1::uuid", {line},
            "delete from public.payments where invoice_id = $1::uuid", {shared}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writes);
        UserTransaction first(lab);
        UserTransaction second(lab);
        first.exec(c.firstSql, c.first);
        std::exception_ptr failure;
        std::thread writing([&] {
            try {
                second.exec(c.secondSql, c.second);
                second.commit();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        const bool waited = waitsOnALock(second.pid());
        first.commit();
        writing.join();
        EXPECT_TRUE(waited) << "the second write did not wait for the first";
        if (failure)
            std::rethrow_exception(failure);
        expectFiguresAreRowSums(lab);
    }
}

// A PC's transaction that adds a payment or a line to an invoice and then changes the invoice, while
// another PC changes the same invoice: the second waits for the first, and both commit.
TEST(SpanFigures, AWriteOfAnInvoicesRowsThenOfTheInvoiceCommitsBesideAChangeOfIt)
{
    constexpr int kRounds = 3;
    const TestUser lab = backend().createUser("Turns Span Lab");
    const std::string invoice = newInvoice(lab, "Turns", "2024-03-05T09:00:00Z");
    addLine(lab, invoice, 80.8);
    const std::string discount = "update public.invoices set discount_amount = $2::numeric where id = $1::uuid";
    const struct
    {
        const char *write;
        std::string sql;
    } cases[] = {
        {"a payment",
            "insert into public.payments (invoice_id, amount, paid_at) values ($1::uuid, 5.5, "
            "'2024-03-06T10:00:00Z')"},
        {"a line", "insert into public.invoice_items (invoice_id, test_name, amount) values ($1::uuid, 'T', 6.6)"},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.write) + ", round " + std::to_string(round));
            UserTransaction first(lab);
            UserTransaction second(lab);
            first.exec(c.sql, {invoice});
            std::exception_ptr failure;
            std::thread changing([&] {
                try {
                    second.exec(discount, {invoice, "1.25"});
                    second.commit();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            const bool waited = waitsOnALock(second.pid());
            std::exception_ptr firstFailure;
            try {
                first.exec(discount, {invoice, "2.5"});
                first.commit();
            } catch (...) {
                firstFailure = std::current_exception();
            }
            changing.join();
            EXPECT_TRUE(waited) << "the change did not wait for the first transaction";
            const auto message = [](const std::exception_ptr &e) -> std::string {
                try {
                    if (e)
                        std::rethrow_exception(e);
                } catch (const std::exception &error) {
                    return error.what();
                }
                return {};
            };
            EXPECT_EQ(message(firstFailure), "");
            EXPECT_EQ(message(failure), "");
            expectFiguresAreRowSums(lab);
        }
    }
    EXPECT_EQ(backend().adminQuery(
                  "select discount_amount::text as d from public.invoices where id = $1::uuid", {invoice})[0]["d"],
        "1.25");
}

// When the figures' schema file changes, the service installs it without summing anything and
// listens. A change that keeps what the figures are keeps them, ready as they were; one that
// changes them (a table's shape, how a figure is summed: the file's span_figures_version) makes
// them afresh, and every lab's figures are rebuilt from its rows in the background. Until its
// lab's are, a PC gets the row sums, also of what it writes meanwhile; afterwards the kept figures,
// equal to them.
TEST(SpanFigures, AfterTheirSchemaFileChangesTheyAreKeptOrRebuiltAsWhatTheyAreChanged)
{
    const TestUser lab = backend().createUser("Rebuilt Span Lab");
    const std::string first = newInvoice(lab, "First", "2024-03-02T09:00:00Z", 0.5);
    addLine(lab, first, 0.1);
    addLine(lab, first, 0.2);
    addPayment(lab, first, 0.15, "2024-03-04T09:00:00Z");
    const std::string second = newInvoice(lab, "Second", "2024-03-05T09:00:00Z");
    addLine(lab, second, 100.07);
    addPayment(lab, second, 33.33, "2024-03-05T10:00:00Z");
    ASSERT_TRUE(becomesReady(lab));
    const auto kept = [&] {
        return backend().adminQuery(
            "select count(*) as n from private.invoice_span_figures where owner_id = $1::uuid", {lab.id})[0]["n"];
    };
    ASSERT_EQ(kept(), "2");
    const auto install = [](bool figuresChanged) {
        PgConnection admin(backend().adminConnInfo());
        admin.exec("update private.schema_files set checksum = 'changed' where name like '%span_figures%'");
        if (figuresChanged)
            admin.exec("update private.span_figures_kept set version = version - 1");
        SchemaInstaller::install(admin);
    };
    {
        SCOPED_TRACE("the file changed, what the figures are did not");
        const RebuildHeld held;
        install(false);
        EXPECT_TRUE(ready(lab));
        EXPECT_EQ(kept(), "2");
        expectFiguresAreRowSums(lab);
    }
    {
        SCOPED_TRACE("what the figures are changed");
        const RebuildHeld held;
        install(true);
        EXPECT_FALSE(ready(lab));
        EXPECT_EQ(kept(), "0");
        expectFiguresAreRowSums(lab);
        addPayment(lab, second, 0.7, "2024-03-06T10:00:00Z");
        addLine(lab, newInvoice(lab, "Third", "2024-03-07T09:00:00Z"), 9.99);
        expectFiguresAreRowSums(lab);
    }
    ASSERT_TRUE(becomesReady(lab));
    EXPECT_EQ(kept(), "3");
    expectFiguresAreRowSums(lab);
}

// A lab's figures rebuilt in the background while its PCs write its invoices, lines and payments
// and a bulk statement marks them again: once ready, every invoice's kept figures are its rows'.
void rebuildBesideTheLabsWriters()
{
    constexpr int kInvoices = 12000; // more than one batch of the rebuild
    constexpr int kWriters = 4;
    constexpr int kLeastWrites = 40;
    const TestUser lab = backend().createUser("Rebuilding Span Lab");
    const std::string n = std::to_string(kInvoices);
    // The rebuild begins once the writers do.
    auto held = std::make_unique<RebuildHeld>();
    backend().adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender) "
                         "select $1::uuid, g, 'P ' || g, 30, 'Male' from generate_series(1, $2::int) g",
        {lab.id, n});
    backend().adminQuery("insert into public.invoices (owner_id, patient_id, invoice_number, created_at) "
                         "select $1::uuid, p.id, p.patient_number, timestamptz '2024-03-01' + p.patient_number "
                         "* interval '1 minute' from public.patients p where p.owner_id = $1::uuid",
        {lab.id});
    std::vector<std::string> invoices;
    for (const json &row : backend().adminQuery(
             "select id::text as id from public.invoices where owner_id = $1::uuid order by id", {lab.id}))
        invoices.push_back(row["id"].get<std::string>());
    backend().adminQuery("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                         "select $1::uuid, v.id, 'T', 0.1 * (v.invoice_number % 7) from public.invoices v "
                         "where v.owner_id = $1::uuid",
        {lab.id});

    // As autovacuum would after statements of this size, for the row sums' plans.
    backend().adminQuery("analyze public.invoices, public.invoice_items, public.payments");
    std::atomic<bool> sawRebuild {false};
    std::atomic<int> failures {0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLeastWrites || (!sawRebuild && i < 2000); ++i) {
                const std::string &invoice = invoices[(i * 7919 + w * 104729) % invoices.size()];
                HttpResult answer;
                switch (i % 4) {
                case 0:
                    answer = restPost(lab, "payments", {{"invoice_id", invoice}, {"amount", 1.1 * (w + 1)}});
                    break;
                case 1:
                    answer = restPost(
                        lab, "invoice_items", {{"invoice_id", invoice}, {"test_name", "W"}, {"amount", 0.3}});
                    break;
                case 2:
                    answer = restPatch(lab, "invoices?id=eq." + invoice, {{"discount_amount", 0.01 * i}});
                    break;
                default:
                    answer = restDelete(lab, "invoice_items?test_name=eq.T&invoice_id=eq." + invoice);
                }
                if (answer.status < 200 || answer.status > 204)
                    ++failures;
            }
        });
    }
    held.reset();
    std::thread bulk([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!sawRebuild && std::chrono::steady_clock::now() < until) {
            sawRebuild
                = !backend()
                       .adminQuery("select 1 from private.span_figures_rebuild where owner_id = $1::uuid", {lab.id})
                       .empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Marks the lab again while it is being rebuilt.
        backend().adminQuery("update public.payments set amount = amount + 0.01 where owner_id = $1::uuid", {lab.id});
        backend().adminQuery(
            "update public.invoices set notes = 'n' where owner_id = $1::uuid and invoice_number <= 6000", {lab.id});
    });
    for (std::thread &writer : writers)
        writer.join();
    bulk.join();
    EXPECT_TRUE(sawRebuild);
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(becomesReady(lab));
    EXPECT_EQ(testing::invoicesWithFiguresOtherThanTheirRows(backend(), lab.id), 0);
    EXPECT_EQ(backend().adminQuery(
                  "select count(*) as n from private.invoice_span_figures where owner_id = $1::uuid", {lab.id})[0]["n"],
        n);
    expectFiguresAreRowSums(lab);
}

TEST(SpanFigures, ARebuildBesideTheLabsWritersLeavesEveryFigureTheRowsOwn)
{
    for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        rebuildBesideTheLabsWriters();
    }
}

// A statement over many rows leaves an invoice's kept rows where they were, to the rebuild it
// begins; when the invoice is written again where those rows are, after the rebuild has passed it,
// the rows it writes take their place: once ready, one row each and the figures the rows'.
TEST(SpanFigures, AnInvoiceWrittenBackAfterTheRebuildPassedItIsKeptOnce)
{
    constexpr int kInvoices = 12000; // more than one batch of the rebuild
    // The rebuild, stepped here: the service's waits for the advisory lock this connection holds.
    PgConnection rebuilder(backend().adminConnInfo());
    rebuilder.exec("select pg_advisory_lock(private.span_figures_rebuild_turn())");
    const auto step
        = [&] { return rebuilder.exec("select private.span_figures_rebuild_step(5000, interval '0')").boolean(0, 0); };
    const auto rebuildAll = [&] {
        for (int i = 0; i < 10000 && step(); ++i) { }
    };
    struct Case
    {
        const char *name;
        const char *bulk; // $1: the lab
        const char *writeBack; // of the lab's first invoice, as it was before the bulk statement
    };
    const std::vector<Case> cases = {
        {"moved in time by a statement over many rows, then back by itself",
            "update public.invoices set created_at = created_at + interval '1 day' where owner_id = $1::uuid",
            "update public.invoices v set created_at = w.created_at from written_back_invoice w where v.id = w.id"},
        {"deleted with its payment by a statement over many rows, then written again with the same ids",
            "delete from public.invoices where owner_id = $1::uuid and id <= (select v.id from public.invoices v "
            "where v.owner_id = $1::uuid order by v.id offset 5999 limit 1)",
            "insert into public.invoices (id, owner_id, patient_id, invoice_number, created_at, discount_amount) "
            "select id, owner_id, patient_id, invoice_number, created_at, discount_amount from written_back_invoice; "
            "insert into public.payments (id, owner_id, invoice_id, amount, payment_method, paid_at) "
            "select id, owner_id, invoice_id, amount, payment_method, paid_at from written_back_payment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TestUser lab = backend().createUser("Written Back Lab");
        backend().adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender) "
                             "select $1::uuid, g, 'P ' || g, 30, 'Male' from generate_series(1, $2::int) g",
            {lab.id, std::to_string(kInvoices)});
        backend().adminQuery("insert into public.invoices (owner_id, patient_id, invoice_number, created_at) "
                             "select $1::uuid, p.id, p.patient_number, timestamptz '2024-03-01' + p.patient_number "
                             "* interval '1 minute' from public.patients p where p.owner_id = $1::uuid",
            {lab.id});
        const std::string first = backend().adminQuery("select id::text as id from public.invoices where owner_id "
                                                       "= $1::uuid order by id limit 1",
            {lab.id})[0]["id"];
        backend().adminQuery("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                             "values ($1::uuid, $2::uuid, 'CBC', 12.5)",
            {lab.id, first});
        backend().adminQuery("insert into public.payments (owner_id, invoice_id, amount, payment_method, paid_at) "
                             "values ($1::uuid, $2::uuid, 7.25, 'Cash', '2024-03-02T10:00:00Z')",
            {lab.id, first});
        rebuildAll();
        ASSERT_TRUE(ready(lab));
        rebuilder.exec("drop table if exists written_back_invoice, written_back_payment");
        rebuilder.exec("create temp table written_back_invoice as select * from public.invoices where id = $1::uuid",
            {PgParam(first)});
        rebuilder.exec(
            "create temp table written_back_payment as select * from public.payments where invoice_id = $1::uuid",
            {PgParam(first)});

        backend().adminQuery(c.bulk, {lab.id});
        // The rebuild begins and passes the lab's first invoice (or, deleted, where it stood).
        for (int i = 0; i < 100
             && backend()
                    .adminQuery("select 1 from private.span_figures_rebuild where owner_id = "
                                "$1::uuid and after_invoice is not null",
                        {lab.id})
                    .empty();
             ++i)
            ASSERT_TRUE(step());
        rebuilder.execScript(c.writeBack);
        rebuildAll();
        ASSERT_TRUE(ready(lab));
        EXPECT_EQ(backend().adminQuery("select count(*) as n from private.invoice_span_figures where invoice_id = "
                                       "$1::uuid",
                      {first})[0]["n"],
            "1");
        EXPECT_EQ(backend().adminQuery("select count(*) as n from private.invoice_span_payments where invoice_id = "
                                       "$1::uuid",
                      {first})[0]["n"],
            "1");
        EXPECT_EQ(testing::invoicesWithFiguresOtherThanTheirRows(backend(), lab.id), 0);
        expectFiguresAreRowSums(lab);
    }
    rebuilder.exec("select pg_advisory_unlock(private.span_figures_rebuild_turn())");
}

// The rebuild of kept figures, stepped here: the service's rebuilder waits for the advisory lock
// this connection holds while it lives.
class RebuildByHand : public RebuildHeld
{
public:
    bool step(int batch = 5000)
    {
        // Without waiting for a lab's marks to pause: the test marks a lab and rebuilds it at once.
        return connection()
            .exec("select private.span_figures_rebuild_step($1::int, interval '0')", {PgParam(std::to_string(batch))})
            .boolean(0, 0);
    }
    void finish()
    {
        for (int i = 0; i < 100000 && step(); ++i) { }
    }
    // One step in a transaction of its own, and how many rows of invoices, lines and payments it read.
    long long stepReading(int batch)
    {
        connection().exec("begin");
        step(batch);
        const long long read = connection()
                                   .exec("select coalesce(sum(seq_tup_read + coalesce(idx_tup_fetch, 0)), 0) from "
                                         "pg_stat_xact_user_tables where schemaname = 'public' and relname in "
                                         "('invoices', 'invoice_items', 'payments')")
                                   .integer(0, 0);
        connection().exec("commit");
        return read;
    }
    // Steps until the lab's rebuild has passed some of its invoices.
    bool passSome(const TestUser &lab, int batch)
    {
        for (int i = 0; i < 1000 && step(batch); ++i)
            if (!backend()
                     .adminQuery("select 1 from private.span_figures_rebuild where owner_id = $1::uuid "
                                 "and after_invoice is not null",
                         {lab.id})
                     .empty())
                return true;
        return false;
    }
};

// A busy lab's invoices made in SQL, one every `spacing` back from `newest`: one or two lines each
// and one or two payments, some sums depending on their order. Statements this large leave the
// lab's figures to the rebuild.
void makeBusyLab(const TestUser &lab, int invoices, const std::string &newest, const std::string &spacing)
{
    const std::string n = std::to_string(invoices);
    backend().adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender) "
                         "select $1::uuid, g, 'P ' || g, 30, 'Female' from generate_series(1, $2::int) g",
        {lab.id, n});
    backend().adminQuery("insert into public.invoices (owner_id, patient_id, invoice_number, created_at, "
                         "discount_amount) select $1::uuid, p.id, p.patient_number, $2::timestamptz - "
                         "p.patient_number * $3::interval, (p.patient_number % 5) * 0.5 "
                         "from public.patients p where p.owner_id = $1::uuid",
        {lab.id, newest, spacing});
    backend().adminQuery("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) "
                         "select $1::uuid, v.id, 'T' || g, 150 + (v.invoice_number % 7) * 10.05 + g * 0.1 "
                         "from public.invoices v cross join generate_series(1, 2) g "
                         "where v.owner_id = $1::uuid and (g = 1 or v.invoice_number % 2 = 0)",
        {lab.id});
    backend().adminQuery("insert into public.payments (owner_id, invoice_id, amount, paid_at) "
                         "select $1::uuid, v.id, 100.1 + g * 0.07, v.created_at + g * interval '1 minute' "
                         "from public.invoices v cross join generate_series(1, 2) g "
                         "where v.owner_id = $1::uuid and (g = 1 or v.invoice_number % 5 = 0)",
        {lab.id});
    // As autovacuum would after statements of this size, for the row sums' plans.
    backend().adminQuery("analyze public.patients, public.invoices, public.invoice_items, public.payments");
}

// A big lab's five-year sheet read while its figures are rebuilt, newest invoices first: the
// invoices the rebuild has passed are read from their kept figures and only the others' rows are
// summed. Three PCs reading at once are answered, each figure the rows' own, under a statement
// limit scaled to the lab (the sums' own 20 s at 300,000 invoices); summing every row of the lab
// at every read had three PCs cut at the half of it.
TEST(SpanFigures, ABigLabsSheetWhileItsFiguresAreRebuiltSumsOnlyTheRowsOfInvoicesNotRebuiltYet)
{
    constexpr int kInvoices = 50000;
    constexpr int kNotRebuilt = 500;
    const std::string from = "2019-02-01T00:00:00Z";
    const std::string to = "2024-03-02T00:00:00Z";
    const TestUser lab = backend().createUser("Big Span Lab");
    RebuildByHand rebuild;
    makeBusyLab(lab, kInvoices, "2024-03-01T12:00:00Z", "52 minutes");
    const json rows = spanRowSums(backend(), lab.id, from, to);
    const long long labRows = std::stoll(
        backend()
            .adminQuery("select (select count(*) from public.invoices where owner_id = $1::uuid) + (select "
                        "count(*) from public.invoice_items where owner_id = $1::uuid) + (select count(*) "
                        "from public.payments where owner_id = $1::uuid) as n",
                {lab.id})[0]["n"]
            .get<std::string>());
    ASSERT_TRUE(rebuild.passSome(lab, kInvoices - kNotRebuilt));
    ASSERT_FALSE(ready(lab));

    // What a read looks at, from the reading transaction's own statistics of the lab's tables.
    {
        UserTransaction reading(lab);
        const json sums = json::parse(
            reading.value("select public.invoice_span_figures($1::timestamptz, $2::timestamptz)::jsonb || "
                          "public.invoice_span_received($1::timestamptz, $2::timestamptz)::jsonb",
                {from, to}));
        EXPECT_EQ(sums, rows);
        const long long looked = std::stoll(
            reading.value("select coalesce(sum(seq_tup_read + coalesce(idx_tup_fetch, 0)), 0) from "
                          "pg_stat_xact_user_tables where schemaname = 'public' and relname in ('invoices', "
                          "'invoice_items', 'payments')"));
        EXPECT_LT(looked, labRows / 10) << "of the lab's " << labRows << " invoices, lines and payments";
        reading.commit();
    }

    // Three PCs at once, each asking the sums and the money received beside each other.
    const std::string span = json {{"p_from", from}, {"p_to", to}}.dump();
    const auto limited = backend().startGateway([](GatewayConfig &config) {
        config.functionStatementLimitMax = std::chrono::milliseconds(20000 * kInvoices / 300000);
    });
    std::vector<HttpResult> answers(6);
    std::vector<std::thread> pcs;
    for (std::size_t i = 0; i < answers.size(); ++i)
        pcs.emplace_back([&, i] {
            answers[i] = backend().requestTo(*limited, "POST",
                i % 2 == 0 ? "/rest/v1/rpc/invoice_span_figures" : "/rest/v1/rpc/invoice_span_received", span,
                lab.accessToken);
        });
    for (std::thread &pc : pcs)
        pc.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_EQ(answers[i].status, 200) << answers[i].body;
        const json answered = answers[i].json();
        for (const auto &[name, value] : answered.items())
            EXPECT_EQ(value, rows.at(name)) << name;
    }

    rebuild.finish();
    ASSERT_TRUE(ready(lab));
    EXPECT_EQ(testing::invoicesWithFiguresOtherThanTheirRows(backend(), lab.id), 0);
}

// A lab switches to online mode with 20,000 invoices (30,000 lines, 30,000 payments) and its PCs open
// its sheet at once, on a server whose statistics date from before the lab came and count each lab
// as having about one row (one lab's rows seldom bring a table many labs share to an analyze): every
// read answers 200 within the sums' own statement limit with the rows' own figures, before the
// rebuild has passed any invoice and after it has passed some, and each step of the rebuild reads
// the rows of its batch, or the lab's once, never the lab's for each invoice.
TEST(SpanFigures, ASheetRightAfterASwitchIsTheRowsOwnWhateverTheStatisticsSay)
{
    constexpr int kInvoices = 20000;
    constexpr int kBatch = 5000;
    struct StatisticsTakenAgain
    {
        ~StatisticsTakenAgain() { testing::statisticsTakenAgain(backend()); }
    } takenAgain;
    RebuildByHand rebuild;
    rebuild.finish(); // any other lab's, so that each step below is this lab's
    const testing::MigrationLoad load = testing::migrateGeneratedInvoices(
        backend(), kInvoices, [] { testing::statisticsFromBeforeTheLab(backend()); });
    const TestUser &lab = load.user;
    const HttpResult finished = testing::finishMigration(backend(), load, 300);
    ASSERT_EQ(finished.status, 200) << finished.body;
    ASSERT_TRUE(finished.json().value("verified", false)) << finished.body;
    ASSERT_FALSE(ready(lab));
    const long long labRows = 4 * kInvoices; // invoices, 1.5 lines and 1.5 payments each

    // All of the lab's years, a month of them and a day, each PC asking the sums and the money
    // received beside each other, as the program does.
    const std::vector<std::pair<std::string, std::string>> spans = {{"2000-01-01T00:00:00Z", "2100-01-01T00:00:00Z"},
        {"2023-06-01T00:00:00Z", "2023-07-01T00:00:00Z"}, {"2023-02-03T00:00:00Z", "2023-02-04T00:00:00Z"}};
    const auto readSheets = [&] {
        std::vector<HttpResult> answers(2 * spans.size());
        std::vector<std::thread> pcs;
        for (std::size_t i = 0; i < answers.size(); ++i)
            pcs.emplace_back([&, i] {
                const auto &[from, to] = spans[i / 2];
                answers[i] = backend().request("POST",
                    i % 2 == 0 ? "/rest/v1/rpc/invoice_span_figures" : "/rest/v1/rpc/invoice_span_received",
                    json {{"p_from", from}, {"p_to", to}}.dump(), lab.accessToken);
            });
        for (std::thread &pc : pcs)
            pc.join();
        std::vector<json> sheets(spans.size(), json::object());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].status, 200) << answers[i].body;
            if (answers[i].status == 200)
                sheets[i / 2].update(answers[i].json());
        }
        return sheets;
    };
    std::vector<std::pair<std::string, std::vector<json>>> read;
    read.emplace_back("before the rebuild passed any invoice", readSheets());
    const long long stepRead = rebuild.stepReading(kBatch); // its first: the lab's rows kept under no invoice
    EXPECT_LT(stepRead, 3 * labRows) << "rows read by the rebuild's first step";
    const long long batchRead = rebuild.stepReading(kBatch);
    EXPECT_LT(batchRead, 3 * labRows) << "rows read by a step of " << kBatch << " invoices";
    ASSERT_FALSE(ready(lab));
    read.emplace_back("after the rebuild passed some", readSheets());

    // The rows' own sums, planned with statistics that know the lab.
    testing::statisticsTakenAgain(backend());
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const json rows = spanRowSums(backend(), lab.id, spans[s].first, spans[s].second);
        for (const auto &[when, sheets] : read)
            EXPECT_EQ(sheets[s], rows) << when << ", " << spans[s].first << " .. " << spans[s].second;
    }
    rebuild.finish();
    ASSERT_TRUE(ready(lab));
    EXPECT_EQ(testing::invoicesWithFiguresOtherThanTheirRows(backend(), lab.id), 0);
}

// Every lab's figures are left to the rebuild (the schema's figures changed, say): the lab whose
// sheet a PC is reading is rebuilt first, whichever lab was marked first.
TEST(SpanFigures, TheLabWhoseSheetIsBeingReadIsRebuiltFirst)
{
    const TestUser first = backend().createUser("First Marked Lab");
    const TestUser read = backend().createUser("Read Lab");
    for (const TestUser *lab : {&first, &read})
        addLine(*lab, newInvoice(*lab, lab->email, "2024-03-05T09:00:00Z"), 12.5);
    RebuildByHand rebuild;
    rebuild.finish();
    for (const TestUser *lab : {&first, &read})
        backend().adminQuery("select private.leave_span_figures_to_rebuild(array[$1::uuid])", {lab->id});

    UserTransaction reading(read);
    reading.value("select public.invoice_span_figures($1::timestamptz, $2::timestamptz)",
        {"2024-01-01T00:00:00Z", "2024-04-01T00:00:00Z"});
    ASSERT_TRUE(rebuild.step());
    EXPECT_EQ(backend().adminQuery("select owner_id::text as lab from private.span_figures_rebuild"),
        json::array({{{"lab", read.id}}}));
    reading.commit();
    rebuild.finish();
    EXPECT_TRUE(ready(first));
    EXPECT_TRUE(ready(read));
    expectFiguresAreRowSums(read);
}

// While a lab's figures are rebuilt, the newest invoices' from their kept figures and the others'
// from their rows, the lab's PCs write across the line between the two: every sheet still equals
// the rows' sums, and once the rebuild is done every kept figure is the rows' own.
TEST(SpanFigures, WritesAcrossTheRebuildsLineLeaveEverySheetTheRowsOwn)
{
    const TestUser lab = backend().createUser("Halfway Span Lab");
    RebuildByHand rebuild;
    makeBusyLab(lab, 12000, "2024-03-31T00:00:00Z", "3 minutes");
    const auto invoiceAt = [&](const char *order) {
        return backend()
            .adminQuery(std::string("select id::text as id from public.invoices where owner_id = $1::uuid "
                                    "order by created_at ")
                    + order + ", id limit 1 offset 100",
                {lab.id})[0]["id"]
            .get<std::string>();
    };
    // The oldest invoices lie before the rebuild's line, the newest after it.
    const std::string old = invoiceAt("asc");
    const std::string recent = invoiceAt("desc");
    const auto halfway = [&] {
        ASSERT_TRUE(rebuild.passSome(lab, 6000));
        ASSERT_FALSE(ready(lab));
    };
    halfway();
    const struct
    {
        const char *write;
        std::function<void()> apply;
    } writes[] = {
        {"an invoice not rebuilt yet moved among the rebuilt",
            [&] {
                patch(lab, "invoices", old, {{"created_at", "2024-03-30T23:59:00Z"}});
            }},
        {"a rebuilt invoice moved among those not rebuilt yet",
            [&] {
                patch(lab, "invoices", recent, {{"created_at", "2024-03-06T00:01:00Z"}});
            }},
        {"lines added on both sides",
            [&] {
                addLine(lab, old, 0.3);
                addLine(lab, recent, 0.7);
                addLine(lab, invoiceAt("desc"), 19.99);
            }},
        {"a payment moved from a rebuilt invoice to one not rebuilt yet",
            [&] {
                const std::string payment = addPayment(lab, invoiceAt("desc"), 33.33, "2024-03-30T10:00:00Z");
                patch(lab, "payments", payment, {{"invoice_id", invoiceAt("asc")}});
            }},
        {"new invoices on both sides",
            [&] {
                addPayment(lab, newInvoice(lab, "Newest", "2024-03-31T00:00:01Z", 0.5), 5.05, "2024-03-31T01:00:00Z");
                addLine(lab, newInvoice(lab, "Backdated", "2024-03-06T12:00:00Z"), 70.07);
            }},
        {"a rebuilt invoice deleted with its rows", [&] { remove(lab, "invoices", invoiceAt("desc")); }},
        {"payments of one moment, on invoices on both sides (their invoices order them)",
            [&] {
                const double amounts[] = {0.1, 1000000.07, 0.2, 0.3};
                const std::string invoices[] = {old, recent, invoiceAt("asc"), invoiceAt("desc")};
                for (int i = 0; i < 4; ++i)
                    addPayment(lab, invoices[i], amounts[i], "2024-03-20T10:00:00Z");
            }},
        {"a statement over many rows on the way, the rebuild begun again after it",
            [&] {
                backend().adminQuery(
                    "update public.payments set amount = amount + 0.01 where owner_id = $1::uuid", {lab.id});
                expectFiguresAreRowSums(lab);
                halfway();
            }},
        {"invoices moved by a statement over many rows, their kept rows left where they were",
            [&] {
                backend().adminQuery(
                    "update public.invoices set created_at = created_at - interval '90 seconds' where owner_id = "
                    "$1::uuid",
                    {lab.id});
                expectFiguresAreRowSums(lab);
                halfway();
            }},
    };
    for (const auto &write : writes) {
        SCOPED_TRACE(write.write);
        write.apply();
        if (HasFatalFailure())
            return;
        expectFiguresAreRowSums(lab);
    }
    rebuild.finish();
    ASSERT_TRUE(ready(lab));
    EXPECT_EQ(testing::invoicesWithFiguresOtherThanTheirRows(backend(), lab.id), 0);
    expectFiguresAreRowSums(lab);
}

// A PC's switch to online pushes the lab's history a page at a time: the pages leave the lab's
// figures to the rebuild, which makes them once the pages pause. Between pages and after, every
// sheet is the rows' own.
TEST(SpanFigures, TheLabsPagesOfASwitchToOnlineAreSummedOnceTheyPause)
{
    const TestUser lab = backend().createUser("Switching Span Lab");
    const std::string earlier = newInvoice(lab, "Online Before", "2024-03-02T09:00:00Z");
    addPayment(lab, earlier, 12.5, "2024-03-02T10:00:00Z");
    ASSERT_TRUE(becomesReady(lab));
    const HttpResult enrolled = backend().request("POST", "/functions/v1/offline-sync",
        json {{"action", "enroll"}, {"accountId", lab.id}, {"fp", "pc-1"}}.dump(), lab.accessToken);
    ASSERT_EQ(enrolled.status, 200) << enrolled.body;
    const std::string device = enrolled.json().at("syncToken").get<std::string>();
    backend().adminQuery("update public.labs set offline_directive = 'online' where owner_id = $1", {lab.id});
    const HttpResult begun
        = testing::callOfflineSync(backend(), {{"action", "migrate_begin"}, {"accountId", lab.id}}, device);
    ASSERT_EQ(begun.status, 200) << begun.body;
    const std::string migration = begun.json().at("migrationId").get<std::string>();
    const auto push = [&](const std::string &table, const std::string &rowsSql) {
        const json rows = json::parse(backend().adminQuery(rowsSql, {lab.id})[0]["rows"].get<std::string>());
        const HttpResult pushed = testing::callOfflineSync(backend(),
            {{"action", "migrate_push"}, {"accountId", lab.id}, {"migrationId", migration}, {"table", table},
                {"rows", rows}},
            device);
        ASSERT_EQ(pushed.status, 200) << pushed.body;
    };
    // Patients and invoices first, then their lines and payments, as a PC sends them.
    push("patients",
        "select json_agg(json_build_object('id', ('e4000000-0000-4000-8000-' || lpad(g::text, 12, "
        "'0')), 'patient_number', 100 + g, 'full_name', 'Moved ' || g, 'age', 40, 'gender', "
        "'Male'))::text as rows from generate_series(1, 40) g where $1::uuid is not null");
    push("invoices",
        "select json_agg(json_build_object('id', ('e5000000-0000-4000-8000-' || lpad(g::text, 12, "
        "'0')), 'patient_id', ('e4000000-0000-4000-8000-' || lpad(g::text, 12, '0')), "
        "'invoice_number', 100 + g, 'discount_amount', (g % 3) * 0.05, 'created_at', timestamptz "
        "'2024-03-01' + g * interval '7 hours'))::text as rows from generate_series(1, 40) g "
        "where $1::uuid is not null");
    expectFiguresAreRowSums(lab);
    push("invoice_items",
        "select json_agg(json_build_object('id', gen_random_uuid(), 'invoice_id', "
        "('e5000000-0000-4000-8000-' || lpad((1 + g % 40)::text, 12, '0')), 'test_name', 'T', "
        "'amount', 0.1 * (g % 7) + 1000000.07 * (g % 2)))::text as rows "
        "from generate_series(1, 90) g where $1::uuid is not null");
    push("payments",
        "select json_agg(json_build_object('id', gen_random_uuid(), 'invoice_id', "
        "('e5000000-0000-4000-8000-' || lpad((1 + g % 40)::text, 12, '0')), 'amount', 33.33 + g % 5, "
        "'payment_method', 'Cash', 'paid_at', timestamptz '2024-03-01' + g * interval '5 hours'))::text "
        "as rows from generate_series(1, 70) g where $1::uuid is not null");
    expectFiguresAreRowSums(lab);
    ASSERT_TRUE(becomesReady(lab));
    EXPECT_EQ(testing::invoicesWithFiguresOtherThanTheirRows(backend(), lab.id), 0);
    expectFiguresAreRowSums(lab);
}

} // namespace
} // namespace quorvel::backend::tests

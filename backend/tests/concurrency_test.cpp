// Requests that overlap the way several PCs and retries make them overlap: two labs writing the
// snapshot of one QR token, a PC sending the same batch twice at once, two PCs of one lab enrolling
// at once, and many labs finishing their switch to online mode while the others work. Each case is
// sent from threads at the same moment and repeated for some rounds, since one round may miss.

#include "test_support.h"

#include "crypto.h"
#include "gateway.h"
#include "pg_pool.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::backend::tests {
namespace concurrency_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char *const kFunction = "/functions/v1/offline-sync";

// At most `count` rounds, and none started after `budget`: enough to catch a race that shows in a
// good share of the rounds, cheap on a slow machine.
void runRounds(int count, std::chrono::milliseconds budget, const std::function<void(int)> &round)
{
    const auto end = Clock::now() + budget;
    for (int i = 0; i < count && Clock::now() < end && !::testing::Test::HasFatalFailure(); ++i)
        round(i);
}

HttpResult call(const json &body, const std::optional<std::string> &bearer, const std::string &deviceToken = {})
{
    HttpHeaders headers;
    if (!deviceToken.empty())
        headers.emplace_back("x-device-token", deviceToken);
    return backend().request("POST", kFunction, body.dump(), bearer, headers);
}

struct EnrolledLab
{
    TestUser user;
    std::string token;
};

EnrolledLab enrolledLab()
{
    EnrolledLab lab {backend().createUser(), {}};
    const HttpResult answer
        = call({{"action", "enroll"}, {"accountId", lab.user.id}, {"fp", "pc-1"}}, lab.user.accessToken);
    EXPECT_EQ(answer.status, 200) << answer.body;
    lab.token = answer.json().value("syncToken", std::string());
    return lab;
}

HttpResult push(const EnrolledLab &lab, const json &items)
{
    return call({{"action", "push"}, {"accountId", lab.user.id}, {"items", items}, {"meta", json::object()}},
        std::nullopt, lab.token);
}

json snapshotItem(const std::string &tokenHash, const std::string &labId)
{
    return {{"itemId", newUuid()}, {"channel", "report_verification"}, {"entityType", "report_token"},
        {"entityId", tokenHash}, {"op", "upsert"}, {"seq", 1}, {"clientTs", "2025-01-05T15:07:00.000Z"},
        {"payload", {{"lab", labId}}}};
}

TEST(Concurrency, TwoLabsWritingOneQrTokenAtOnceCannotTakeEachOthersSnapshot)
{
    const EnrolledLab first = enrolledLab();
    const EnrolledLab second = enrolledLab();
    runRounds(40, 8s, [&](int round) {
        const std::string tokenHash = sha256Hex(randomToken(32));
        const std::vector<HttpResult> answers = sendTogether({
            [&] { return push(first, json::array({snapshotItem(tokenHash, first.user.id)})); },
            [&] { return push(second, json::array({snapshotItem(tokenHash, second.user.id)})); },
        });
        int applied = 0;
        for (const HttpResult &answer : answers) {
            ASSERT_EQ(answer.status, 200) << answer.body;
            const json result = answer.json()["results"][0];
            if (result["result"] == "applied")
                ++applied;
            else
                EXPECT_EQ(result.value("reason", ""), "not_owner") << "round " << round << ": " << answer.body;
        }
        EXPECT_EQ(applied, 1) << "round " << round;
        const json row = backend().adminQuery(
            "select owner_id::text, snapshot ->> 'lab' as lab from private.report_verification_snapshots "
            "where token_hash = $1",
            {tokenHash});
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0]["lab"], row[0]["owner_id"]) << "round " << round << ": one lab holds the other's snapshot";
    });
}

// Several desks of one lab adding patients at once, some many in one request, some one: each patient
// gets a number of its own, with no gap, and the lab counts on from the highest.
TEST(Concurrency, PatientsAddedAtOnceGetNumbersOfTheirOwn)
{
    const TestUser user = backend().createUser();
    const json one = {{"full_name", "Concurrent Patient"}, {"age", 30}, {"gender", "Male"}};
    json many = json::array();
    for (int i = 0; i < 25; ++i)
        many.push_back(one);
    int added = 0;
    runRounds(10, 8s, [&](int round) {
        std::vector<std::function<HttpResult()>> requests;
        for (int i = 0; i < 8; ++i)
            requests.emplace_back(
                [&, i] { return restPost(user, "patients", i % 2 == 0 ? many : one, "return=minimal"); });
        for (const HttpResult &answer : sendTogether(requests))
            ASSERT_EQ(answer.status, 201) << answer.body;
        added += 4 * 25 + 4;
        const json numbers = backend().adminQuery(
            "select count(*) as n, count(distinct patient_number) as distinct_numbers, max(patient_number) as high "
            "from public.patients where owner_id = $1::uuid",
            {user.id})[0];
        EXPECT_EQ(numbers["n"], std::to_string(added)) << "round " << round;
        EXPECT_EQ(numbers["distinct_numbers"], std::to_string(added)) << "round " << round;
        EXPECT_EQ(numbers["high"], std::to_string(added)) << "round " << round;
    });
}

TEST(Concurrency, TheSameBatchPushedTwiceAtOnceIsStoredOnceAndAnsweredAsDuplicate)
{
    const EnrolledLab lab = enrolledLab();
    runRounds(40, 8s, [&](int round) {
        json items = json::array();
        for (int i = 0; i < 5; ++i)
            items.push_back({{"itemId", newUuid()}, {"channel", "audit"}, {"entityType", "audit_event"},
                {"entityId", newUuid()}, {"op", "event"}, {"seq", i + 1}, {"clientTs", "2025-01-05T15:07:00.000Z"},
                {"payload", {{"action", "viewed"}}}});
        const std::vector<HttpResult> answers
            = sendTogether({[&] { return push(lab, items); }, [&] { return push(lab, items); }});
        std::map<std::string, int> results;
        for (const HttpResult &answer : answers) {
            ASSERT_EQ(answer.status, 200) << "round " << round << ": " << answer.body;
            const json body = answer.json();
            for (const json &result : body["results"])
                ++results[result["result"].get<std::string>()];
        }
        // As if one push had come after the other.
        EXPECT_EQ(results, (std::map<std::string, int> {{"applied", 5}, {"duplicate", 5}})) << "round " << round;
    });
    EXPECT_EQ(backend().adminQuery("select count(*) as n from private.sync_items where owner_id = $1 and "
                                   "result <> 'applied'",
                  {lab.user.id})[0]["n"],
        "0");
}

TEST(Concurrency, TwoPcsOfOneLabEnrollingAtOnceGetOneToken)
{
    const TestUser user = backend().createUser();
    runRounds(30, 8s, [&](int round) {
        backend().adminQuery("delete from private.sync_devices where owner_id = $1", {user.id});
        const auto enroll = [&](const std::string &fp) {
            return call({{"action", "enroll"}, {"accountId", user.id}, {"fp", fp}}, user.accessToken);
        };
        const std::vector<HttpResult> answers
            = sendTogether({[&] { return enroll("pc-a"); }, [&] { return enroll("pc-b"); }});
        std::vector<int> statuses {answers[0].status, answers[1].status};
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int> {200, 409})) << "round " << round;
        const HttpResult &winner = answers[0].status == 200 ? answers[0] : answers[1];
        if (winner.status != 200)
            return;
        // The token handed out is the one the lab holds.
        EXPECT_EQ(backend().adminQuery(
                      "select token_hash from private.sync_devices where owner_id = $1", {user.id})[0]["token_hash"],
            sha256Hex(winner.json()["syncToken"].get<std::string>()))
            << "round " << round;
    });
}

// A lab whose directive says online and whose PC has begun its migration.
struct MigratingLab
{
    EnrolledLab lab;
    std::string migrationId;
};

MigratingLab migratingLab()
{
    MigratingLab m {enrolledLab(), {}};
    backend().adminQuery("update public.labs set offline_directive = 'online' where owner_id = $1", {m.lab.user.id});
    const HttpResult begun
        = call({{"action", "migrate_begin"}, {"accountId", m.lab.user.id}}, std::nullopt, m.lab.token);
    EXPECT_EQ(begun.status, 200) << begun.body;
    m.migrationId = begun.json().value("migrationId", std::string());
    return m;
}

json migratePushBody(const MigratingLab &m)
{
    return {{"action", "migrate_push"}, {"accountId", m.lab.user.id}, {"migrationId", m.migrationId},
        {"table", "doctors"}, {"rows", json::array({{{"id", newUuid()}, {"name", "Dr A"}}})}};
}

// Holds a lock that makes every insert into doctors wait, the way a long migration statement
// holds its connection, until release().
class DoctorsLocked
{
public:
    DoctorsLocked()
        : m_connection(backend().adminConnInfo())
    {
        m_connection.exec("begin");
        m_connection.exec("lock table public.doctors in share row exclusive mode");
    }
    ~DoctorsLocked() { release(); }
    void release()
    {
        if (m_connection.inTransaction())
            m_connection.exec("rollback");
    }
    // Waits (at most 10 s) until `count` statements wait for the lock.
    bool waitForWaiters(int count)
    {
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            const PgResult waiting = m_connection.exec("select count(*) from pg_locks l where not l.granted "
                                                       "and l.relation = 'public.doctors'::regclass");
            if (waiting.integer(0, 0) >= count)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    PgConnection m_connection;
};

TEST(Concurrency, TenLabsUploadingAtOnceLeaveConnectionsForTheOthers)
{
    std::vector<MigratingLab> labs;
    for (int i = 0; i < 10; ++i)
        labs.push_back(migratingLab());
    const TestUser reader = backend().createUser("Reading Lab");
    DoctorsLocked lock;
    std::vector<HttpResult> pushes(labs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < labs.size(); ++i)
        threads.emplace_back([&, i] { pushes[i] = call(migratePushBody(labs[i]), std::nullopt, labs[i].lab.token); });
    EXPECT_TRUE(lock.waitForWaiters(2));
    std::this_thread::sleep_for(100ms); // the rest queue up behind them

    const auto started = Clock::now();
    const HttpResult read = restGet(reader, "labs?select=lab_name");
    const auto waited = Clock::now() - started;
    lock.release();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.body, R"([{"lab_name":"Reading Lab"}])");
    EXPECT_LT(waited, 5s) << "a plain read waited for the uploads' connections";
    for (const HttpResult &answer : pushes)
        EXPECT_EQ(answer.status, 200) << answer.body;
}

// Past its limits an upload is told the server is busy, with a time to come back, instead of
// holding its connection until the PC gives up: when its statement runs too long, and when the
// migration connections stay taken.
TEST(Concurrency, AnUploadPastItsLimitsIsToldTheServerIsBusy)
{
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.migrationPoolSize = 1;
        config.migrationWait = 300ms;
        config.migrationStatementLimit = 500ms;
    });
    const MigratingLab first = migratingLab();
    const MigratingLab second = migratingLab();
    const auto send = [&](const MigratingLab &m) {
        return backend().requestTo(
            *gateway, "POST", kFunction, migratePushBody(m).dump(), std::nullopt, {{"x-device-token", m.lab.token}});
    };
    DoctorsLocked lock;
    HttpResult overLimit;
    std::thread slow([&] { overLimit = send(first); });
    EXPECT_TRUE(lock.waitForWaiters(1));
    const HttpResult noConnection = send(second);
    slow.join();
    for (const HttpResult *answer : std::vector<const HttpResult *> {&overLimit, &noConnection}) {
        EXPECT_EQ(answer->status, 503) << answer->body;
        if (answer->status != 503)
            continue;
        EXPECT_EQ(answer->json()["code"], "SERVER_BUSY");
        EXPECT_EQ(answer->header("retry-after"), "30");
    }
    lock.release();
    EXPECT_EQ(send(second).status, 200);
}

} // namespace
} // namespace concurrency_test
} // namespace quorvel::backend::tests

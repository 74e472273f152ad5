// The service every lab shares stays theirs when one client misbehaves: a crowd guessing one
// account's password, one lab's heavy reads, slow uploads and floods of connections each cost that
// client its own share, while another lab's requests are answered at once.

#include "test_support.h"

#include "gateway.h"
#include "outside_json.h"
#include "pg_pool.h"
#include "schema_cache.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Another lab's work, repeated on a thread of its own until stopped: each request's status and
// time, so that a test can say none waited or was refused.
class OtherLab
{
public:
    explicit OtherLab(std::function<HttpResult()> request)
        : m_thread([this, request = std::move(request)] {
            while (!m_stop) {
                const auto start = Clock::now();
                const HttpResult answer = request();
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                {
                    std::lock_guard lock(m_mutex);
                    m_slowest = std::max(m_slowest, took);
                    ++m_count;
                    if (answer.status != 200)
                        m_failures.push_back(std::to_string(answer.status) + " " + answer.body.substr(0, 200));
                }
                std::this_thread::sleep_for(50ms);
            }
        })
    { }
    ~OtherLab() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // None of its requests waited as long as `crowd`, the time the crowd beside it was served in
    // (measured in the same test, so a loaded machine slows both): a request queued behind the
    // crowd would have waited for most of it.
    void expectNotQueuedBehind(const char *what, Clock::duration crowd)
    {
        stop();
        const auto crowdMs = std::chrono::duration_cast<std::chrono::milliseconds>(crowd);
        std::cout << what << ": " << m_count << " requests, the slowest " << m_slowest.count() << " ms, the crowd "
                  << crowdMs.count() << " ms\n";
        EXPECT_GT(m_count, 0) << what;
        EXPECT_LT(m_slowest, crowdMs / 2) << what;
        for (const std::string &failure : m_failures)
            ADD_FAILURE() << what << ": " << failure;
    }

    // Waits until `answers` of its requests were answered (or `limit` passed), then stops: beside a
    // crowd that never ends by itself, a request queued behind it would get no answer while it
    // lasts, so answers that came while it went on were not queued, however slow the machine.
    void expectAnsweredWhileTheCrowdLasts(const char *what, int answers, Clock::duration limit)
    {
        const auto until = Clock::now() + limit;
        while (count() < answers && Clock::now() < until)
            std::this_thread::sleep_for(20ms);
        stop();
        std::cout << what << ": " << m_count << " requests, the slowest " << m_slowest.count() << " ms\n";
        EXPECT_GE(m_count, answers) << what;
        for (const std::string &failure : m_failures)
            ADD_FAILURE() << what << ": " << failure;
    }

private:
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::chrono::milliseconds m_slowest {0};
    int m_count = 0;
    std::vector<std::string> m_failures;
    std::thread m_thread;
};

// A lab's everyday read, from 127.0.0.1 (with `headers`: through a front there).
HttpResult readLabName(const TestUser &lab, int port, const HttpHeaders &headers = {})
{
    return requestFrom("127.0.0.1", "GET", "/rest/v1/labs?select=lab_name", {}, lab.accessToken, port, 10s, headers);
}

// A gateway behind a TLS front at 127.0.0.1, with the shares per client a service starts with.
std::unique_ptr<Gateway> gatewayBehindAFront(const std::function<void(GatewayConfig &)> &adjust = {})
{
    return backend().startGateway([&](GatewayConfig &config) {
        const GatewayConfig defaults;
        config.poolSharePerAddress = defaults.poolSharePerAddress;
        config.connections.perAddress = defaults.connections.perAddress;
        config.connections.trustedProxies = TrustedProxies({*AddressBlock::parse("127.0.0.1")});
        if (adjust)
            adjust(config);
    });
}

HttpHeaders forwardedFor(const std::string &client)
{
    return {{"X-Forwarded-For", client}};
}

TEST(FairShare, ACrowdGuessingOneAccountTakesNeitherThePoolNorTheOtherLabsTime)
{
    const TestUser target = backend().createUser("Guessed Lab");
    const TestUser other = backend().createUser("Other Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();
    const std::string wrong = json {{"email", target.email}, {"password", "not-the-password"}}.dump();
    const std::string right = json {{"email", other.email}, {"password", other.password}}.dump();

    OtherLab reads([&] { return readLabName(other, port); });
    OtherLab signIns(
        [&] { return requestFrom("127.0.0.1", "POST", "/auth/v1/token?grant_type=password", right, {}, port); });

    // 300 wrong passwords at once, ten from each of 30 addresses.
    const auto crowdStart = Clock::now();
    std::vector<std::future<HttpResult>> guesses;
    for (int i = 0; i < 300; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 30);
        guesses.push_back(std::async(std::launch::async, [&, from] {
            return requestFrom(from, "POST", "/auth/v1/token?grant_type=password", wrong, {}, port, 60s);
        }));
    }
    std::map<int, int> statuses;
    for (auto &guess : guesses) {
        const HttpResult answer = guess.get();
        ++statuses[answer.status];
        EXPECT_TRUE(answer.status == 400 || answer.status == 429) << answer.status << " " << answer.body;
    }
    const auto crowd = Clock::now() - crowdStart;
    for (const auto &[status, count] : statuses)
        std::cout << "guesses answered " << status << ": " << count << "\n";
    reads.expectNotQueuedBehind("the other lab's reads beside 300 guesses", crowd);
    signIns.expectNotQueuedBehind("the other lab's sign-ins beside 300 guesses", crowd);

    // Every guess was counted, and the owner still signs in.
    const json guard = backend().adminQuery("select failures from auth.sign_in_guards where key = $1",
        {std::optional<std::string>("account:" + target.email)});
    ASSERT_EQ(guard.size(), 1u) << guard.dump();
    EXPECT_EQ(guard[0]["failures"], std::to_string(statuses[400]));
    const std::string owner = json {{"email", target.email}, {"password", target.password}}.dump();
    EXPECT_EQ(requestFrom("127.0.2.1", "POST", "/auth/v1/token?grant_type=password", owner, {}, port).status, 200);
}

// Gives `user`'s lab a doctor with `patients` patients: an embed of doctors in patients in
// doctors... grows as patients to the power of the depth.
TestUser withPatients(const TestUser &user, int patients)
{
    backend().adminQuery("insert into public.doctors (owner_id, name) values ($1::uuid, 'Dr Heavy')",
        {std::optional<std::string>(user.id)});
    backend().adminQuery("insert into public.patients (owner_id, patient_number, full_name, age, gender, doctor_id) "
                         "select $1::uuid, n, 'Patient ' || n, 30, 'Female', "
                         "(select id from public.doctors where owner_id = $1::uuid) from generate_series(1, $2::int) n",
        {std::optional<std::string>(user.id), std::optional<std::string>(std::to_string(patients))});
    return user;
}

TestUser labWithPatients(int patients)
{
    return withPatients(backend().createUser("Heavy Lab"), patients);
}

const std::string kHeavyEmbed
    = "/rest/v1/doctors?select=id,patients(id,doctors(id,patients(id,doctors(id,patients(id)))))";

struct HeavyCrowd
{
    Clock::time_point start;
    Clock::time_point lastDone;
};

// Eight heavy reads sent at once from `from` (with `headers`), taking turns with `tokens`, each
// answered (and not refused); the other lab's `reads` are measured while they run.
HeavyCrowd sendHeavyReads(const std::string &from, const std::vector<std::string> &tokens, int port, OtherLab &reads,
    const HttpHeaders &headers = {})
{
    HeavyCrowd crowd {Clock::now(), {}};
    std::vector<std::future<Clock::time_point>> heavyReads;
    for (std::size_t i = 0; i < 8; ++i)
        heavyReads.push_back(std::async(std::launch::async, [&, i] {
            const HttpResult answer
                = requestFrom(from, "GET", kHeavyEmbed, {}, tokens[i % tokens.size()], port, 120s, headers);
            EXPECT_NE(answer.status, 503) << answer.body.substr(0, 200);
            EXPECT_NE(answer.status, 0) << "a heavy read got no answer";
            return Clock::now();
        }));
    std::this_thread::sleep_for(1500ms);
    reads.stop();
    const auto measured = Clock::now();
    for (auto &read : heavyReads)
        crowd.lastDone = std::max(crowd.lastDone, read.get());
    // The heavy reads were still going while the other lab was measured.
    EXPECT_GT(crowd.lastDone, measured);
    return crowd;
}

TEST(FairShare, OneLabsHeavyReadsLeaveThePoolToTheOthers)
{
    const TestUser heavy = labWithPatients(100);
    const TestUser other = backend().createUser("Light Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();

    OtherLab reads([&] { return readLabName(other, port); });
    const HeavyCrowd crowd = sendHeavyReads("127.0.0.3", {heavy.accessToken}, port, reads);
    reads.expectNotQueuedBehind("another lab's reads beside eight heavy embeds", crowd.lastDone - crowd.start);
}

TEST(FairShare, AnAddressIsOneClientWhateverAccountsItSignsInWith)
{
    // Each heavy read holds its connection until it ends or the statement limit cuts it off.
    const std::string application = "quorvel-one-address";
    std::size_t poolShare = 0;
    const auto gateway = backend().startGateway([&](GatewayConfig &config) {
        config.poolSharePerAddress = GatewayConfig {}.poolSharePerAddress;
        config.statementLimit = 2s;
        config.dbConnInfo += " application_name=" + application;
        poolShare = (config.poolSize - 1) / 2;
    });
    const int port = gateway->port();
    const std::string from = "127.0.5.1";
    // Four labs signed up from one address, each with its own heavy rows.
    std::vector<TestUser> labs;
    for (int i = 0; i < 4; ++i) {
        const json signUp {{"email", freshEmail("one-address")}, {"password", "Pw-one-address-1"},
            {"data", {{"lab_name", "Lab " + std::to_string(i)}}}};
        const HttpResult answer = requestFrom(from, "POST", "/auth/v1/signup", signUp.dump(), {}, port);
        ASSERT_EQ(answer.status, 200) << answer.body;
        TestUser lab;
        lab.id = answer.json()["user"]["id"];
        lab.accessToken = answer.json()["access_token"];
        labs.push_back(withPatients(lab, 100));
    }
    const TestUser other = backend().createUser("Light Lab");

    // How many heavy reads the database runs at once: each holds a connection of the pool.
    std::atomic<bool> crowdDone {false};
    std::size_t mostAtOnce = 0;
    std::thread watch([&] {
        while (!crowdDone) {
            const json running
                = backend().adminQuery("select count(*) as n from pg_stat_activity "
                                       "where application_name = $1 and state = 'active' and query like '%patients%'",
                    {std::optional<std::string>(application)});
            mostAtOnce = std::max<std::size_t>(mostAtOnce, std::stoul(running[0]["n"].get<std::string>()));
            std::this_thread::sleep_for(10ms);
        }
    });
    OtherLab reads([&] { return readLabName(other, port); });
    // Two heavy reads per account: each account keeps within its own share, and together they
    // would take every connection of the pool.
    std::vector<std::string> tokens;
    for (const TestUser &lab : labs)
        tokens.push_back(lab.accessToken);
    const HeavyCrowd crowd = sendHeavyReads(from, tokens, port, reads);
    crowdDone = true;
    watch.join();
    // The address held no more than one client's share of the pool, whatever its accounts.
    EXPECT_GT(mostAtOnce, 0u);
    EXPECT_LE(mostAtOnce, poolShare);
    reads.expectNotQueuedBehind(
        "another lab's reads beside one address's heavy embeds as four accounts", crowd.lastDone - crowd.start);
}

// Behind a TLS front, every lab it forwards is a client of its own: one lab's heavy reads hold its
// share of the pool, not the share of every lab behind the front.
TEST(FairShare, BehindATrustedFrontEachForwardedClientHasItsOwnShareOfThePool)
{
    const TestUser heavy = labWithPatients(100);
    const TestUser other = backend().createUser("Light Lab");
    const auto gateway = gatewayBehindAFront();
    const int port = gateway->port();

    OtherLab reads([&] { return readLabName(other, port, forwardedFor("198.51.100.20")); });
    const HeavyCrowd crowd
        = sendHeavyReads("127.0.0.1", {heavy.accessToken}, port, reads, forwardedFor("192.0.2.1, 198.51.100.21"));
    reads.expectNotQueuedBehind(
        "another lab's reads through the front beside one lab's eight heavy embeds", crowd.lastDone - crowd.start);
}

// A change that answers nothing (no return=representation) holds no large answer's reserve while it
// waits for its turn at the pool: a lab's burst of small writes behind its own heavy reads is
// served, not refused for answers it will never get.
TEST(FairShare, ChangesThatAnswerNothingWaitForTheirTurnWithoutALargeAnswersReserve)
{
    constexpr int kChanges = 24;
    const TestUser heavy = labWithPatients(100);
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        // Four answers of the largest size fill this share.
        config.connections.heldShare = 64u << 20;
    });
    const int port = gateway->port();
    std::vector<std::future<int>> heavyReads;
    for (int i = 0; i < 3; ++i)
        heavyReads.push_back(std::async(std::launch::async,
            [&] { return requestFrom("127.0.11.1", "GET", kHeavyEmbed, {}, heavy.accessToken, port, 120s).status; }));
    std::this_thread::sleep_for(300ms); // the reads take the lab's share of the pool
    std::vector<std::future<HttpResult>> changes;
    for (int i = 0; i < kChanges; ++i)
        changes.push_back(std::async(std::launch::async, [&, i] {
            const json doctor {{"name", "Dr. Burst " + std::to_string(i)}};
            return requestFrom("127.0.11.2", "POST", "/rest/v1/doctors", doctor.dump(), heavy.accessToken, port, 120s);
        }));
    int created = 0;
    for (auto &change : changes) {
        const HttpResult answer = change.get();
        EXPECT_EQ(answer.status, 201) << answer.body.substr(0, 200);
        created += answer.status == 201;
    }
    for (auto &read : heavyReads) {
        const int status = read.get(); // answered (413 when its answer would pass the bound), never 503
        EXPECT_NE(status, 503);
        EXPECT_NE(status, 0);
    }
    EXPECT_EQ(created, kChanges);
}

TEST(FairShare, AStatementPastItsLimitIsAnsweredInTheErrorShape)
{
    const TestUser heavy = labWithPatients(100);
    const auto gateway = backend().startGateway([](GatewayConfig &config) { config.statementLimit = 100ms; });
    const HttpResult answer = requestFrom("127.0.0.1", "GET", kHeavyEmbed, {}, heavy.accessToken, gateway->port(), 30s);
    ASSERT_NE(answer.status, 0);
    EXPECT_GE(answer.status, 500) << answer.body.substr(0, 200);
    const json error = answer.json();
    EXPECT_EQ(error["code"], "57014") << answer.body;
    for (const char *key : {"code", "details", "hint", "message"})
        EXPECT_TRUE(error.contains(key)) << key;
    // The connection it ran on is fine for the next request.
    EXPECT_EQ(readLabName(heavy, gateway->port()).status, 200);
}

// A function that declares its own statement limit runs under it through RPC, longer or shorter
// than the service's, up to the service's most for functions; one that declares none, or no limit
// at all, runs under the service's.
TEST(FairShare, AFunctionsOwnStatementLimitIsTheOneItsCallRunsUnder)
{
    const TestUser lab = backend().createUser("Own Limit Lab");
    struct Case
    {
        const char *name;
        const char *setting; // the function's own, or none
        const char *sleep; // seconds
        int expected;
    };
    const Case cases[] = {
        {"sleep_under_its_own_longer_limit", "set statement_timeout = '30s'", "0.6", 200},
        {"sleep_under_its_own_limit_with_blanks", "set statement_timeout = ' 1 s '", "0.6", 200},
        {"sleep_under_the_services_limit", "", "0.6", 500},
        {"sleep_under_its_own_shorter_limit", "set statement_timeout = '50ms'", "0.6", 500},
        {"sleep_under_its_own_lack_of_limit", "set statement_timeout = 0", "0.6", 500},
        {"sleep_past_the_most_a_function_has", "set statement_timeout = '30s'", "2.5", 500},
    };
    for (const Case &c : cases) {
        backend().adminQuery(std::string("create or replace function public.") + c.name
            + "() returns integer language sql stable " + c.setting + " as 'select 1 from pg_sleep(" + c.sleep + ")'");
        backend().adminQuery(std::string("grant execute on function public.") + c.name + "() to authenticated");
    }
    // The functions are in the schema the gateway reads as it starts.
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.statementLimit = 300ms;
        config.functionStatementLimitMax = 1500ms;
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer = requestFrom(
            "127.0.0.1", "POST", std::string("/rest/v1/rpc/") + c.name, "{}", lab.accessToken, gateway->port(), 30s);
        EXPECT_EQ(answer.status, c.expected) << answer.body.substr(0, 200);
        if (c.expected == 500) {
            EXPECT_EQ(answer.json().value("code", ""), "57014") << answer.body;
        }
        // The limit was the request's own (the next case runs under the service's); the connection
        // serves the next request.
        EXPECT_EQ(readLabName(lab, gateway->port()).status, 200);
    }
    for (const Case &c : cases)
        backend().adminQuery(std::string("drop function public.") + c.name + "()");
}

// What PostgreSQL itself makes of a duration setting, in milliseconds: lock_timeout is read as
// statement_timeout is (milliseconds, 0 up to the largest int) and cuts nothing here.
std::optional<std::chrono::milliseconds> postgresReads(PgConnection &connection, const std::string &text)
{
    connection.exec("begin");
    std::optional<std::chrono::milliseconds> read;
    try {
        connection.exec("select set_config('lock_timeout', $1, true)", {PgParam(text)});
        read = std::chrono::milliseconds(
            connection.exec("select setting::bigint from pg_settings where name = 'lock_timeout'").integer(0, 0));
    } catch (const PgError &) { }
    connection.exec("rollback");
    return read;
}

TEST(FunctionLimits, ADurationSettingIsReadAsPostgreSqlReadsIt)
{
    using std::chrono::milliseconds;
    const std::pair<const char *, std::optional<milliseconds>> cases[] = {{"20s", milliseconds(20000)},
        {"1500", milliseconds(1500)}, {"1.5min", milliseconds(90000)}, {"250ms", milliseconds(250)},
        {"2 s", milliseconds(2000)}, {"0", milliseconds(0)}, {"1h", milliseconds(3600000)}, {"", std::nullopt},
        {"soon", std::nullopt}, {"10 parsecs", std::nullopt}, {"-5s", std::nullopt},
        // Blanks around the number and the unit, as a function's definition may keep them.
        {"3 s ", milliseconds(3000)}, {" 3s", milliseconds(3000)}, {"\t3\ts\n", milliseconds(3000)},
        {"5 ", milliseconds(5)}, {"3 s x", std::nullopt}, {"3 s s", std::nullopt}, {"3 S", std::nullopt},
        {"3 mins", std::nullopt}, {"3 m", std::nullopt},
        // Integers as strtol reads them, other numbers as strtod does.
        {"+5s", milliseconds(5000)}, {"0x10", milliseconds(16)}, {"010", milliseconds(8)}, {"1e3", milliseconds(1000)},
        {".5s", milliseconds(500)}, {"5.", milliseconds(5)}, {"1e", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {"1e400", std::nullopt},
        // Fractions rounded to the next smaller unit, then to the millisecond, halves to even.
        {"1.5", milliseconds(2)}, {"2.5", milliseconds(2)}, {"2.5ms", milliseconds(2)}, {"1500us", milliseconds(2)},
        {"0.4ms", milliseconds(0)}, {"1.0005s", milliseconds(1000)}, {"0.0004min", milliseconds(0)},
        {"1.00001h", milliseconds(3600000)}, {"1d", milliseconds(86400000)},
        // What fits an int.
        {"2147483647", milliseconds(2147483647)}, {"2147483648", std::nullopt}, {"25d", std::nullopt}};
    PgConnection connection(backend().adminConnInfo());
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        EXPECT_EQ(postgresReads(connection, text), expected) << "the table says what PostgreSQL does not";
        EXPECT_EQ(durationSetting(text), expected);
    }
}

// A connection whose head declares a body of `length` bytes to `path`; its body is not sent.
int openUpload(const std::string &from, int port, const std::string &path, std::size_t length,
    const std::optional<std::string> &bearer, const std::string &extraHeaders = {})
{
    const int fd = connectFrom(from, port);
    if (fd < 0)
        return fd;
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend().publishableKey()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n" + extraHeaders;
    if (bearer)
        head += "Authorization: Bearer " + *bearer + "\r\n";
    head += "\r\n";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    return fd;
}

// Behind a TLS front, the connections and the memory one client may hold are counted for each
// client it forwards: the front's own connections are not capped as one client's, one client past
// its 64 requests at once or its share of what is held is refused, and another client through the
// same front is served meanwhile.
TEST(FairShare, BehindATrustedFrontConnectionsAndHeldBytesAreCountedPerClient)
{
    const TestUser lab = backend().createUser("Fronted Lab");
    const TestUser otherLab = backend().createUser("Other Fronted Lab");
    constexpr std::size_t kShare = 64u << 20;
    const auto gateway = gatewayBehindAFront([&](GatewayConfig &config) { config.connections.heldShare = kShare; });
    const int port = gateway->port();
    const std::size_t cap = GatewayConfig {}.connections.perAddress;
    std::vector<int> open;
    const SocketsClosed closed(open);
    // A head declaring `length` bytes of a JSON body, through the front for `client`, asking to be
    // told to go on: 100 when its body may come.
    const auto startBody = [&](const std::string &client, std::size_t length, const TestUser &as) {
        const int fd = openUpload("127.0.0.1", port, "/rest/v1/doctors", length, as.accessToken,
            "X-Forwarded-For: " + client + "\r\nExpect: 100-continue\r\n");
        open.push_back(fd);
        return fd < 0 ? -1 : firstLineStatus(fd, 30s);
    };

    // One client's requests at once, each waiting for its body.
    for (std::size_t i = 0; i < cap; ++i)
        ASSERT_EQ(startBody("198.51.100.30", 100, lab), 100) << i;
    EXPECT_EQ(startBody("198.51.100.30", 100, lab), 429) << "past the client's connections";
    EXPECT_EQ(startBody("198.51.100.31", 100, lab), 100) << "another client through the front";
    const HttpResult read = readLabName(lab, port, forwardedFor("198.51.100.31"));
    EXPECT_EQ(read.status, 200) << read.body;

    // A body that holds 0.6 of a client's share: a second one of the same client does not fit, one
    // of another client (another lab: an account has its share too) does.
    const std::size_t length = kShare * 6 / 10 / (1 + kJsonBytesPerTextByte);
    const int first = [&] {
        const int status = startBody("198.51.100.40", length, lab);
        return status == 100 ? open.back() : -1;
    }();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sendAll(first, std::string(length - 1, ' ')));
    // The server counts the body as it reads it: the same client is refused once it has.
    int again = 0;
    for (const auto until = Clock::now() + 30s; again != 503 && Clock::now() < until;) {
        again = startBody("198.51.100.40", length, lab);
        if (again != 503) {
            ::close(open.back());
            open.pop_back();
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(again, 503) << "past the client's share";
    EXPECT_EQ(startBody("198.51.100.41", length, otherLab), 100) << "another client through the front";
}

TEST(FairShare, TricklingUploadsAndAFloodOfConnectionsLeaveOtherAddressesServed)
{
    const TestUser rude = backend().createUser("Rude Lab");
    const TestUser other = backend().createUser("Patient Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    const int port = gateway->port();

    // 600 uploads from 10 addresses, 60 each (within the cap), each a declared 25 MB that trickles.
    std::vector<int> uploads;
    for (int i = 0; i < 600; ++i) {
        const int fd = openUpload("127.0.3." + std::to_string(1 + i % 10), port, "/functions/v1/send-whatsapp-report",
            25u << 20, rude.accessToken);
        ASSERT_GE(fd, 0);
        uploads.push_back(fd);
    }
    std::atomic<bool> stop {false};
    std::thread trickle([&] {
        while (!stop) {
            for (int fd : uploads)
                (void)::send(fd, "          ", 10, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(100ms);
        }
    });
    // A flood of new connections from one address, far past its cap: about 2,500 a second, as
    // fast as one client was seen to open them.
    std::atomic<int> flooded {0};
    std::thread flood([&] {
        std::vector<int> held;
        while (!stop) {
            std::this_thread::sleep_for(400us);
            const int fd = connectFrom("127.0.4.1", port);
            if (fd >= 0) {
                ++flooded;
                if (held.size() < 200)
                    held.push_back(fd);
                else
                    ::close(fd);
            }
        }
        for (int fd : held)
            ::close(fd);
    });

    // The other address's reads wait as long as a slow machine needs: what they show is that they
    // are answered while the crowd goes on, not how fast.
    OtherLab reads([&] {
        return requestFrom("127.0.0.1", "GET", "/rest/v1/labs?select=lab_name", {}, other.accessToken, port, 120s);
    });
    reads.expectAnsweredWhileTheCrowdLasts("another address's reads beside 600 trickling uploads and a flood", 5, 240s);
    stop = true;
    trickle.join();
    flood.join();
    std::cout << "connections opened by the flood: " << flooded << "\n";
    for (int fd : uploads)
        ::close(fd);
}

TEST(BodyLimits, AnAnonymousBodyOverItsLimitIsRefusedBeforeItIsRead)
{
    const auto gateway = backend().startGateway([](GatewayConfig &) {});
    struct Case
    {
        const char *name;
        std::string path;
        std::string headers;
        std::string errorKey;
        int status = 413;
    };
    const std::vector<Case> cases {
        {"sign-up", "/auth/v1/signup", {}, "error_code"},
        {"sign-in", "/auth/v1/token?grant_type=password", {}, "error_code"},
        {"token refresh", "/auth/v1/token?grant_type=refresh_token", {}, "error_code"},
        {"a verification procedure", "/rest/v1/rpc/verify_offline_report", {}, "code"},
        {"a function with the publishable key", "/functions/v1/offline-sync", {}, "error"},
        // The function's own answer to a token it does not know, so that the PC enrols again.
        {"a sync push with an unknown device token", "/functions/v1/offline-sync",
            "x-device-token: " + std::string(64, 'a') + "\r\n", "code", 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = openUpload("127.0.0.1", gateway->port(), c.path, 25u << 20, std::nullopt, c.headers);
        ASSERT_GE(fd, 0);
        // Nothing of the body is sent: the answer comes from the head alone.
        std::string answer;
        char buffer[4096];
        const auto until = Clock::now() + 5s;
        while (answer.find("\r\n\r\n") == std::string::npos || answer.back() != '}') {
            pollfd pfd {fd, POLLIN, 0};
            if (Clock::now() > until || ::poll(&pfd, 1, 100) < 0)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << answer;
        const std::size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_TRUE(json::parse(answer.substr(body + 4)).contains(c.errorKey)) << answer;
    }
}

TEST(Startup, APortInUseIsAnErrorAtStart)
{
    const auto first = backend().startGateway([](GatewayConfig &) {});
    const int port = first->port();
    try {
        const auto second = backend().startGateway([port](GatewayConfig &config) { config.port = port; });
        ADD_FAILURE() << "a second service listened on the port of the first";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
    // The first goes on.
    EXPECT_EQ(requestFrom("127.0.0.1", "GET", "/auth/v1/health", {}, {}, port).status, 200);
}

} // namespace
} // namespace quorvel::backend::tests

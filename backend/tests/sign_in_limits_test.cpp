// Guessing passwords and making accounts in bulk, from one address and from many: the guesser is
// refused, the owner at another address is not, and the guard's rows do not pile up.

#include "test_support.h"

#include "gateway.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace quorvel::backend::tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

HttpResult signInFrom(const std::string &address, const std::string &email, const std::string &password, int port = 0,
    const HttpHeaders &headers = {})
{
    return requestFrom(address, "POST", "/auth/v1/token?grant_type=password",
        json {{"email", email}, {"password", password}}.dump(), std::nullopt, port, 10s, headers);
}

HttpResult signUpFrom(const std::string &address, int port, const HttpHeaders &headers = {})
{
    return requestFrom(address, "POST", "/auth/v1/signup",
        json {{"email", freshEmail("limited")}, {"password", "secret-123"}, {"data", {{"lab_name", "Lab"}}}}.dump(),
        std::nullopt, port, 10s, headers);
}

HttpHeaders forwardedFor(const std::string &client)
{
    return {{"X-Forwarded-For", client}};
}

// A gateway behind a TLS front at 127.0.0.1, with the limits a service starts with.
std::unique_ptr<Gateway> gatewayBehindAFront()
{
    return backend().startGateway([](GatewayConfig &config) {
        const GatewayConfig defaults;
        config.signUpsPerAddress = defaults.signUpsPerAddress;
        config.connections.perAddress = defaults.connections.perAddress;
        config.connections.trustedProxies = TrustedProxies({*AddressBlock::parse("127.0.0.1")});
    });
}

// The counts of addresses a test plays, from an earlier run in the same database.
void forgetAddresses(const std::vector<std::string> &addresses)
{
    for (const std::string &address : addresses)
        backend().adminQuery("delete from auth.sign_in_guards where key in ('address:' || $1, 'sign-up:' || $1) "
                             "or key like 'account-address:' || $1 || ' %'",
            {address});
}

TEST(SignInLimits, AThousandGuessesFromOneAddressDoNotKeepTheOwnerOut)
{
    forgetAddresses({"127.0.0.20", "127.0.0.21"});
    const TestUser owner = backend().createUser("Guessed Lab");
    const std::string guesser = "127.0.0.20";
    // Four clients at the guesser's address, 250 wrong guesses each, all at once (bounded in time).
    std::atomic<int> wrong {0};
    std::atomic<int> refused {0};
    std::atomic<int> other {0};
    std::vector<std::thread> clients;
    const auto budget = Clock::now() + 60s;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 250 && Clock::now() < budget; ++i) {
                const HttpResult answer
                    = signInFrom(guesser, owner.email, "guess-" + std::to_string(c) + "-" + std::to_string(i));
                (answer.status == 400 ? wrong : answer.status == 429 ? refused : other)++;
            }
        });
    for (std::thread &client : clients)
        client.join();
    EXPECT_EQ(wrong.load(), 10) << "wrong passwords checked before the address was refused";
    EXPECT_EQ(refused.load(), 990);
    EXPECT_EQ(other.load(), 0);

    // The owner, at another address, signs in at once.
    const auto started = Clock::now();
    const HttpResult owners = signInFrom("127.0.0.21", owner.email, owner.password);
    EXPECT_EQ(owners.status, 200) << owners.body;
    EXPECT_LT(Clock::now() - started, 1s);

    // The guesser is still refused, with the right password too, and told how long to wait.
    for (const std::string &password : {std::string("guess-again"), owner.password}) {
        const HttpResult answer = signInFrom(guesser, owner.email, password);
        EXPECT_EQ(answer.status, 429) << answer.body;
        EXPECT_EQ(answer.json().value("error_code", ""), "over_request_rate_limit");
        const std::string retryAfter = answer.header("retry-after");
        EXPECT_TRUE(!retryAfter.empty() && std::stoi(retryAfter) >= 1 && std::stoi(retryAfter) <= 900) << retryAfter;
    }
}

// Guesses from many addresses, each under its own limit, pass the account's ceiling: every attempt
// at the account is then slowed, never refused, so the owner still gets in.
TEST(SignInLimits, GuessesFromManyAddressesSlowTheAccountButNeverLockIt)
{
    forgetAddresses({"127.0.0.30", "127.0.0.31", "127.0.0.32", "127.0.0.33", "127.0.0.34", "127.0.0.35", "127.0.0.36",
        "127.0.0.37"});
    const TestUser owner = backend().createUser("Crowd-Guessed Lab");
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        config.signInFailuresPerAccount = 6;
        config.signInSlowdown = 1s;
    });
    for (int i = 0; i < 6; ++i) {
        const std::string address = "127.0.0." + std::to_string(30 + i);
        EXPECT_EQ(signInFrom(address, owner.email, "guess", gateway->port()).status, 400) << address;
    }
    struct Case
    {
        std::string who;
        std::string address;
        std::string password;
        int status;
    };
    const std::vector<Case> cases = {
        {"the owner", "127.0.0.36", owner.password, 200},
        {"another guess", "127.0.0.37", "guess", 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        const auto started = Clock::now();
        const HttpResult answer = signInFrom(c.address, owner.email, c.password, gateway->port());
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_GE(Clock::now() - started, 900ms) << "not slowed";
    }
}

// An e-mail no account can have (longer than sign-up allows) is refused as sign-up refuses it, and
// still counts as a failed attempt of the address.
TEST(SignInLimits, AnOverLongEmailIsRefusedAndCountsAgainstTheAddress)
{
    forgetAddresses({"127.0.0.40", "127.0.0.41"});
    const TestUser user = backend().createUser();
    const auto gateway = backend().startGateway([](GatewayConfig &config) { config.signInFailuresPerAddress = 3; });
    const std::string address = "127.0.0.40";
    const std::string longEmail = std::string(3000, 'a') + "@quorvel.test";
    for (int i = 0; i < 3; ++i) {
        const HttpResult answer = signInFrom(address, longEmail, "guess", gateway->port());
        EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
        EXPECT_EQ(answer.json().value("error_code", ""), "email_address_invalid") << answer.body.substr(0, 300);
    }
    EXPECT_EQ(signInFrom(address, longEmail, "guess", gateway->port()).status, 429);
    EXPECT_EQ(signInFrom(address, user.email, user.password, gateway->port()).status, 429);
    EXPECT_EQ(signInFrom("127.0.0.41", user.email, user.password, gateway->port()).status, 200);
}

// Sign-ups are limited per address, also when they come at once.
TEST(SignInLimits, SignUpsAreLimitedPerAddressAlsoWhenSentAtOnce)
{
    forgetAddresses({"127.0.0.50", "127.0.0.51"});
    const auto gateway = backend().startGateway([](GatewayConfig &config) { config.signUpsPerAddress = 3; });
    std::mutex mutex;
    std::vector<int> statuses;
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            const int status = signUpFrom("127.0.0.50", gateway->port()).status;
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        });
    for (std::thread &client : clients)
        client.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 5);
    const HttpResult refused = signUpFrom("127.0.0.50", gateway->port());
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json().value("error_code", ""), "over_request_rate_limit");
    EXPECT_FALSE(refused.header("retry-after").empty());
    EXPECT_EQ(signUpFrom("127.0.0.51", gateway->port()).status, 200) << "another address is not held up";
}

// A gateway configured with no limit of its own, as the service starts: a room setting up a
// course's labs makes thirty from one address, and the thirty-first is refused.
TEST(SignInLimits, ByDefaultAnAddressMakesThirtyLabsAndNoMore)
{
    forgetAddresses({"127.0.0.52"});
    const auto gateway = backend().startGateway(
        [](GatewayConfig &config) { config.signUpsPerAddress = GatewayConfig {}.signUpsPerAddress; });
    int accepted = 0;
    HttpResult answer;
    for (int i = 0; i < 40; ++i) {
        answer = signUpFrom("127.0.0.52", gateway->port());
        if (answer.status != 200)
            break;
        ++accepted;
    }
    EXPECT_EQ(accepted, 30);
    EXPECT_EQ(answer.status, 429) << answer.body;
}

// Behind a TLS front every lab it forwards signs up on its own count: forty labs at once, each at
// its own address, all get in; one address through the front is refused at its thirty-first, as it
// would be without the front, and so is one IPv6 /64; and a client that is no front gains nothing
// by naming addresses.
TEST(SignInLimits, BehindATrustedFrontEachForwardedClientMakesItsOwnThirtyLabs)
{
    std::vector<std::string> clients;
    for (int i = 1; i <= 40; ++i)
        clients.push_back("203.0.113." + std::to_string(i));
    clients.push_back("198.51.100.1");
    clients.push_back("127.0.0.53");
    clients.push_back("2001:db8:5:6::/64");
    forgetAddresses(clients);
    const auto gateway = gatewayBehindAFront();
    const int port = gateway->port();

    std::vector<std::future<HttpResult>> labs;
    for (int i = 0; i < 40; ++i)
        labs.push_back(std::async(std::launch::async, [&, i] {
            return signUpFrom("127.0.0.1", port, forwardedFor("192.0.2.7, " + clients[static_cast<std::size_t>(i)]));
        }));
    int accepted = 0;
    for (auto &lab : labs) {
        const HttpResult answer = lab.get();
        EXPECT_EQ(answer.status, 200) << answer.body;
        accepted += answer.status == 200;
    }
    EXPECT_EQ(accepted, 40);

    struct Client
    {
        const char *name;
        std::string from;
        std::function<std::string(int)> says; // its X-Forwarded-For at its i-th sign-up
    };
    const std::vector<Client> counted {
        {"one address through the front", "127.0.0.1", [](int) { return std::string("198.51.100.1"); }},
        {"a client that is no front, naming a new address each time", "127.0.0.53",
            [](int i) { return "198.18.0." + std::to_string(i + 1); }},
        {"IPv6 addresses of one /64 through the front", "127.0.0.1",
            [](int i) { return "2001:db8:5:6:" + std::to_string(i + 1) + "::7"; }},
    };
    for (const Client &client : counted) {
        SCOPED_TRACE(client.name);
        for (int i = 0; i < 30; ++i) {
            const HttpResult answer = signUpFrom(client.from, port, forwardedFor(client.says(i)));
            ASSERT_EQ(answer.status, 200) << i << ": " << answer.body;
        }
        const HttpResult refused = signUpFrom(client.from, port, forwardedFor(client.says(30)));
        EXPECT_EQ(refused.status, 429) << refused.body;
        EXPECT_EQ(refused.json().value("error_code", ""), "over_request_rate_limit");
    }
}

// Wrong passwords are counted for the client that sent them through the front: its guesses shut
// it out of the account, not the owner signing in through the same front.
TEST(SignInLimits, BehindATrustedFrontAGuessersFailuresAreItsOwn)
{
    const std::string guesser = "203.0.113.200";
    const std::string owners = "203.0.113.201";
    forgetAddresses({guesser, owners, "127.0.0.55"});
    const TestUser owner = backend().createUser("Fronted Lab");
    const auto gateway = gatewayBehindAFront();
    const int port = gateway->port();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(signInFrom("127.0.0.1", owner.email, "guess", port, forwardedFor(guesser)).status, 400) << i;
    EXPECT_EQ(signInFrom("127.0.0.1", owner.email, owner.password, port, forwardedFor(guesser)).status, 429);
    const HttpResult signedIn = signInFrom("127.0.0.1", owner.email, owner.password, port, forwardedFor(owners));
    EXPECT_EQ(signedIn.status, 200) << signedIn.body;
    // A client that is no front is one address whatever it names.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(
            signInFrom("127.0.0.55", owner.email, "guess", port, forwardedFor("198.18.1." + std::to_string(i))).status,
            400)
            << i;
    EXPECT_EQ(signInFrom("127.0.0.55", owner.email, owner.password, port, forwardedFor("198.18.2.1")).status, 429);
}

// Every sign-up counts against the address, also one that is refused: otherwise one address could
// ask about any number of e-mail addresses (is this one registered?) without ever being limited.
TEST(SignInLimits, RefusedSignUpsCountAgainstTheAddressToo)
{
    forgetAddresses({"127.0.0.52"});
    const TestUser existing = backend().createUser();
    const auto gateway = backend().startGateway([](GatewayConfig &config) { config.signUpsPerAddress = 3; });
    const auto signUp = [&](const std::string &email, const std::string &password) {
        return requestFrom("127.0.0.52", "POST", "/auth/v1/signup",
            json {{"email", email}, {"password", password}}.dump(), std::nullopt, gateway->port());
    };
    struct Attempt
    {
        const char *name;
        std::string email;
        std::string password;
        int status;
    };
    const Attempt attempts[] = {
        {"an address that has an account", existing.email, "secret-123", 422},
        {"the same again", existing.email, "secret-456", 422},
        {"a password too short", freshEmail("short"), "abc", 422},
        {"over the limit, even for a new address", freshEmail("new"), "secret-123", 429},
    };
    for (const Attempt &attempt : attempts)
        EXPECT_EQ(signUp(attempt.email, attempt.password).status, attempt.status) << attempt.name;
}

// Rows only failures add are deleted when their window has ended: ten thousand old ones (made in
// SQL) are gone after the next failure, and a current one stays.
TEST(SignInLimits, GuardRowsWhoseWindowHasEndedAreDeleted)
{
    backend().adminQuery("insert into auth.sign_in_guards (key, failures, window_started_at) "
                         "select 'address:old-' || g, 5, now() - interval '2 days' from generate_series(1, 10000) g");
    backend().adminQuery("insert into auth.sign_in_guards (key, failures) values ('address:current-guard', 2)");
    EXPECT_EQ(signInFrom("127.0.0.60", freshEmail("nobody"), "guess").status, 400);
    EXPECT_EQ(
        backend().adminQuery("select count(*) as n from auth.sign_in_guards where key like 'address:old-%'")[0]["n"],
        "0");
    EXPECT_EQ(backend().adminQuery(
                  "select failures from auth.sign_in_guards where key = 'address:current-guard'")[0]["failures"],
        "2");
    backend().adminQuery("delete from auth.sign_in_guards where key = 'address:current-guard'");
}

} // namespace
} // namespace quorvel::backend::tests

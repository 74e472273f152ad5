// Start-up configuration: flags over environment over defaults, secrets from files made on first
// start and never from the program, operator accounts and the app's .env.

#include "service_options.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvel::backend {
namespace {

// Fixture: each test gets its own fresh temporary data directory, and the backend's environment
// variables are cleared first so that values from the shell or an earlier test cannot change what
// is parsed.
class ServiceOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-options-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the string's buffer must be writable;
        // afterwards it holds the created directory's name, and null means no directory was made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        for (const char *name : {"QUORVEL_BACKEND_PORT", "QUORVEL_BACKEND_DB", "QUORVEL_BACKEND_MESSAGE_PROVIDER",
                 "QUORVEL_BACKEND_LOCAL_POSTGRES", "QUORVEL_BACKEND_OPERATORS_FILE", "QUORVEL_BACKEND_TRUSTED_PROXIES"})
            ::unsetenv(name);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_dir);
        ::unsetenv("QUORVEL_BACKEND_PORT");
        ::unsetenv("QUORVEL_BACKEND_MESSAGE_PROVIDER");
        ::unsetenv("QUORVEL_BACKEND_TRUSTED_PROXIES");
    }

    // Runs the real parser the way main would: the program name goes in as argv[0], and --data-dir
    // is appended last so that secrets and the operators file always land in the test's own
    // directory.
    ServiceOptions parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quorvel-backend");
        args.push_back("--data-dir=" + m_dir.string());
        std::vector<char *> argv;
        // The pointers point into args' strings, which stay alive and are not resized until parse
        // returns.
        for (std::string &a : args)
            argv.push_back(a.data());
        auto options = ServiceOptions::parse(static_cast<int>(argv.size()), argv.data());
        // An empty result, which is not a parse error, becomes runtime_error so that tests
        // expecting invalid_argument cannot mistake it for a refusal.
        if (!options)
            throw std::runtime_error("help");
        return *options;
    }

    // Reads a whole file into a string; a file that cannot be opened yields an empty string.
    static std::string read(const std::filesystem::path &path)
    {
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::filesystem::path m_dir;
};

// The first parse creates jwt-secret and publishable-key in the data directory, and the second
// parse must read the same values back rather than make new ones.
TEST_F(ServiceOptionsTest, SecretsAreMadeOnceKeptPrivateAndReused)
{
    const ServiceOptions first = parse({"--db", "host=x"});
    EXPECT_GE(first.gateway.jwtSecret.size(), 32u);
    EXPECT_EQ(first.gateway.publishableKey.rfind("sb_publishable_", 0), 0u);
    struct stat info
    {
    };
    ASSERT_EQ(::stat((m_dir / "jwt-secret").c_str(), &info), 0);
    // Only the permission bits are compared: 0600 is owner read and write, with nothing for group
    // or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const ServiceOptions second = parse({"--db", "host=x"});
    EXPECT_EQ(second.gateway.jwtSecret, first.gateway.jwtSecret);
    EXPECT_EQ(second.gateway.publishableKey, first.gateway.publishableKey);
    // Another installation gets other secrets.
    std::filesystem::remove(m_dir / "jwt-secret");
    std::filesystem::remove(m_dir / "publishable-key");
    // With both files gone the next parse generates fresh secrets, which must differ from the
    // first ones.
    EXPECT_NE(parse({"--db", "host=x"}).gateway.jwtSecret, first.gateway.jwtSecret);
}

TEST_F(ServiceOptionsTest, FlagsWinOverTheEnvironmentAndDefaultsAreLoopback)
{
    ::setenv("QUORVEL_BACKEND_PORT", "6000", 1);
    ::setenv("QUORVEL_BACKEND_MESSAGE_PROVIDER", "recording", 1);
    const ServiceOptions fromEnv = parse({"--db", "host=x"});
    EXPECT_EQ(fromEnv.gateway.port, 6000);
    // No --listen flag or variable is given here, so this is the default listen host.
    EXPECT_EQ(fromEnv.gateway.listenHost, "127.0.0.1");
    EXPECT_EQ(fromEnv.gateway.provider.kind, MessageProviderConfig::Kind::Recording);
    // The environment still says 6000, and the flag must override it.
    EXPECT_EQ(parse({"--db", "host=x", "--port", "7000"}).gateway.port, 7000);
    EXPECT_EQ(parse({"--db", "host=x", "--threads", "300"}).gateway.threads, 300u);
    EXPECT_EQ(
        parse({"--db", "host=x", "--message-provider=none"}).gateway.provider.kind, MessageProviderConfig::Kind::None);
}

TEST_F(ServiceOptionsTest, RefusesWhatCannotWork)
{
    // Each argument list must be refused with invalid_argument: no --db at all, a port above
    // 65535, an unknown provider, the http provider with nothing else given, an unknown flag, and
    // --db with no value.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>> {{},
             {"--db", "host=x", "--port", "70000"}, {"--db", "host=x", "--message-provider", "pigeon"},
             {"--db", "host=x", "--message-provider", "http"}, {"--db", "host=x", "--no-such-flag"}, {"--db"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_THROW(parse(args), std::invalid_argument);
    }
    // A jwt-secret file that already exists but is only nine characters long is refused rather
    // than silently regenerated.
    std::ofstream(m_dir / "jwt-secret") << "too-short\n";
    EXPECT_THROW(parse({"--db", "host=x"}), std::invalid_argument);
}

// The fronts whose X-Forwarded-For is believed: the flag, repeated, or the environment's list; none
// by default, so that no client is believed about its address unless an operator says so.
TEST_F(ServiceOptionsTest, TrustedProxiesComeFromTheFlagOrTheEnvironment)
{
    // Turns the parsed blocks back into their canonical text so that whole lists can be compared.
    const auto blocksOf = [](const ServiceOptions &options) {
        std::vector<std::string> texts;
        for (const AddressBlock &block : options.gateway.connections.trustedProxies.blocks())
            texts.push_back(block.text());
        return texts;
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(blocksOf(parse({"--db", "host=x"})), Texts {});
    // A bare address is widened to a single-host block (/32 here, /128 for IPv6), and the flags'
    // order is kept.
    EXPECT_EQ(blocksOf(parse({"--db", "host=x", "--trusted-proxy", "127.0.0.1", "--trusted-proxy=10.0.0.0/8",
                  "--trusted-proxy", "2001:db8::/48"})),
        (Texts {"127.0.0.1/32", "10.0.0.0/8", "2001:db8::/48"}));
    ::setenv("QUORVEL_BACKEND_TRUSTED_PROXIES", "127.0.0.1, 10.1.0.0/16,,::1", 1);
    EXPECT_EQ(blocksOf(parse({"--db", "host=x"})), (Texts {"127.0.0.1/32", "10.1.0.0/16", "::1/128"}));
    // The flag replaces the environment's whole list instead of adding to it.
    EXPECT_EQ(blocksOf(parse({"--db", "host=x", "--trusted-proxy", "192.0.2.1"})), (Texts {"192.0.2.1/32"}))
        << "the flag wins over the environment";
    ::unsetenv("QUORVEL_BACKEND_TRUSTED_PROXIES");
    // Refused values: a host name, a prefix longer than 32 bits, an address with a port, and the
    // two blocks that cover every address.
    for (const char *bad : {"localhost", "10.0.0.0/33", "127.0.0.1:8080", "0.0.0.0/0", "::/0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse({"--db", "host=x", "--trusted-proxy", bad}), std::invalid_argument);
    }
    // --trusted-proxy as the last argument, with no value, is refused too.
    EXPECT_THROW(parse({"--db", "host=x", "--trusted-proxy"}), std::invalid_argument);
    EXPECT_NE(ServiceOptions::usage().find("--trusted-proxy ADDRESS[/BITS]"), std::string::npos);
    EXPECT_NE(ServiceOptions::usage().find("QUORVEL_BACKEND_TRUSTED_PROXIES"), std::string::npos);
}

// Fronts that together would be every address are refused at start, saying so, whether one block
// holds them all or several; blocks however wide that leave addresses out are the operator's call.
TEST_F(ServiceOptionsTest, TrustedProxiesThatTogetherAreEveryAddressAreRefused)
{
    // One scenario: the flag values, an optional environment list, and the exact refusal text
    // expected, if any.
    struct Case
    {
        const char *name;
        std::vector<std::string> flags; // values of --trusted-proxy
        const char *env; // QUORVEL_BACKEND_TRUSTED_PROXIES
        const char *refusal; // nullptr: accepted
    };
    const std::vector<Case> cases {
        {"every IPv4 address", {"0.0.0.0/0"}, nullptr, "0.0.0.0/0 trusts every IPv4 address"},
        {"every IPv6 address", {"::/0"}, nullptr, "::/0 trusts every IPv6 address"},
        {"the IPv4-mapped block of every IPv4 address", {"::ffff:0:0/96"}, nullptr,
            "::ffff:0:0/96 trusts every IPv4 address"},
        {"two halves", {"0.0.0.0/1,128.0.0.0/1"}, nullptr, "0.0.0.0/1, 128.0.0.0/1 together trust every IPv4 address"},
        {"two halves in two flags", {"0.0.0.0/1", "128.0.0.0/1"}, nullptr,
            "0.0.0.0/1, 128.0.0.0/1 together trust every IPv4 address"},
        {"two halves in the environment", {}, "128.0.0.0/1, 0.0.0.0/1",
            "128.0.0.0/1, 0.0.0.0/1 together trust every IPv4 address"},
        {"a half and two quarters beside a front", {"127.0.0.1", "128.0.0.0/1,0.0.0.0/2", "64.0.0.0/2", "::1"}, nullptr,
            "127.0.0.1, 128.0.0.0/1, 0.0.0.0/2, 64.0.0.0/2 together trust every IPv4 address"},
        {"an IPv4-mapped half and an IPv4 half", {"::ffff:0.0.0.0/97,128.0.0.0/1"}, nullptr,
            "::ffff:0.0.0.0/97, 128.0.0.0/1 together trust every IPv4 address"},
        {"two IPv6 halves", {"::/1", "8000::/1"}, nullptr, "::/1, 8000::/1 together trust every IPv6 address"},
        {"a front", {"127.0.0.1"}, nullptr, nullptr},
        {"a half", {"0.0.0.0/1"}, nullptr, nullptr},
        {"a half and a quarter", {"0.0.0.0/1,128.0.0.0/2"}, nullptr, nullptr},
        {"a half in the flag, the other in the environment the flag overrides", {"0.0.0.0/1"}, "128.0.0.0/1", nullptr},
        {"an IPv4 half and an IPv6 half", {"0.0.0.0/1", "8000::/1"}, nullptr, nullptr},
        {"an IPv6 half and a quarter", {"::/1,8000::/2"}, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The variable is set or cleared on every pass so that one case's list cannot carry into
        // the next.
        if (c.env)
            ::setenv("QUORVEL_BACKEND_TRUSTED_PROXIES", c.env, 1);
        else
            ::unsetenv("QUORVEL_BACKEND_TRUSTED_PROXIES");
        std::vector<std::string> args {"--db", "host=x"};
        // Each value becomes its own --trusted-proxy pair; values holding commas check that one
        // flag also takes a list.
        for (const std::string &value : c.flags)
            args.insert(args.end(), {"--trusted-proxy", value});
        try {
            const ServiceOptions options = parse(args);
            EXPECT_TRUE(c.refusal == nullptr) << "accepted, not refused as: " << c.refusal;
            // An accepted case must still leave at least one block trusted.
            EXPECT_FALSE(options.gateway.connections.trustedProxies.empty());
        } catch (const std::invalid_argument &error) {
            // ASSERT ends the test at once if a case that should be accepted was refused, and
            // prints the parser's message.
            ASSERT_NE(c.refusal, nullptr) << error.what();
            EXPECT_EQ(error.what(), "--trusted-proxy: " + std::string(c.refusal) + "; name the fronts' own addresses");
        }
    }
}

TEST_F(ServiceOptionsTest, OperatorsComeFromTheirFile)
{
    // The file has a comment line, a CRLF ending and a blank line. The email must come out
    // lowercased and the password must keep its inner spaces, with only the spaces before it
    // dropped.
    std::ofstream(m_dir / "operators")
        << "# operators\nOps@Quorvel.test  long pass phrase\r\n\nsecond@quorvel.test hunter22x\n";
    const auto operators = parse({"--db", "host=x"}).operators;
    ASSERT_EQ(operators.size(), 2u);
    EXPECT_EQ(operators[0].email, "ops@quorvel.test");
    EXPECT_EQ(operators[0].password, "long pass phrase");
    // Replaces the file with one whose only password is five characters long, which must be
    // refused, while the nine-character one above was accepted.
    std::ofstream(m_dir / "operators") << "ops@quorvel.test short\n";
    EXPECT_THROW(parse({"--db", "host=x"}), std::invalid_argument);
}

TEST_F(ServiceOptionsTest, WriteEnvSetsTheTwoKeysAndKeepsTheRest)
{
    const std::filesystem::path env = m_dir / ".env";
    std::ofstream(env) << "SUPABASE_URL=https://old.example\nREPORT_VERIFICATION_BASE_URL=https://verify.example\n";
    // SUPABASE_URL is replaced in place, the key line is added right after it, and every other
    // line is kept in order.
    writeEnvFile(env, "http://127.0.0.1:54321", "sb_publishable_abc");
    EXPECT_EQ(read(env),
        "SUPABASE_URL=http://127.0.0.1:54321\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_abc\n"
        "REPORT_VERIFICATION_BASE_URL=https://verify.example\n");
}

// Each start of the local backend writes its address again; a file that already holds it is not
// touched, so the build that embeds it has nothing to redo.
TEST_F(ServiceOptionsTest, WriteEnvLeavesAnUnchangedFileUntouched)
{
    const std::filesystem::path env = m_dir / ".env";
    // Into a file that does not exist yet, so it ends up holding only the two keys.
    writeEnvFile(env, "http://127.0.0.1:54321", "sb_publishable_abc");
    const std::string first = read(env);
    // The timestamp is pushed an hour back so that any rewrite shows up as a changed modification
    // time, whatever the filesystem's timestamp resolution.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(env, old);
    const struct
    {
        const char *name;
        const char *url;
        const char *key;
        bool rewritten;
    } cases[] = {
        {"the same address and key", "http://127.0.0.1:54321", "sb_publishable_abc", false},
        {"another port", "http://127.0.0.1:54399", "sb_publishable_abc", true},
        {"back to the first, another key", "http://127.0.0.1:54321", "sb_publishable_xyz", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before every case so that each one is judged on its own write alone.
        std::filesystem::last_write_time(env, old);
        writeEnvFile(env, c.url, c.key);
        // The file must be rewritten exactly when the URL or the key differs from what it already
        // holds.
        EXPECT_EQ(std::filesystem::last_write_time(env) != old, c.rewritten);
        EXPECT_EQ(read(env), std::string("SUPABASE_URL=") + c.url + "\nSUPABASE_PUBLISHABLE_KEY=" + c.key + "\n");
    }
    // No .env.tmp may be left behind next to the file after these writes.
    EXPECT_FALSE(std::filesystem::exists(m_dir / ".env.tmp"));
    // The very first write put the URL line at the start of the file.
    EXPECT_EQ(first.find("SUPABASE_URL=http://127.0.0.1:54321\n"), 0u);
}

} // namespace
} // namespace quorvel::backend

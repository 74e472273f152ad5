#include "service_options.h"

#include "crypto.h"
#include "http_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace quorvel::backend {

namespace {

std::optional<std::string> env(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

bool truthy(const std::string &value)
{
    const std::string v = lowerCopy(value);
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

int parseInt(const std::string &value, const std::string &what, int min, int max)
{
    try {
        std::size_t used = 0;
        const int n = std::stoi(value, &used);
        if (used == value.size() && n >= min && n <= max)
            return n;
    } catch (const std::exception &) { }
    throw std::invalid_argument(
        what + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
}

std::filesystem::path defaultDataDir()
{
    // Root's home is closed to the postgres user the database server runs as.
    if (::geteuid() == 0)
        return "/var/lib/quorvel-backend";
    if (const auto xdg = env("XDG_DATA_HOME"))
        return std::filesystem::path(*xdg) / "quorvel-backend";
    if (const auto home = env("HOME"))
        return std::filesystem::path(*home) / ".local" / "share" / "quorvel-backend";
    return std::filesystem::current_path() / "quorvel-backend-data";
}

// ADDRESS[/BITS] items, comma-separated, of --trusted-proxy or QUORVEL_BACKEND_TRUSTED_PROXIES.
TrustedProxies parseTrustedProxies(const std::vector<std::string> &values)
{
    std::vector<AddressBlock> blocks;
    std::vector<std::string> items; // as written, for the refusal below
    for (const std::string &value : values) {
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string item = trimCopy(rest.substr(0, comma));
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
            if (item.empty())
                continue;
            const auto block = AddressBlock::parse(item);
            if (!block)
                throw std::invalid_argument("--trusted-proxy: " + item
                    + " is not an IPv4 or IPv6 address, or an address with a prefix length (ADDRESS/BITS)");
            blocks.push_back(*block);
            items.push_back(item);
        }
    }
    // Trusting every address, in one block or several, would let any client name the address it is
    // counted as.
    for (const bool v4 : {true, false}) {
        if (!coverEveryAddress(blocks, v4))
            continue;
        std::string named;
        std::size_t count = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].first.v4 == v4) {
                named += (named.empty() ? "" : ", ") + items[i];
                ++count;
            }
        throw std::invalid_argument("--trusted-proxy: " + named + (count == 1 ? " trusts" : " together trust")
            + " every " + (v4 ? "IPv4" : "IPv6") + " address; name the fronts' own addresses");
    }
    return TrustedProxies(std::move(blocks));
}

std::string readFileText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

std::string readOrCreateSecret(const std::filesystem::path &path, const std::string &generated)
{
    if (std::filesystem::exists(path)) {
        const std::string value = trimCopy(readFileText(path));
        if (value.empty())
            throw std::invalid_argument(path.string() + " is empty");
        return value;
    }
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::invalid_argument("cannot create " + path.string());
    const std::string text = generated + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        throw std::invalid_argument("cannot write " + path.string());
    return generated;
}

std::vector<OperatorAccount> parseOperatorsFile(const std::filesystem::path &path)
{
    std::vector<OperatorAccount> accounts;
    std::istringstream lines(readFileText(path));
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = trimCopy(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        const std::size_t space = trimmed.find_first_of(" \t");
        if (space == std::string::npos)
            throw std::invalid_argument(
                path.string() + " line " + std::to_string(number) + ": expected \"email password\"");
        OperatorAccount account {lowerCopy(trimmed.substr(0, space)), trimCopy(trimmed.substr(space + 1))};
        if (account.email.find('@') == std::string::npos || account.password.size() < 8)
            throw std::invalid_argument(path.string() + " line " + std::to_string(number)
                + ": an operator needs an e-mail address and a password of 8 or more characters");
        accounts.push_back(std::move(account));
    }
    return accounts;
}

void writeEnvFile(const std::filesystem::path &path, const std::string &url, const std::string &key)
{
    std::vector<std::string> kept;
    if (std::filesystem::exists(path)) {
        std::istringstream lines(readFileText(path));
        std::string line;
        while (std::getline(lines, line)) {
            const std::string name = trimCopy(line.substr(0, line.find('=')));
            if (name != "SUPABASE_URL" && name != "SUPABASE_PUBLISHABLE_KEY")
                kept.push_back(line);
        }
    }
    std::ostringstream out;
    out << "SUPABASE_URL=" << url << "\n"
        << "SUPABASE_PUBLISHABLE_KEY=" << key << "\n";
    for (const std::string &line : kept)
        out << line << "\n";
    // The app's build embeds this file: rewriting it unchanged would rebuild the module at every
    // start, so a file that already says this is left as it is.
    if (std::filesystem::exists(path) && readFileText(path) == out.str())
        return;
    const std::filesystem::path temp = path.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file)
            throw std::invalid_argument("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, path);
}

std::string ServiceOptions::usage()
{
    return R"(Usage: quorvel-backend [options]

Serves /auth/v1, /rest/v1, /storage/v1 and /functions/v1 over PostgreSQL, like the hosted backend.
Each option can also be set by the environment variable named in brackets.

  --listen HOST               address to listen on, 127.0.0.1 by default [QUORVEL_BACKEND_LISTEN]
  --port N                    HTTP port, 54321 by default; 0 picks a free one [QUORVEL_BACKEND_PORT]
  --data-dir DIR              secrets, storage and the local database, ~/.local/share/quorvel-backend
                              by default (/var/lib/quorvel-backend for root) [QUORVEL_BACKEND_DATA_DIR]
  --local-postgres            run a PostgreSQL cluster of our own in DATA_DIR/postgres
                              [QUORVEL_BACKEND_LOCAL_POSTGRES=1]
  --db-port N                 its port, 54322 by default [QUORVEL_BACKEND_DB_PORT]
  --db CONNINFO               connection of the gateway role otherwise [QUORVEL_BACKEND_DB]
  --admin-db CONNINFO         superuser connection used to install the schema [QUORVEL_BACKEND_ADMIN_DB]
  --storage-dir DIR           object files, DATA_DIR/storage by default [QUORVEL_BACKEND_STORAGE_DIR]
  --jwt-secret-file FILE      HS256 secret, DATA_DIR/jwt-secret by default; created when missing
                              [QUORVEL_BACKEND_JWT_SECRET_FILE]
  --publishable-key-file FILE this installation's publishable key, DATA_DIR/publishable-key by default;
                              created when missing [QUORVEL_BACKEND_PUBLISHABLE_KEY_FILE]
  --operators-file FILE       operator accounts, one "email password" per line, DATA_DIR/operators
                              when it exists [QUORVEL_BACKEND_OPERATORS_FILE]
  --message-provider KIND     none (default), recording or http [QUORVEL_BACKEND_MESSAGE_PROVIDER]
  --provider-url URL          where the http provider posts messages [QUORVEL_BACKEND_PROVIDER_URL]
  --provider-token-file FILE  its bearer token [QUORVEL_BACKEND_PROVIDER_TOKEN_FILE]
  --public-url URL            the address clients use, http://HOST:PORT by default [QUORVEL_BACKEND_PUBLIC_URL]
  --site-url URL              where e-mail links lead [QUORVEL_BACKEND_SITE_URL]
  --require-email-confirmation  new accounts confirm their e-mail first [QUORVEL_BACKEND_REQUIRE_EMAIL_CONFIRMATION=1]
  --access-token-ttl SECONDS  access token lifetime, 3600 by default [QUORVEL_BACKEND_ACCESS_TOKEN_TTL]
  --pool-size N               database connections, 8 by default [QUORVEL_BACKEND_POOL_SIZE]
  --threads N                 HTTP worker threads, 32 by default: they run complete requests only;
                              reading and writing is done by one event loop [QUORVEL_BACKEND_THREADS]
  --trusted-proxy ADDRESS[/BITS]  a front (a reverse proxy terminating TLS) whose X-Forwarded-For
                              names the client: each client it forwards gets its own shares;
                              repeatable [QUORVEL_BACKEND_TRUSTED_PROXIES, comma-separated]
  --write-env FILE            after start, set SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY in FILE
  --help                      this text
)";
}

std::optional<ServiceOptions> ServiceOptions::parse(int argc, char **argv)
{
    std::map<std::string, std::string> given;
    std::set<std::string> flags;
    std::vector<std::string> trustedProxies; // repeatable
    static const std::set<std::string> kValued = {"--listen", "--port", "--data-dir", "--db-port", "--db", "--admin-db",
        "--storage-dir", "--jwt-secret-file", "--publishable-key-file", "--operators-file", "--message-provider",
        "--provider-url", "--provider-token-file", "--public-url", "--site-url", "--access-token-ttl", "--pool-size",
        "--threads", "--write-env", "--trusted-proxy"};
    static const std::set<std::string> kFlags = {"--local-postgres", "--require-email-confirmation", "--help"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const std::size_t eq = arg.find('=');
        bool hasValue = false;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if (kFlags.count(arg)) {
            flags.insert(arg);
        } else if (kValued.count(arg)) {
            if (!hasValue) {
                if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
                    throw std::invalid_argument(arg + " needs a value");
                value = argv[++i];
            }
            if (arg == "--trusted-proxy")
                trustedProxies.push_back(value);
            given[arg] = value;
        } else {
            throw std::invalid_argument("unknown option " + arg + " (see --help)");
        }
    }
    if (flags.count("--help"))
        return std::nullopt;

    const auto option = [&](const std::string &flag, const char *envName) -> std::optional<std::string> {
        if (auto it = given.find(flag); it != given.end())
            return it->second;
        return env(envName);
    };
    const auto flag = [&](const std::string &name, const char *envName) {
        return flags.count(name) > 0 || truthy(env(envName).value_or(""));
    };

    ServiceOptions o;
    GatewayConfig &g = o.gateway;
    g.listenHost = option("--listen", "QUORVEL_BACKEND_LISTEN").value_or("127.0.0.1");
    g.port = parseInt(option("--port", "QUORVEL_BACKEND_PORT").value_or("54321"), "--port", 0, 65535);
    o.dataDir = option("--data-dir", "QUORVEL_BACKEND_DATA_DIR").value_or(defaultDataDir().string());
    o.localPostgres = flag("--local-postgres", "QUORVEL_BACKEND_LOCAL_POSTGRES");
    o.dbPort = parseInt(option("--db-port", "QUORVEL_BACKEND_DB_PORT").value_or("54322"), "--db-port", 1, 65535);
    g.dbConnInfo = option("--db", "QUORVEL_BACKEND_DB").value_or("");
    o.adminDb = option("--admin-db", "QUORVEL_BACKEND_ADMIN_DB").value_or("");
    if (!o.localPostgres && g.dbConnInfo.empty())
        throw std::invalid_argument("give --db (or QUORVEL_BACKEND_DB), or --local-postgres for a database of our own");
    g.storageDir = option("--storage-dir", "QUORVEL_BACKEND_STORAGE_DIR").value_or((o.dataDir / "storage").string());
    const std::filesystem::path secretFile
        = option("--jwt-secret-file", "QUORVEL_BACKEND_JWT_SECRET_FILE").value_or((o.dataDir / "jwt-secret").string());
    g.jwtSecret = readOrCreateSecret(secretFile, randomToken(48));
    if (g.jwtSecret.size() < 32)
        throw std::invalid_argument(secretFile.string() + " must hold at least 32 characters");
    const std::filesystem::path keyFile = option("--publishable-key-file", "QUORVEL_BACKEND_PUBLISHABLE_KEY_FILE")
                                              .value_or((o.dataDir / "publishable-key").string());
    g.publishableKey = readOrCreateSecret(keyFile, "sb_publishable_" + randomToken(24));
    if (const auto operators = option("--operators-file", "QUORVEL_BACKEND_OPERATORS_FILE"))
        o.operators = parseOperatorsFile(*operators);
    else if (std::filesystem::exists(o.dataDir / "operators"))
        o.operators = parseOperatorsFile(o.dataDir / "operators");

    const std::string provider
        = lowerCopy(option("--message-provider", "QUORVEL_BACKEND_MESSAGE_PROVIDER").value_or("none"));
    if (provider == "none") {
        g.provider.kind = MessageProviderConfig::Kind::None;
    } else if (provider == "recording") {
        g.provider.kind = MessageProviderConfig::Kind::Recording;
    } else if (provider == "http") {
        g.provider.kind = MessageProviderConfig::Kind::Http;
        g.provider.url = option("--provider-url", "QUORVEL_BACKEND_PROVIDER_URL").value_or("");
        if (g.provider.url.rfind("http://", 0) != 0 && g.provider.url.rfind("https://", 0) != 0)
            throw std::invalid_argument("--message-provider http needs --provider-url http(s)://...");
        if (const auto tokenFile = option("--provider-token-file", "QUORVEL_BACKEND_PROVIDER_TOKEN_FILE"))
            g.provider.token = trimCopy(readFileText(*tokenFile));
    } else {
        throw std::invalid_argument("--message-provider must be none, recording or http");
    }
    g.publicUrl = option("--public-url", "QUORVEL_BACKEND_PUBLIC_URL").value_or("");
    while (!g.publicUrl.empty() && g.publicUrl.back() == '/')
        g.publicUrl.pop_back();
    g.siteUrl = option("--site-url", "QUORVEL_BACKEND_SITE_URL").value_or("");
    g.requireEmailConfirmation = flag("--require-email-confirmation", "QUORVEL_BACKEND_REQUIRE_EMAIL_CONFIRMATION");
    g.accessTokenTtlSeconds
        = parseInt(option("--access-token-ttl", "QUORVEL_BACKEND_ACCESS_TOKEN_TTL").value_or("3600"),
            "--access-token-ttl", 30, 7 * 24 * 3600);
    g.poolSize = static_cast<std::size_t>(
        parseInt(option("--pool-size", "QUORVEL_BACKEND_POOL_SIZE").value_or("8"), "--pool-size", 1, 200));
    g.threads = static_cast<std::size_t>(
        parseInt(option("--threads", "QUORVEL_BACKEND_THREADS").value_or("32"), "--threads", 2, 1024));
    if (trustedProxies.empty())
        if (const auto fromEnv = env("QUORVEL_BACKEND_TRUSTED_PROXIES"))
            trustedProxies.push_back(*fromEnv);
    g.connections.trustedProxies = parseTrustedProxies(trustedProxies);
    if (auto it = given.find("--write-env"); it != given.end())
        o.writeEnvFile = it->second;
    return o;
}

} // namespace quorvel::backend

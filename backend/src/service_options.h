#pragma once

#include "gateway.h"
#include "gateway_context.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::backend {

// How quorvel-backend is started: command-line flags, else QUORVEL_BACKEND_* environment variables,
// else defaults. Secrets live in files; missing secret files are generated on first start.
struct ServiceOptions
{
    GatewayConfig gateway;
    std::filesystem::path dataDir;
    bool localPostgres = false; // run the development cluster in <dataDir>/postgres
    int dbPort = 54322;
    std::string adminDb; // superuser connection for installing the schema
    std::vector<OperatorAccount> operators;
    std::optional<std::filesystem::path> writeEnvFile;

    // Throws std::invalid_argument with a message for the user on bad input; returns nullopt for --help.
    static std::optional<ServiceOptions> parse(int argc, char **argv);
    static std::string usage();
};

// Reads a secret from `path`, or writes `generate()` there (mode 0600) when the file does not exist.
std::string readOrCreateSecret(const std::filesystem::path &path, const std::string &generated);
// "email password" lines; "#" starts a comment.
std::vector<OperatorAccount> parseOperatorsFile(const std::filesystem::path &path);
// Sets SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY in a KEY=VALUE file, keeping its other lines.
void writeEnvFile(const std::filesystem::path &path, const std::string &url, const std::string &key);

} // namespace quorvel::backend

#pragma once

#include "functions_api.h"
#include "gateway_context.h"

#include <optional>
#include <string>

namespace quorvel::backend {

// The offline-sync server function: an offline-mode PC enrols (proving the lab's sign-in with
// the user's access token) and receives a sync token, then pushes its outbox items and asks for
// its lab's data-mode directive with that token in x-device-token. Tokens are stored only as
// SHA-256 hashes; a token speaks for one lab only.
class OfflineSyncFunction
{
public:
    static constexpr const char *kName = "offline-sync";
    static constexpr std::size_t kMaxItemsPerPush = 50;
    static constexpr std::size_t kMaxPayloadBytes = 40960;
    static constexpr int kRequestsPerMinute = 300;
    static constexpr std::size_t kMaxMigratedFileBytes = 1048576;
    static constexpr const char *kBrandingBucket = "lab-branding";

    explicit OfflineSyncFunction(GatewayContext &context);

    FunctionsApi::Answer handle(const FunctionsApi::Call &call);

    // The checks of a request's body, each made where the function makes it and before the
    // database is asked anything; each throws the answer (ApiError) of a body that fails it.
    struct Action
    {
        std::string name;
        std::string accountId; // lower case
    };
    static Action readAction(const OrderedJson &body);
    // The fingerprint of the PC an enrolment is for.
    static std::string readFingerprint(const OrderedJson &body);
    // A push's items, as the database takes them (JSON text).
    static std::string readPushItems(const OrderedJson &body);
    struct MigratePage
    {
        std::string migration;
        std::string table;
        const OrderedJson *rows = nullptr; // the body's
        std::optional<std::string> repeatedId; // an id the page holds twice (lower case): it is rejected
        std::string rowsJson; // the rows as the database takes them, when none is repeated
    };
    static MigratePage readMigratePage(const OrderedJson &body);
    struct MigrateFile
    {
        std::string migration;
        std::string kind;
        std::string entityId; // lower case
        std::string bytes; // a PNG
    };
    static MigrateFile readMigrateFile(const OrderedJson &body);
    struct MigrateFinish
    {
        std::string migration;
        std::string expectedJson; // the PC's counts, as the database takes them
    };
    static MigrateFinish readMigrateFinish(const OrderedJson &body);

private:
    FunctionsApi::Answer enroll(const FunctionsApi::Call &call, const std::string &accountId);
    FunctionsApi::Answer push(const std::string &ownerId, const OrderedJson &body);
    FunctionsApi::Answer directive(const std::string &ownerId);
    // The move of the lab's offline data to its online tables (see 006_offline_migration.sql).
    FunctionsApi::Answer migrateBegin(const std::string &ownerId);
    FunctionsApi::Answer migratePush(const std::string &ownerId, const OrderedJson &body);
    // Which rows of a refused page the table refuses, and why (at most a few), found in one
    // transaction that is rolled back, so nothing of the page is stored.
    std::vector<std::pair<std::string, std::string>> refusedRows(
        const std::string &ownerId, const std::string &migration, const std::string &table, const OrderedJson &rows);
    FunctionsApi::Answer migrateFile(const std::string &ownerId, const OrderedJson &body);
    FunctionsApi::Answer migrateFinish(const std::string &ownerId, const OrderedJson &body);
    // The lab whose PC sent the request's token; throws the 401/403/429 answers.
    std::string authenticateDevice(const FunctionsApi::Call &call, const std::string &accountId);

    GatewayContext &m_context;
};

} // namespace quorvel::backend

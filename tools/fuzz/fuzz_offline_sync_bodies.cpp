// Feeds arbitrary request bodies to the offline-sync function (enrol, push, the directive and the
// switch to online: migrate_push, migrate_file, migrate_finish) as the functions service reads
// them, on a thread with the server's stack: the body as JSON, then each action's reading of it,
// up to where the function would ask the database.
//
// A body is refused only with the function's own answers (400, 409 or 413, each with success
// false, a code and a message). What it accepts is what the database is promised: a known action
// for a lab's id, in lower case; at most 50 push items, each with its id, op, seq and time, sent as
// JSON that reads back as the items; a page of rows of a migrated table, each with its id, either
// refused for an id it holds twice (whatever its case) or sent whole; a PNG of at most 1 MB that is
// exactly the standard base64 it was sent; the expected counts, as sent.

#include "fuzz_require.h"
#include "fuzz_server_thread.h"

#include "crypto.h"
#include "functions_api.h"
#include "offline_sync.h"
#include "outside_json.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

using namespace quorvel::backend;
using quorvel::fuzz::require;

namespace {

using Sync = OfflineSyncFunction;

bool isRefusal(const ApiError &error)
{
    const OrderedJson &body = error.body();
    return (error.status() == 400 || error.status() == 409 || error.status() == 413)
        && body.value("success", true) == false && body.contains("code") && body["code"].is_string()
        && body.contains("message") && body["message"].is_string();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Runs one reading of the body: it is accepted, and `accepted` checks what it made, or refused
// with the function's own answer.
template<typename Read, typename Accepted>
void expect(Read read, Accepted accepted)
{
    try {
        accepted(read());
    } catch (const ApiError &error) {
        require(isRefusal(error));
    }
}

void check(std::string_view text)
{
    OrderedJson body;
    try {
        body = readFunctionBody(text, GatewayConfig().maxFunctionBodyBytes);
    } catch (const ApiError &error) {
        require(error.status() == 400 || error.status() == 413);
        return;
    }
    const OrderedJson &read = body;

    expect([&] { return Sync::readAction(read); },
        [&](const Sync::Action &action) {
            static const std::set<std::string> kActions {
                "enroll", "push", "directive", "migrate_begin", "migrate_push", "migrate_file", "migrate_finish"};
            require(kActions.count(action.name) == 1 && read["action"] == action.name);
            require(isUuid(action.accountId) && action.accountId == lower(read["accountId"].get<std::string>()));
        });

    expect([&] { return Sync::readFingerprint(read); },
        [&](const std::string &fp) {
            require(!fp.empty() && fp.size() <= 200 && fp.find('\0') == std::string::npos && read["fp"] == fp);
        });

    expect([&] { return Sync::readPushItems(read); },
        [&](const std::string &json) {
            const OrderedJson items = parseOutsideJson(json);
            require(items == read["items"] && items.is_array() && items.size() <= Sync::kMaxItemsPerPush);
            for (const OrderedJson &item : items) {
                require(item.is_object() && isUuid(item["itemId"].get<std::string>()));
                const std::string op = item["op"].get<std::string>();
                require(op == "upsert" || op == "delete" || op == "event");
                require(item["seq"].is_number_integer() && item["clientTs"].is_string());
                require(item["payload"].is_null()
                    || (item["payload"].is_object() && item["payload"].dump().size() <= Sync::kMaxPayloadBytes));
            }
        });

    expect([&] { return Sync::readMigratePage(read); },
        [&](const Sync::MigratePage &page) {
            require(isUuid(page.migration) && page.rows == &read["rows"] && read["table"] == page.table);
            std::set<std::string> ids;
            for (const OrderedJson &row : *page.rows) {
                require(row.is_object() && isUuid(row["id"].get<std::string>()));
                ids.insert(lower(row["id"].get<std::string>()));
            }
            if (page.repeatedId) {
                require(ids.size() < page.rows->size() && ids.count(*page.repeatedId) == 1 && page.rowsJson.empty());
            } else {
                require(ids.size() == page.rows->size());
                require(parseOutsideJson(page.rowsJson) == *page.rows);
            }
        });

    expect([&] { return Sync::readMigrateFile(read); },
        [&](const Sync::MigrateFile &file) {
            require(isUuid(file.migration));
            require(file.kind == "logo"
                || ((file.kind == "doctor_signature" || file.kind == "technician_signature") && isUuid(file.entityId)));
            require(file.bytes.size() <= Sync::kMaxMigratedFileBytes
                && file.bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0);
            require(base64Encode(file.bytes) == read["contentBase64"]);
        });

    expect([&] { return Sync::readMigrateFinish(read); },
        [&](const Sync::MigrateFinish &finish) {
            require(isUuid(finish.migration) && read["migrationId"] == finish.migration);
            require(parseOutsideJson(finish.expectedJson) == read["expected"]);
        });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    quorvel::fuzz::ServerThread::run([input] { check(input); });
    return 0;
}

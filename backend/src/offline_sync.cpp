#include "offline_sync.h"

#include "crypto.h"
#include "http_util.h"
#include "log_text.h"
#include "pg_pool.h"
#include "storage_api.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace quorvel::backend {

namespace {

OrderedJson problem(const std::string &code, const std::string &message)
{
    return OrderedJson {{"success", false}, {"code", code}, {"message", message}};
}

[[noreturn]] void refuse(int status, const std::string &code, const std::string &message)
{
    throw ApiError(status, problem(code, message));
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// 32 random bytes in unpadded base64url, as enrolment issues them.
bool isToken(std::string_view text)
{
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
        return isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    });
}

// Reads `form` from the front of `text`: '9' a digit, any other character itself.
bool consume(std::string_view &text, std::string_view form)
{
    if (text.size() < form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == '9' ? !isAsciiDigit(text[i]) : text[i] != form[i])
            return false;
    text.remove_prefix(form.size());
    return true;
}

// 2025-01-05T15:07:00, a fraction of 1 to 6 digits or none, and Z or an offset (+05:30 or +0530).
// Whether the date exists is the database's to say.
bool isTime(std::string_view text)
{
    if (!consume(text, "9999-99-99T99:99:99"))
        return false;
    if (consume(text, ".")) {
        std::size_t digits = 0;
        while (digits < text.size() && isAsciiDigit(text[digits]))
            ++digits;
        if (digits < 1 || digits > 6)
            return false;
        text.remove_prefix(digits);
    }
    if (consume(text, "Z"))
        return text.empty();
    if (!consume(text, "+") && !consume(text, "-"))
        return false;
    if (!consume(text, "99"))
        return false;
    consume(text, ":");
    return consume(text, "99") && text.empty();
}

std::string textField(const OrderedJson &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The schema of this function is missing on this installation: the PC should wait, not fail.
bool isMissingSchema(const PgError &e)
{
    return e.sqlstate() == "42883" || e.sqlstate() == "42P01" || e.sqlstate() == "3F000";
}

// A well-formed item, or the reason the whole push is refused.
std::optional<std::string> itemProblem(const OrderedJson &item, std::size_t index)
{
    const std::string where = "Item " + std::to_string(index + 1);
    if (!item.is_object())
        return where + " is not an object.";
    if (!isUuid(textField(item, "itemId")))
        return where + " has no valid itemId.";
    for (const char *key : {"channel", "entityType", "entityId"}) {
        const std::string value = textField(item, key);
        if (value.empty() || value.size() > 200 || value.find('\0') != std::string::npos)
            return where + " has no valid " + key + ".";
    }
    const std::string op = textField(item, "op");
    if (op != "upsert" && op != "delete" && op != "event")
        return where + " has an unknown op.";
    const auto seq = item.find("seq");
    if (seq == item.end() || !seq->is_number_integer())
        return where + " has no valid seq.";
    if (!isTime(textField(item, "clientTs")))
        return where + " has no valid clientTs.";
    const auto payload = item.find("payload");
    if (payload == item.end() || !(payload->is_null() || payload->is_object()))
        return where + " has a payload that is not an object.";
    if (payload->is_object() && payload->dump().size() > OfflineSyncFunction::kMaxPayloadBytes)
        return where + " has a payload that is too large.";
    return std::nullopt;
}

// The migration named in the body, or the answer that the upload was closed.
std::string migrationOf(const OrderedJson &body)
{
    const std::string id = textField(body, "migrationId");
    if (!isUuid(id))
        refuse(409, "BAD_MIGRATION", "This upload is not open (it took too long or was restarted).");
    return id;
}

[[noreturn]] void badMigration()
{
    refuse(409, "BAD_MIGRATION", "This upload is not open (it took too long or was restarted).");
}

bool isPng(const std::string &bytes)
{
    static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
    return bytes.compare(0, kSignature.size(), kSignature) == 0;
}

// The migrated tables, as 006_offline_migration.sql names them.
bool isMigratedTable(const std::string &table)
{
    static const std::set<std::string> kTables {"lab_profile", "doctors", "technicians", "patients", "tests",
        "test_parameters", "reports", "report_results", "invoices", "invoice_items", "payments", "lab_stock_items",
        "report_templates", "expenses", "full_body_templates", "audit_logs"};
    return kTables.count(table) > 0;
}

// Why a migrate push cannot be read as one, if it cannot: the PC sent it wrongly, and sending it
// again will not help.
std::optional<OrderedJson> malformedPush(const OrderedJson &body, const OrderedJson &rows)
{
    const auto table = body.find("table");
    if (table == body.end() || !table->is_string() || !isMigratedTable(table->get<std::string>()))
        return problem("INVALID_TABLE", "The table is not one that is migrated.");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string where = "Row " + std::to_string(i + 1);
        if (!rows[i].is_object())
            return problem("INVALID_ROWS", where + " is not an object.");
        if (!isUuid(textField(rows[i], "id")))
            return problem("INVALID_ROWS", where + " has no valid id.");
    }
    return std::nullopt;
}

// How long a PC told the server is busy waits before it asks again.
constexpr int kBusyRetryAfterSeconds = 30;

// Migration work that found no free connection in time, or ran past its statement limit: the
// server is busy, and the PC's retry after a pause will get through.
[[noreturn]] void serverBusy(const std::string &message)
{
    throw functionUnavailable("SERVER_BUSY", message, kBusyRetryAfterSeconds);
}

[[noreturn]] void migrationBusy()
{
    serverBusy("The server is busy with other labs' uploads. Please try again shortly.");
}

bool isMigrationBusy(const PgError &e)
{
    return e.sqlstate() == "53300" || e.sqlstate() == "57014";
}

// One statement of the switch answering one text or null (a begin's, a finish's), on the migration
// connections: run again after a deadlock, and "busy" to the PC when no connection was free in time
// or the statement limit cut it off.
std::optional<std::string> migrationAnswer(
    GatewayContext &context, std::string_view sql, const std::vector<PgParam> &params)
{
    try {
        return context.retryingDeadlocks([&] {
            return context.asMigrationService(
                [&](PgConnection &conn) { return conn.exec(sql, params).optionalText(0, 0); });
        });
    } catch (const PgError &e) {
        if (isMigrationBusy(e))
            migrationBusy();
        throw;
    }
}

// A row the lab's tables cannot hold (a broken link, a duplicate number, a value of the wrong kind,
// a value for a column the table computes itself): the lab's data needs a person, not a retry.
bool isRefusal(const PgError &e)
{
    const std::string cls = e.sqlstate().substr(0, 2);
    return cls == "21" || cls == "22" || cls == "23" || e.sqlstate() == "428C9";
}

// Rows of a page that the lab's tables cannot hold: the PC hears REJECTED with the table (its
// message and its retries rely on that), and the server's log says which rows and why, so that
// support can act.
[[noreturn]] void rejectPage(const std::string &ownerId, const std::string &table,
    const std::vector<std::pair<std::string, std::string>> &rows, const std::string &pageProblem)
{
    std::ostringstream log;
    log << "quorvel-backend: offline-sync: migrate_push of lab " << logText(ownerId) << " refused, table "
        << logText(table);
    if (rows.empty())
        log << ": " << logText(pageProblem);
    else
        for (const auto &[id, reason] : rows)
            log << "\n  table " << logText(table) << ", row " << logText(id) << ": " << logText(reason);
    log << "\n";
    std::cerr << log.str() << std::flush;
    OrderedJson answer = problem("REJECTED", "The rows could not be stored.");
    answer["table"] = table;
    throw ApiError(500, answer);
}

} // namespace

OfflineSyncFunction::OfflineSyncFunction(GatewayContext &context)
    : m_context(context)
{ }

FunctionsApi::Answer OfflineSyncFunction::handle(const FunctionsApi::Call &call)
{
    const std::string action = textField(call.body, "action");
    if (auto fault = m_context.functionOverrides().takeFault(kName, action))
        return {fault->status, OrderedJson::parse(fault->body.empty() ? std::string("{}") : fault->body)};

    const std::string accountId = readAction(call.body).accountId;
    try {
        if (action == "enroll")
            return enroll(call, accountId);
        const std::string ownerId = authenticateDevice(call, accountId);
        if (action == "push")
            return push(ownerId, call.body);
        if (action == "migrate_begin")
            return migrateBegin(ownerId);
        if (action == "migrate_push")
            return migratePush(ownerId, call.body);
        if (action == "migrate_file")
            return migrateFile(ownerId, call.body);
        if (action == "migrate_finish")
            return migrateFinish(ownerId, call.body);
        return directive(ownerId);
    } catch (const PgError &e) {
        if (isMissingSchema(e))
            throw functionUnavailable(
                "SERVER_NOT_READY", "The server is not ready for offline sync yet.", kBusyRetryAfterSeconds);
        // The server's own database failed, not the PC: it waits and tries again, and the log says
        // what failed.
        if (e.unavailable()) {
            std::cerr << "quorvel-backend: offline-sync " << logText(action) << ": database error "
                      << logText(e.sqlstate()) << ": " << logText(e.what()) << "\n";
            serverBusy("The server cannot reach its database just now. Please try again shortly.");
        }
        if (e.sqlstate().rfind("22", 0) == 0)
            refuse(400, "INVALID_ITEM", "An item holds a value the server cannot read.");
        throw;
    }
}

OfflineSyncFunction::Action OfflineSyncFunction::readAction(const OrderedJson &body)
{
    Action action {textField(body, "action"), textField(body, "accountId")};
    std::transform(action.accountId.begin(), action.accountId.end(), action.accountId.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    static const std::set<std::string> kActions {
        "enroll", "push", "directive", "migrate_begin", "migrate_push", "migrate_file", "migrate_finish"};
    if (!kActions.count(action.name))
        refuse(400, "UNKNOWN_ACTION", "The action is not known.");
    if (!isUuid(action.accountId))
        refuse(400, "INVALID_ACCOUNT", "A valid accountId is required.");
    return action;
}

std::string OfflineSyncFunction::readFingerprint(const OrderedJson &body)
{
    std::string fp = textField(body, "fp");
    if (fp.empty() || fp.size() > 200 || fp.find('\0') != std::string::npos)
        refuse(400, "INVALID_DEVICE", "A valid fp is required.");
    return fp;
}

std::string OfflineSyncFunction::readPushItems(const OrderedJson &body)
{
    const auto items = body.find("items");
    if (items == body.end() || !items->is_array())
        refuse(400, "INVALID_ITEMS", "The push carries no items list.");
    if (items->size() > kMaxItemsPerPush)
        refuse(413, "TOO_MANY_ITEMS", "A push carries at most 50 items.");
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (const auto reason = itemProblem((*items)[i], i))
            refuse(400, "INVALID_ITEM", *reason);
    }
    return items->dump();
}

OfflineSyncFunction::MigratePage OfflineSyncFunction::readMigratePage(const OrderedJson &body)
{
    MigratePage page;
    page.migration = migrationOf(body);
    page.table = textField(body, "table");
    const auto rows = body.find("rows");
    if (rows == body.end() || !rows->is_array())
        refuse(400, "INVALID_ROWS", "The request carries no rows list.");
    if (const auto malformed = malformedPush(body, *rows))
        throw ApiError(400, *malformed);
    page.rows = &*rows;
    // The PC reads a page from a table keyed by id, so a page never holds an id twice; one that does
    // is not the lab's data as the PC holds it, and storing either copy would hide that.
    std::set<std::string> ids;
    for (const OrderedJson &row : *rows) {
        std::string id = textField(row, "id");
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!ids.insert(id).second) {
            page.repeatedId = id;
            return page;
        }
    }
    page.rowsJson = rows->dump();
    return page;
}

OfflineSyncFunction::MigrateFile OfflineSyncFunction::readMigrateFile(const OrderedJson &body)
{
    MigrateFile file;
    file.migration = migrationOf(body);
    file.kind = textField(body, "kind");
    file.entityId = textField(body, "entityId");
    std::transform(file.entityId.begin(), file.entityId.end(), file.entityId.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    if (file.kind != "logo" && file.kind != "doctor_signature" && file.kind != "technician_signature")
        refuse(400, "INVALID_KIND", "The file kind is not known.");
    if (file.kind != "logo" && !isUuid(file.entityId))
        refuse(400, "INVALID_ENTITY", "A signature needs the id of its doctor or technician.");
    std::optional<std::string> bytes = base64Decode(textField(body, "contentBase64"));
    if (!bytes || bytes->empty() || bytes->size() > kMaxMigratedFileBytes || !isPng(*bytes))
        refuse(400, "INVALID_FILE", "The file must be a PNG of at most 1 MB.");
    file.bytes = std::move(*bytes);
    return file;
}

OfflineSyncFunction::MigrateFinish OfflineSyncFunction::readMigrateFinish(const OrderedJson &body)
{
    MigrateFinish finish;
    finish.migration = migrationOf(body);
    const auto expected = body.find("expected");
    if (expected == body.end() || !expected->is_object())
        refuse(400, "INVALID_EXPECTED", "The request carries no expected counts.");
    finish.expectedJson = expected->dump();
    return finish;
}

FunctionsApi::Answer OfflineSyncFunction::enroll(const FunctionsApi::Call &call, const std::string &accountId)
{
    // Only the lab's own signed-in user may have a token issued for the lab.
    if (!call.identity.authenticated)
        refuse(401, "SIGN_IN_REQUIRED", "Enrolling a PC needs the lab's signed-in account.");
    try {
        m_context.asIdentity(call.identity, true, "POST", call.request.path, [](PgConnection &) {});
    } catch (const SessionEnded &) {
        refuse(401, "SIGN_IN_REQUIRED", "Enrolling a PC needs the lab's signed-in account.");
    }
    if (call.identity.userId != accountId)
        refuse(403, "WRONG_ACCOUNT", "The signed-in account is not this lab's.");
    const std::string fp = readFingerprint(call.body);

    const std::string token = randomToken(32);
    const std::string outcome = m_context.asService([&](PgConnection &conn) {
        return conn.exec("select private.offline_sync_enroll($1::uuid, $2, $3)", {accountId, fp, sha256Hex(token)})
            .text(0, 0);
    });
    if (outcome == "conflict")
        refuse(409, "ALREADY_ENROLLED", "Another PC of this lab is enrolled for offline sync.");
    return {200, OrderedJson {{"success", true}, {"syncToken", token}}};
}

std::string OfflineSyncFunction::authenticateDevice(const FunctionsApi::Call &call, const std::string &accountId)
{
    const std::string token = call.request.get_header_value("x-device-token");
    if (!isToken(token))
        refuse(401, "INVALID_DEVICE_TOKEN", "This PC's sync token was not accepted.");
    const auto [ownerId, retryAfter] = m_context.asService([&](PgConnection &conn) {
        const PgResult row
            = conn.exec("select owner_id::text, retry_after from private.offline_sync_authenticate($1, $2)",
                {sha256Hex(token), std::to_string(kRequestsPerMinute)});
        if (row.rows() == 0)
            return std::pair<std::string, std::optional<int>>();
        return std::pair<std::string, std::optional<int>>(
            row.text(0, 0), row.isNull(0, 1) ? std::nullopt : std::optional<int>(std::stoi(row.text(0, 1))));
    });
    if (ownerId.empty())
        refuse(401, "INVALID_DEVICE_TOKEN", "This PC's sync token was not accepted.");
    if (ownerId != accountId)
        refuse(403, "WRONG_ACCOUNT", "This PC's sync token belongs to another lab.");
    if (retryAfter) {
        OrderedJson body = problem("RATE_LIMITED", "Too many sync requests from this PC.");
        body["retryAfter"] = *retryAfter;
        throw ApiError(429, body, {{"Retry-After", std::to_string(*retryAfter)}});
    }
    return ownerId;
}

FunctionsApi::Answer OfflineSyncFunction::push(const std::string &ownerId, const OrderedJson &body)
{
    const std::string items = readPushItems(body);
    const std::string results = m_context.asService([&](PgConnection &conn) {
        return conn.exec("select private.offline_sync_push($1::uuid, $2::jsonb)", {ownerId, items}).text(0, 0);
    });
    return {200, OrderedJson {{"success", true}, {"results", OrderedJson::parse(results)}}};
}

FunctionsApi::Answer OfflineSyncFunction::directive(const std::string &ownerId)
{
    const std::string directive = m_context.asService([&](PgConnection &conn) {
        return conn.exec("select private.offline_sync_directive($1::uuid)", {ownerId}).text(0, 0);
    });
    OrderedJson answer = OrderedJson {{"success", true}};
    const OrderedJson parsed = OrderedJson::parse(directive);
    for (const auto &[key, value] : parsed.items())
        answer[key] = value;
    return {200, answer};
}

FunctionsApi::Answer OfflineSyncFunction::migrateBegin(const std::string &ownerId)
{
    // A begin removes what abandoned attempts of the lab created, as many rows as a page or more: it
    // runs as the switch's other long statements do.
    const std::optional<std::string> begun
        = migrationAnswer(m_context, "select private.offline_sync_migrate_begin($1::uuid)", {ownerId});
    if (!begun)
        refuse(403, "NOT_ALLOWED", "This lab has not been set to online mode.");
    OrderedJson answer = OrderedJson {{"success", true}};
    const OrderedJson parsed = OrderedJson::parse(*begun);
    for (const auto &[key, value] : parsed.items())
        answer[key] = value;
    return {200, answer};
}

FunctionsApi::Answer OfflineSyncFunction::migratePush(const std::string &ownerId, const OrderedJson &body)
{
    const MigratePage page = readMigratePage(body);
    const std::string &migration = page.migration;
    const std::string &table = page.table;
    const OrderedJson &rows = *page.rows;
    if (page.repeatedId)
        rejectPage(ownerId, table, {{*page.repeatedId, "the page holds this id more than once"}}, {});
    try {
        m_context.retryingDeadlocks([&] {
            m_context.asMigrationService([&](PgConnection &conn) {
                conn.exec("select private.offline_sync_migrate_push($1::uuid, $2::uuid, $3, $4::jsonb)",
                    {ownerId, migration, table, page.rowsJson});
            });
        });
    } catch (const PgError &e) {
        if (e.sqlstate() == "P0002")
            badMigration();
        if (isMigrationBusy(e))
            migrationBusy();
        if (isRefusal(e)) {
            std::vector<std::pair<std::string, std::string>> refused;
            try {
                refused = refusedRows(ownerId, migration, table, rows);
            } catch (const std::exception &) {
                // The page's own error below says what is known.
            }
            rejectPage(ownerId, table, refused, e.sqlstate() + " " + e.message());
        }
        throw;
    }
    return {200, OrderedJson {{"success", true}, {"received", rows.size()}}};
}

std::vector<std::pair<std::string, std::string>> OfflineSyncFunction::refusedRows(
    const std::string &ownerId, const std::string &migration, const std::string &table, const OrderedJson &rows)
{
    constexpr std::size_t kMostNamed = 20;
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const OrderedJson &row : rows)
        texts.push_back(row.dump());
    std::vector<std::pair<std::string, std::string>> refused;
    m_context.asMigrationService([&](PgConnection &conn) {
        refused.clear();
        // A part of the page is written under one savepoint: kept when the table takes it, so that
        // the rows after it are tried as the page would write them, else undone and halved until
        // the rows the table refuses stand alone. At most one savepoint is open at a time, and a
        // page of n rows with k refused ones takes about 2k log n statements.
        std::function<void(std::size_t, std::size_t)> halve;
        const std::function<void(std::size_t, std::size_t)> search = [&](std::size_t first, std::size_t last) {
            if (refused.size() == kMostNamed)
                return;
            std::string part = "[";
            for (std::size_t i = first; i < last; ++i)
                part += (i > first ? "," : "") + texts[i];
            part += "]";
            conn.exec("savepoint quorvel_part");
            try {
                conn.exec("select private.offline_sync_migrate_push($1::uuid, $2::uuid, $3, $4::jsonb)",
                    {ownerId, migration, table, part});
                conn.exec("release savepoint quorvel_part");
                return;
            } catch (const PgError &e) {
                if (!isRefusal(e))
                    throw;
                conn.exec("rollback to savepoint quorvel_part");
                conn.exec("release savepoint quorvel_part");
                if (last - first == 1) {
                    refused.emplace_back(textField(rows[first], "id"), e.sqlstate() + " " + e.message());
                    return;
                }
            }
            halve(first, last);
        };
        halve = [&](std::size_t first, std::size_t last) {
            const std::size_t middle = first + (last - first) / 2;
            search(first, middle);
            search(middle, last);
        };
        // Everything the search kept is undone: the page is refused.
        conn.exec("savepoint quorvel_page");
        // The whole page was refused already.
        if (rows.size() > 1)
            halve(0, rows.size());
        else
            search(0, rows.size());
        conn.exec("rollback to savepoint quorvel_page");
    });
    return refused;
}

FunctionsApi::Answer OfflineSyncFunction::migrateFile(const std::string &ownerId, const OrderedJson &body)
{
    const MigrateFile file = readMigrateFile(body);
    const std::string &migration = file.migration;
    const std::string &kind = file.kind;
    const std::string &entity = file.entityId;
    // Names the server chooses under the lab's own folder; the request never names a path.
    const std::string name = kind == "logo" ? ownerId + "/logo.png" : ownerId + "/signature-" + entity + ".png";
    const PgParam entityParam = entity.empty() ? PgParam(std::nullopt) : PgParam(entity);
    // Whether the entity is the lab's is settled before the file is stored: a refusal leaves nothing.
    const auto fileStep = [&](const char *sql, std::vector<PgParam> params) {
        try {
            return m_context.asService([&](PgConnection &conn) { return conn.exec(sql, params).boolean(0, 0); });
        } catch (const PgError &e) {
            if (e.sqlstate() == "P0002")
                badMigration();
            throw;
        }
    };
    if (!fileStep("select private.offline_sync_migrate_file_allowed($1::uuid, $2::uuid, $3, $4::uuid)",
            {ownerId, migration, kind, entityParam}))
        refuse(400, "INVALID_ENTITY", "The doctor or technician is not this lab's.");
    StorageApi::storeForOwner(m_context, kBrandingBucket, name, ownerId, file.bytes, "image/png");
    if (!fileStep("select private.offline_sync_migrate_file_path($1::uuid, $2::uuid, $3, $4::uuid, $5)",
            {ownerId, migration, kind, entityParam, name}))
        refuse(400, "INVALID_ENTITY", "The doctor or technician is not this lab's.");
    return {200, OrderedJson {{"success", true}}};
}

FunctionsApi::Answer OfflineSyncFunction::migrateFinish(const std::string &ownerId, const OrderedJson &body)
{
    const MigrateFinish finish = readMigrateFinish(body);
    const std::optional<std::string> verdict
        = migrationAnswer(m_context, "select private.offline_sync_migrate_finish($1::uuid, $2::uuid, $3::jsonb)",
            {ownerId, finish.migration, finish.expectedJson});
    if (!verdict)
        badMigration();
    OrderedJson answer = OrderedJson {{"success", true}};
    const OrderedJson parsed = OrderedJson::parse(*verdict);
    for (const auto &[key, value] : parsed.items())
        answer[key] = value;
    return {200, answer};
}

} // namespace quorvel::backend

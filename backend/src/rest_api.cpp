#include "rest_api.h"

#include "http_server.h"
#include "http_util.h"
#include "log_text.h"
#include "rest_query.h"
#include "rest_sql_builder.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace quorvel::backend {

namespace {

const std::string kMainAlias = "\"t0\"";

// Accept: the singular media type asks for exactly one row as an object.
bool wantsSingleObject(const httplib::Request &req)
{
    return lowerCopy(req.get_header_value("Accept")).find("application/vnd.pgrst.object") != std::string::npos;
}

void checkAcceptable(const httplib::Request &req)
{
    if (!req.has_header("Accept"))
        return;
    const std::string accept = lowerCopy(req.get_header_value("Accept"));
    if (accept.empty() || accept.find("json") != std::string::npos || accept.find("*/*") != std::string::npos
        || accept.find("application/*") != std::string::npos)
        return;
    throw restError(406, "PGRST107", "None of these media types are available: " + accept);
}

ApiError singularError(long long rows)
{
    return restError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
        "The result contains " + std::to_string(rows) + " rows");
}

// The body of a single-object answer: the only element of the aggregated array, cut out where it
// is (an answer of megabytes is not copied).
void keepFirstElement(std::string &arrayText)
{
    const std::size_t open = arrayText.find('[');
    const std::size_t close = arrayText.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close <= open) {
        arrayText = "null";
        return;
    }
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t end = close;
    while (end > open + 1 && space(arrayText[end - 1]))
        --end;
    std::size_t begin = open + 1;
    while (begin < end && space(arrayText[begin]))
        ++begin;
    arrayText.erase(end);
    arrayText.erase(0, begin);
}

// Names are compared with the catalogue and echoed in errors, values bound as text: bytes that are
// not UTF-8 in any of them are refused before anything is parsed or run. A name (the path, a
// parameter's key, a select, order or column list) is a parse error; a value gets PostgreSQL's own
// answer, as the hosted service passes it on.
void checkUtf8(const std::string &resource, const QueryParams &params)
{
    static constexpr const char *kNotUtf8 = "the text is not valid UTF-8";
    if (!isValidUtf8(resource))
        throw restError(400, "PGRST100", "failed to parse path (" + resource + ")", kNotUtf8);
    for (const auto &[key, value] : params) {
        if (!isValidUtf8(key))
            throw restError(400, "PGRST100", "failed to parse query parameter (" + key + ")", kNotUtf8);
        const std::size_t valid = validUtf8Length(value);
        if (valid == value.size())
            continue;
        const bool names = key == "select" || key == "order" || key == "columns" || key == "on_conflict"
            || key == "limit" || key == "offset" || isEmbedOrder(key);
        if (names)
            throw restError(400, "PGRST100", "failed to parse " + key + " parameter (" + value + ")", kNotUtf8);
        throw invalidByteSequence(static_cast<unsigned char>(value[valid]));
    }
}

OrderedJson parseJsonBody(const httplib::Request &req)
{
    try {
        return parseOutsideJson(req.body);
    } catch (const JsonTooLarge &) {
        throw restError(413, "PGRST413", "The request body is too large");
    } catch (const JsonTooDeep &error) {
        throw restError(400, "PGRST102", "Empty or invalid json", error.what());
    } catch (const std::exception &) {
        throw restError(400, "PGRST102", "Empty or invalid json");
    }
}

// A JSON body as PostgreSQL is given it: the text as it was sent (less a byte order mark, which
// the parse here skips and PostgreSQL's does not), once its parsed value is gone. Never written
// again from that value, which would be held beside it, and could be four times as long (`1e9` is
// written `1000000000.0`).
std::string bodyText(const httplib::Request &req)
{
    std::string_view text = req.body;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return std::string(text);
}

std::string contentRange(long long offset, long long rows, std::optional<long long> total)
{
    const std::string totalText = total ? std::to_string(*total) : "*";
    if (rows == 0)
        return "*/" + totalText;
    return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/" + totalText;
}

void setPreferenceApplied(httplib::Response &res, const Preferences &prefs)
{
    if (prefs.applied.empty())
        return;
    std::string value;
    for (const std::string &p : prefs.applied)
        value += (value.empty() ? "" : ", ") + p;
    res.set_header("Preference-Applied", value);
}

// The pieces an answer comes from PostgreSQL in: libpq holds one piece at a time, never the whole.
constexpr std::size_t kAnswerPiece = 64u << 10;

// The statement that answers with `count` (its rows' count), `text` (the answer's text) and, when
// not empty, `total` (the exact count), selected `from`, in rows, in binary form: first the count,
// the answer's size in bytes and the total, then, when the answer is within `limit` bytes, its bytes
// in pieces of kAnswerPiece. The service learns an answer's size before any of it comes, and
// PostgreSQL never sends a larger one.
std::string piecedAnswer(RestSqlBuilder &builder, const std::string &count, const std::string &text,
    const std::string &total, const std::string &from, std::size_t limit)
{
    const std::string bound = builder.bind(std::to_string(limit));
    const std::string piece = std::to_string(kAnswerPiece);
    const bool withTotal = !total.empty();
    // The answer is made once, as the one row of "_a" (a level of its own, which the series then
    // cuts), and at no level below it: each level a select's text is carried through costs
    // PostgreSQL a copy of it.
    return "SELECT \"_p\".\"i\"::bigint, \"_a\".\"n\"::bigint, octet_length(\"_a\".\"x\")::bigint, "
        + std::string(withTotal ? "\"_a\".\"t\"::bigint" : "NULL::bigint")
        + ", CASE WHEN \"_p\".\"i\" > 0 THEN substring(\"_a\".\"x\" FROM (\"_p\".\"i\" - 1) * " + piece + " + 1 FOR "
        + piece + ") END FROM (SELECT " + count + ", convert_to(" + text + ", 'UTF8')" + (withTotal ? ", " + total : "")
        + from + " OFFSET 0) AS \"_a\"(\"n\", \"x\"" + (withTotal ? ", \"t\"" : "")
        + ") CROSS JOIN LATERAL generate_series(0, CASE WHEN octet_length(\"_a\".\"x\") <= " + bound
        + "::bigint THEN (octet_length(\"_a\".\"x\") + " + piece + " - 1) / " + piece + " ELSE 0 END) AS \"_p\"(\"i\")";
}

ApiError answerTooLarge(long long size, std::size_t limit)
{
    return restError(413, "54000",
        "The answer is too large: " + std::to_string(size) + " bytes, over the " + std::to_string(limit >> 20)
            + " MB this service sends at once",
        nullptr, "Ask for fewer rows at a time (limit, Range or narrower filters), or for fewer columns and embeds.");
}

// An answer that does not come as its statement sends it: an internal fault, never the client's.
[[noreturn]] void corruptAnswer(const std::string &what)
{
    throw std::runtime_error("the answer's pieces are corrupt: " + what);
}

} // namespace

RestAnswer readPiecedAnswer(
    PgConnection &conn, const std::string &sql, const std::vector<PgParam> &params, std::size_t limit, bool keepBody)
{
    RestAnswer answer;
    long long due = 0; // the index of the row that must come next
    std::optional<std::size_t> size;
    std::size_t received = 0;
    conn.stream(sql, params, [&](const PgResult &result, int row) {
        const long long index = result.binaryInteger(row, 0);
        const auto name = [](long long i) { return i == 0 ? std::string("the head") : "piece " + std::to_string(i); };
        if (index != due)
            corruptAnswer(name(index) + " came where " + name(due) + " was due");
        ++due;
        if (index == 0) {
            answer.rows = result.binaryInteger(row, 1);
            if (!result.isNull(row, 3))
                answer.total = result.binaryInteger(row, 3);
            if (result.isNull(row, 2))
                return;
            const long long bytes = result.binaryInteger(row, 2);
            if (bytes < 0)
                corruptAnswer("a size of " + std::to_string(bytes) + " bytes");
            if (bytes > static_cast<long long>(limit))
                throw answerTooLarge(bytes, limit);
            size = static_cast<std::size_t>(bytes);
            answer.body.emplace();
            if (keepBody) {
                // The answer and the piece that comes while it is put together.
                flow::reserveAnswer(*size + kAnswerPiece, *size + kAnswerPiece);
                answer.body->reserve(*size);
            }
            return;
        }
        if (!size)
            corruptAnswer("piece " + std::to_string(index) + " came for an answer of no text");
        const std::string_view piece = result.isNull(row, 4) ? std::string_view() : result.value(row, 4);
        if (piece.size() > *size - received)
            corruptAnswer(
                "piece " + std::to_string(index) + " goes past the " + std::to_string(*size) + " bytes announced");
        received += piece.size();
        if (keepBody)
            answer.body->append(piece);
    });
    if (size && received != *size)
        corruptAnswer(
            "they hold " + std::to_string(received) + " of the " + std::to_string(*size) + " bytes announced");
    return answer;
}

int restStatusForSqlState(const std::string &code, bool authenticated)
{
    if (code.size() == 5 && code.rfind("PT", 0) == 0
        && std::all_of(code.begin() + 2, code.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::stoi(code.substr(2));
    const auto starts = [&](const char *prefix) { return code.rfind(prefix, 0) == 0; };
    if (code == "42501")
        return authenticated ? 403 : 401;
    if (code == "23503" || code == "23505")
        return 409;
    if (code == "25006")
        return 405;
    if (code == "42883" || code == "42P01")
        return 404;
    if (code == "P0001")
        return 400;
    if (code == "53400")
        return 500;
    if (starts("08") || starts("53"))
        return 503;
    if (starts("0L") || starts("0P") || starts("28"))
        return 403;
    if (starts("54"))
        return 413;
    if (starts("09") || starts("25") || starts("2D") || starts("38") || starts("39") || starts("3B") || starts("40")
        || starts("55") || starts("57") || starts("58") || starts("F0") || starts("HV") || starts("P0") || starts("XX"))
        return 500;
    return 400;
}

ApiError restErrorFromPg(const PgError &error, bool authenticated)
{
    return restError(restStatusForSqlState(error.sqlstate(), authenticated), error.sqlstate(), error.message(),
        error.detail().empty() ? OrderedJson(nullptr) : OrderedJson(error.detail()),
        error.hint().empty() ? OrderedJson(nullptr) : OrderedJson(error.hint()));
}

RestApi::RestApi(GatewayContext &context)
    : m_context(context)
{ }

void RestApi::reserveReadAnswer() const
{
    // A read reserves the largest answer it may have before its statement runs (a client that holds
    // little, what is left for it: an everyday read's answer is a few kilobytes), so that a client
    // whose answers already fill its share or the bound is refused before the database works for
    // it. The answer's real size takes the reserve's place once known.
    flow::reserveAnswer(m_context.config().maxAnswerBytes + kAnswerPiece, 2 * kAnswerPiece);
}

void RestApi::handle(const httplib::Request &req, httplib::Response &res, const std::string &resource)
{
    const GatewayContext::BearerOutcome bearer = m_context.resolveBearer(req);
    if (bearer.state == GatewayContext::BearerOutcome::State::Expired)
        throw ApiError(401,
            OrderedJson {{"code", "PGRST303"}, {"details", nullptr}, {"hint", nullptr}, {"message", "JWT expired"}},
            {{"WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"JWT expired\""}});
    if (bearer.state == GatewayContext::BearerOutcome::State::Invalid)
        throw ApiError(401,
            OrderedJson {{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", bearer.problem}},
            {{"WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" + bearer.problem + "\""}});
    const Identity &identity = bearer.identity;

    // Byte ranges mean nothing here; rows are asked for with "Range: first-last".
    if (lowerCopy(trimCopy(req.get_header_value("Range"))).rfind("bytes=", 0) == 0)
        throw restError(416, "PGRST103", "Requested range not satisfiable", "Ranges count rows: Range: <first>-<last>");
    const auto schema = m_context.schema();
    const QueryParams params = parseQueryString(req.target);
    checkUtf8(resource, params);
    checkAcceptable(req);
    const bool single = wantsSingleObject(req);
    const Preferences prefs = parsePreferences(req);
    const std::string &method = req.method;
    const bool isRead = method == "GET" || method == "HEAD";

    if ((method == "POST" || method == "PATCH") && req.body.size() > m_context.config().maxRestBodyBytes)
        throw restError(413, "PGRST413", "The request body is too large");

    RestSqlBuilder builder(*schema);
    std::string sql;
    int successStatus = 200;
    bool withBody = true;
    bool mutation = false;
    long long offset = 0;

    if (resource.rfind("rpc/", 0) == 0) {
        const std::string name = resource.substr(4);
        if (method != "GET" && method != "HEAD" && method != "POST")
            throw restError(405, "PGRST101", "Only GET and POST verbs are allowed for functions");
        if (!isPlainIdentifier(name))
            throw restError(404, "PGRST202",
                "Could not find the function " + schema->schema() + "." + name + " in the schema cache");
        OrderedJson args = OrderedJson::object();
        const OutsideJsonRelease releaseArgs(args);
        if (method == "POST") {
            if (!trimCopy(req.body).empty())
                args = parseJsonBody(req);
            if (!args.is_object())
                throw restError(
                    400, "PGRST102", "Empty or invalid json", "Function arguments must be given as a JSON object");
        } else {
            args = callArguments(params);
        }
        const auto candidates = schema->functions(name);
        const FunctionInfo *chosen = nullptr;
        for (const FunctionInfo *f : candidates) {
            bool fits = true;
            for (const auto &[key, value] : args.items())
                if (std::none_of(f->args.begin(), f->args.end(), [&](const FunctionArg &a) { return a.name == key; }))
                    fits = false;
            for (const FunctionArg &a : f->args)
                if (!a.hasDefault && !args.contains(a.name))
                    fits = false;
            if (fits) {
                chosen = f;
                break;
            }
        }
        if (!chosen) {
            std::string names;
            for (const auto &[key, value] : args.items())
                names += (names.empty() ? "" : ", ") + key;
            throw restError(404, "PGRST202",
                "Could not find the function " + schema->schema() + "." + name + "(" + names + ") in the schema cache",
                "Searched for the function " + schema->schema() + "." + name
                    + (names.empty() ? " without parameters" : " with parameters " + names)
                    + ", but no matches were found in the schema cache.");
        }
        std::string recordType;
        std::string call = quoteIdent(schema->schema()) + "." + quoteIdent(chosen->name) + "(";
        bool first = true;
        for (const FunctionArg &a : chosen->args) {
            if (!args.contains(a.name))
                continue;
            recordType += (first ? "" : ", ") + quoteIdent(a.name) + " " + a.type;
            call += (first ? "" : ", ") + quoteIdent(a.name) + " := \"_a\"." + quoteIdent(a.name);
            first = false;
        }
        call += ")";
        // A body's arguments go as they were sent, and their parsed value before them.
        std::string argsText = method == "POST" && !args.empty() ? bodyText(req) : args.dump();
        releaseOutsideJson(args);
        const std::string argsFrom = first
            ? ""
            : "json_to_record(" + builder.bind(std::move(argsText)) + "::json) AS \"_a\"(" + recordType + ")";
        const std::string callFrom
            = " FROM " + (argsFrom.empty() ? "" : argsFrom + " CROSS JOIN LATERAL ") + call + " AS \"_r\"";
        const std::size_t limit = m_context.config().maxAnswerBytes;
        if (chosen->returnsVoid) {
            sql = piecedAnswer(builder, "0::bigint", "NULL::text", "",
                " FROM (SELECT " + call + (argsFrom.empty() ? "" : " FROM " + argsFrom) + ") AS \"_r\"", limit);
        } else if (chosen->returnsSet) {
            sql = piecedAnswer(
                builder, "count(*)::bigint", "coalesce(json_agg(\"_r\"), '[]')::text", "", callFrom, limit);
        } else if (chosen->returnsComposite) {
            sql = piecedAnswer(builder, "1::bigint", "row_to_json(\"_r\")::text", "", callFrom, limit);
        } else {
            sql = piecedAnswer(builder, "1::bigint", "to_json(\"_s\".\"_v\")::text", "",
                " FROM (SELECT " + call + " AS \"_v\"" + (argsFrom.empty() ? "" : " FROM " + argsFrom) + ") AS \"_s\"",
                limit);
        }
        const bool setResult = chosen->returnsSet;
        const bool voidResult = chosen->returnsVoid;
        const bool keepBody = method != "HEAD" && !voidResult;
        if (isRead && keepBody)
            reserveReadAnswer();
        const auto runStatement = [&](PgConnection &conn) {
            m_context.observeStatement(sql, builder.params());
            RestAnswer made = readPiecedAnswer(conn, sql, builder.params(), limit, keepBody);
            if (single && setResult && made.rows != 1)
                throw singularError(made.rows);
            return made;
        };
        // A transaction PostgreSQL ended to break a deadlock rolled back whole: it is run again.
        // A function that declares its own limit (a read whose cost is its lab's size) runs under it.
        RestAnswer answer = m_context.retryingDeadlocks([&] {
            return m_context.asIdentity(identity, isRead, method, req.path, runStatement, chosen->statementLimit);
        });
        if (voidResult) {
            sendNoContent(res, 204);
            return;
        }
        std::string body = answer.body ? std::move(*answer.body) : std::string("null");
        if (single && setResult) {
            keepFirstElement(body);
            sendJson(res, 200, std::move(body), "application/vnd.pgrst.object+json; charset=utf-8");
            return;
        }
        sendJson(res, 200, std::move(body));
        return;
    }

    if (resource.find('/') != std::string::npos || !isPlainIdentifier(resource))
        throw restError(404, "PGRST205",
            "Could not find the table '" + schema->schema() + "." + resource + "' in the schema cache");
    const TableInfo &table = builder.requireTable(resource);
    const std::string tableSql = builder.qualifiedTable(table);
    const RequestShape shape = parseShape(params, req);
    const bool representation = prefs.returning == Preferences::Return::Representation;
    std::string countSql;

    if (isRead) {
        std::vector<std::string> inner;
        const RestSqlBuilder::SelectList list = builder.selectList(table, shape.select, kMainAlias, inner, shape.order);
        std::string where = builder.whereClause(table, shape.filters, kMainAlias, shape.trees);
        for (const std::string &condition : inner)
            where += (where.empty() ? "" : " AND ") + condition;
        const std::string order = builder.orderClause(table, shape.order, kMainAlias);
        const std::string from = " FROM " + tableSql + " AS " + kMainAlias + (where.empty() ? "" : " WHERE " + where);
        std::string page = from + (order.empty() ? "" : " ORDER BY " + order);
        if (shape.limit)
            page += " LIMIT " + builder.bind(std::to_string(*shape.limit));
        if (shape.offset) {
            page += " OFFSET " + builder.bind(std::to_string(*shape.offset));
            offset = *shape.offset;
        }
        sql = piecedAnswer(builder, "count(*)::bigint",
            "coalesce(" + RestSqlBuilder::arrayOf(list, "\"r\"", true) + ", '[]')::text",
            prefs.countExact ? "(SELECT count(*) " + from + ")::bigint" : std::string(),
            " FROM " + RestSqlBuilder::rowsOf(list, kMainAlias, page, "\"r\""), m_context.config().maxAnswerBytes);
    } else if (method == "POST" || method == "PATCH" || method == "DELETE") {
        mutation = true;
        RestSqlBuilder::SelectList list {"\"t0\".*"};
        if (representation) {
            // An !inner embed only shapes the answer here: it cannot take back rows already written.
            std::vector<std::string> inner;
            list = builder.selectList(table, shape.select, kMainAlias, inner);
        }
        std::string statement;
        if (method == "POST") {
            // The rows are read here for their shape and their columns; PostgreSQL reads the text.
            std::vector<std::string> columns;
            bool oneRow = false;
            {
                OrderedJson body = parseJsonBody(req);
                const OutsideJsonRelease release(body);
                oneRow = body.is_object();
                if (!oneRow && (!body.is_array() || std::any_of(body.begin(), body.end(), [](const auto &v) {
                        return !v.is_object();
                    })))
                    throw restError(400, "PGRST102", "Empty or invalid json",
                        "The body must be a JSON object or an array of objects");
                if (!oneRow && body.empty()) {
                    res.set_header("Content-Range", "*/*");
                    if (single)
                        throw singularError(0);
                    if (representation)
                        sendJson(res, 201, std::string("[]"));
                    else
                        sendNoContent(res, 201);
                    return;
                }
                if (shape.columns) {
                    columns = *shape.columns;
                } else {
                    // The keys of all rows, once each: a column missing from every row is not
                    // written and keeps its default. Each key is looked up in the set, never in the
                    // rows again, since a row's own look-up is linear in its members; a key that is
                    // no column is refused as it is met, so the set holds the table's columns at most.
                    std::set<std::string> seen;
                    const auto collect = [&](const OrderedJson &row) {
                        for (const auto &[key, value] : row.items()) {
                            if (seen.count(key) > 0)
                                continue;
                            if (!table.column(key))
                                throw restError(400, "PGRST204",
                                    "Could not find the '" + key + "' column of '" + table.name
                                        + "' in the schema cache");
                            seen.insert(key);
                            columns.push_back(key);
                        }
                    };
                    if (oneRow)
                        collect(body);
                    else
                        for (const auto &row : body)
                            collect(row);
                }
            }
            for (const std::string &c : columns)
                if (!table.column(c))
                    throw restError(400, "PGRST204",
                        "Could not find the '" + c + "' column of '" + table.name + "' in the schema cache");
            std::string columnList;
            std::string sourceList;
            for (const std::string &c : columns) {
                columnList += (columnList.empty() ? "" : ", ") + quoteIdent(c);
                sourceList += (sourceList.empty() ? "" : ", ") + std::string("\"_b\".") + quoteIdent(c);
            }
            // Rows that name no column ({}) are rows of the table's defaults, one per object: a
            // select of no columns into no column list.
            statement = "INSERT INTO " + tableSql + " AS \"ins\" "
                + (columnList.empty() ? std::string() : "(" + columnList + ") ") + "SELECT " + sourceList
                + " FROM json_populate_recordset(NULL::" + tableSql + ", "
                + builder.bind(oneRow ? "[" + bodyText(req) + "]" : bodyText(req)) + "::json) AS \"_b\"";
            if (prefs.resolution != Preferences::Resolution::None) {
                const std::vector<std::string> conflict = shape.onConflict ? *shape.onConflict : table.primaryKey;
                if (conflict.empty())
                    throw restError(
                        400, "PGRST100", "An upsert needs on_conflict columns for a table without a primary key");
                std::string conflictList;
                for (const std::string &c : conflict) {
                    builder.requireColumn(table, c);
                    conflictList += (conflictList.empty() ? "" : ", ") + quoteIdent(c);
                }
                statement += " ON CONFLICT (" + conflictList + ")";
                // With no column given there is nothing to merge into the row already there.
                if (prefs.resolution == Preferences::Resolution::IgnoreDuplicates || columns.empty()) {
                    statement += " DO NOTHING";
                } else {
                    std::string sets;
                    for (const std::string &c : columns)
                        sets += (sets.empty() ? "" : ", ") + quoteIdent(c) + " = EXCLUDED." + quoteIdent(c);
                    statement += " DO UPDATE SET " + sets;
                }
            }
            statement += " RETURNING \"ins\".*";
            successStatus = 201;
        } else if (method == "PATCH") {
            // The columns are read here; PostgreSQL reads the text.
            std::string sets;
            {
                OrderedJson body = parseJsonBody(req);
                const OutsideJsonRelease release(body);
                if (!body.is_object())
                    throw restError(
                        400, "PGRST102", "Empty or invalid json", "The body of an update must be a JSON object");
                for (const auto &[key, value] : body.items()) {
                    if (!table.column(key))
                        throw restError(400, "PGRST204",
                            "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
                    sets += (sets.empty() ? "" : ", ") + quoteIdent(key) + " = \"_b\"." + quoteIdent(key);
                }
            }
            if (shape.filters.empty() && shape.trees.empty())
                throw restError(400, "21000", "UPDATE requires a WHERE clause");
            const std::string bodyParam = builder.bind(bodyText(req));
            const std::string where = builder.whereClause(table, shape.filters, "\"upd\"", shape.trees);
            if (sets.empty()) {
                // Nothing to change: answer with the rows the filters match, changing none.
                statement = "SELECT \"upd\".* FROM " + tableSql + " AS \"upd\" WHERE false AND " + bodyParam
                    + "::json IS NOT NULL AND " + where;
            } else {
                statement = "UPDATE " + tableSql + " AS \"upd\" SET " + sets
                    + " FROM (SELECT * FROM json_populate_record(NULL::" + tableSql + ", " + bodyParam
                    + "::json)) AS \"_b\" WHERE " + where + " RETURNING \"upd\".*";
            }
        } else {
            if (shape.filters.empty() && shape.trees.empty())
                throw restError(400, "21000", "DELETE requires a WHERE clause");
            statement = "DELETE FROM " + tableSql + " AS \"del\" WHERE "
                + builder.whereClause(table, shape.filters, "\"del\"", shape.trees) + " RETURNING \"del\".*";
        }
        sql = "WITH \"t0\" AS (" + statement + ") "
            + piecedAnswer(builder, "count(*)::bigint",
                representation ? "coalesce(" + RestSqlBuilder::arrayOf(list, "\"r\"", true) + ", '[]')::text"
                               : "NULL::text",
                "", " FROM " + RestSqlBuilder::rowsOf(list, kMainAlias, " FROM \"t0\"", "\"r\""),
                m_context.config().maxAnswerBytes);
        withBody = representation;
        if (!representation)
            successStatus = method == "POST" ? 201 : 204;
    } else {
        throw restError(405, "PGRST117", "Unsupported HTTP method: " + method);
    }

    const bool keepBody = withBody && method != "HEAD";
    if (isRead && keepBody)
        reserveReadAnswer();
    const auto runStatement = [&](PgConnection &conn) {
        m_context.observeStatement(sql, builder.params());
        RestAnswer made = readPiecedAnswer(conn, sql, builder.params(), m_context.config().maxAnswerBytes, keepBody);
        if (single && made.rows != 1)
            throw singularError(made.rows); // rolls back a write that touched the wrong number of rows
        return made;
    };
    // A transaction PostgreSQL ended to break a deadlock rolled back whole: it is run again.
    RestAnswer outcome = m_context.retryingDeadlocks(
        [&] { return m_context.asIdentity(identity, isRead, method, req.path, runStatement); });

    setPreferenceApplied(res, prefs);
    if (isRead || mutation) {
        const std::string range = isRead
            ? contentRange(offset, outcome.rows, outcome.total)
            : (method == "POST" ? std::string("*/*") : contentRange(0, outcome.rows, std::nullopt));
        res.set_header("Content-Range", range);
    }
    int status = successStatus;
    if (isRead && outcome.total && outcome.rows < *outcome.total && (shape.limit || shape.offset))
        status = 206;
    if (!withBody) {
        sendNoContent(res, status);
        return;
    }
    if (method == "HEAD") {
        res.status = status;
        return;
    }
    std::string body = outcome.body ? std::move(*outcome.body) : std::string("[]");
    if (single) {
        keepFirstElement(body);
        sendJson(res, status, std::move(body), "application/vnd.pgrst.object+json; charset=utf-8");
    } else {
        sendJson(res, status, std::move(body));
    }
}

} // namespace quorvel::backend

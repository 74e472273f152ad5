#include "rest_api.h"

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

// The body of a single-object answer: the only element of the aggregated array.
std::string firstElement(const std::string &arrayText)
{
    const std::size_t open = arrayText.find('[');
    const std::size_t close = arrayText.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close <= open)
        return "null";
    return trimCopy(std::string_view(arrayText).substr(open + 1, close - open - 1));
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

// The statement that answers `inner` (its rows' count, the answer's text and, with `withTotal`, the
// exact count) with the answer's text only when it is within `limit` bytes, and its size always:
// PostgreSQL never sends a larger answer to be refused here.
std::string boundedAnswer(RestSqlBuilder &builder, const std::string &inner, std::size_t limit, bool withTotal)
{
    const std::string bound = builder.bind(std::to_string(limit));
    return "SELECT \"_a\".\"n\", CASE WHEN octet_length(\"_a\".\"b\") <= " + bound
        + "::bigint THEN \"_a\".\"b\" END, octet_length(\"_a\".\"b\")::bigint" + (withTotal ? ", \"_a\".\"t\"" : "")
        + " FROM (" + inner + " OFFSET 0) AS \"_a\"(\"n\", \"b\"" + (withTotal ? ", \"t\"" : "") + ")";
}

// Thrown inside the request's transaction, so that a write that would answer too much is undone.
void checkAnswerSize(const PgResult &result, std::size_t limit)
{
    if (result.rows() == 0 || result.isNull(0, 2) || result.integer(0, 2) <= static_cast<long long>(limit))
        return;
    throw restError(413, "54000",
        "The answer is too large: " + result.text(0, 2) + " bytes, over the " + std::to_string(limit >> 20)
            + " MB this service sends at once",
        nullptr, "Ask for fewer rows at a time (limit, Range or narrower filters), or for fewer columns and embeds.");
}

} // namespace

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
            for (const auto &[key, value] : params)
                if (key != "apikey" && key != "select" && key != "order" && key != "limit" && key != "offset")
                    args[key] = value;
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
        if (chosen->returnsVoid) {
            sql = "SELECT 0::bigint, NULL::text FROM (SELECT " + call + (argsFrom.empty() ? "" : " FROM " + argsFrom)
                + ") AS \"_r\"";
        } else if (chosen->returnsSet) {
            sql = "SELECT count(*)::bigint, coalesce(json_agg(\"_r\"), '[]')::text FROM "
                + (argsFrom.empty() ? "" : argsFrom + " CROSS JOIN LATERAL ") + call + " AS \"_r\"";
        } else if (chosen->returnsComposite) {
            sql = "SELECT 1::bigint, row_to_json(\"_r\")::text FROM "
                + (argsFrom.empty() ? "" : argsFrom + " CROSS JOIN LATERAL ") + call + " AS \"_r\"";
        } else {
            sql = "SELECT 1::bigint, to_json(\"_s\".\"_v\")::text FROM (SELECT " + call + " AS \"_v\""
                + (argsFrom.empty() ? "" : " FROM " + argsFrom) + ") AS \"_s\"";
        }
        const bool setResult = chosen->returnsSet;
        const bool voidResult = chosen->returnsVoid;
        sql = boundedAnswer(builder, sql, m_context.config().maxAnswerBytes, false);
        const auto runStatement = [&](PgConnection &conn) {
            m_context.observeStatement(sql, builder.params());
            PgResult result = conn.exec(sql, builder.params());
            checkAnswerSize(result, m_context.config().maxAnswerBytes);
            const long long n = result.rows() > 0 ? result.integer(0, 0) : 0;
            std::string text = result.rows() > 0 && !result.isNull(0, 1) ? result.text(0, 1) : "null";
            if (single && setResult && n != 1)
                throw singularError(n);
            return std::make_pair(n, std::move(text));
        };
        auto [rows, body] = m_context.retryingDeadlocks(
            [&] { return m_context.asIdentity(identity, isRead, method, req.path, runStatement); });
        if (voidResult) {
            sendNoContent(res, 204);
            return;
        }
        if (single && setResult) {
            sendJson(res, 200, firstElement(body), "application/vnd.pgrst.object+json; charset=utf-8");
            return;
        }
        (void)rows;
        sendJson(res, 200, body);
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
        const std::string list = builder.selectList(table, shape.select, kMainAlias, inner);
        std::string where = builder.whereClause(table, shape.filters, kMainAlias, shape.trees);
        for (const std::string &condition : inner)
            where += (where.empty() ? "" : " AND ") + condition;
        const std::string order = builder.orderClause(table, shape.order, kMainAlias);
        const std::string from = " FROM " + tableSql + " AS " + kMainAlias + (where.empty() ? "" : " WHERE " + where);
        std::string page = "SELECT " + list + from + (order.empty() ? "" : " ORDER BY " + order);
        if (shape.limit)
            page += " LIMIT " + builder.bind(std::to_string(*shape.limit));
        if (shape.offset) {
            page += " OFFSET " + builder.bind(std::to_string(*shape.offset));
            offset = *shape.offset;
        }
        sql = boundedAnswer(builder,
            "SELECT count(*)::bigint, coalesce(json_agg(\"r\"), '[]')::text"
                + (prefs.countExact ? ", (SELECT count(*) " + from + ")::bigint" : std::string()) + " FROM (" + page
                + ") AS \"r\"",
            m_context.config().maxAnswerBytes, prefs.countExact);
    } else if (method == "POST" || method == "PATCH" || method == "DELETE") {
        mutation = true;
        std::string list = "\"t0\".*";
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
            + boundedAnswer(builder,
                std::string("SELECT count(*)::bigint, ")
                    + (representation ? "coalesce(json_agg(\"r\"), '[]')::text" : "NULL::text") + " FROM (SELECT "
                    + list + " FROM \"t0\") AS \"r\"",
                m_context.config().maxAnswerBytes, false);
        withBody = representation;
        if (!representation)
            successStatus = method == "POST" ? 201 : 204;
    } else {
        throw restError(405, "PGRST117", "Unsupported HTTP method: " + method);
    }

    struct Outcome
    {
        long long rows = 0;
        std::string body;
        std::optional<long long> total;
    };
    const bool countExact = prefs.countExact && isRead;
    const auto runStatement = [&](PgConnection &conn) {
        m_context.observeStatement(sql, builder.params());
        PgResult result = conn.exec(sql, builder.params());
        checkAnswerSize(result, m_context.config().maxAnswerBytes);
        Outcome o;
        o.rows = result.integer(0, 0);
        o.body = result.isNull(0, 1) ? std::string("[]") : result.text(0, 1);
        if (countExact)
            o.total = result.integer(0, 3);
        if (single && o.rows != 1)
            throw singularError(o.rows); // rolls back a write that touched the wrong number of rows
        return o;
    };
    // A transaction PostgreSQL ended to break a deadlock rolled back whole: it is run again.
    const Outcome outcome = m_context.retryingDeadlocks(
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
    if (single)
        sendJson(res, status, firstElement(outcome.body), "application/vnd.pgrst.object+json; charset=utf-8");
    else
        sendJson(res, status, outcome.body);
}

} // namespace quorvel::backend

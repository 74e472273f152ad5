#include "core/backend/postgrest_query.h"

#include "core/backend/answer_reading.h"
#include "core/backend/backend_client.h"

#include <QRegularExpression>

#include <stdexcept>

namespace quorvel {

namespace {

const char *const kObjectMediaType = "application/vnd.pgrst.object+json";

QString scalarText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number())
        return QString::fromStdString(value.dump());
    throw std::invalid_argument("a filter value must be a text, a number or a boolean");
}

// An item of an `in` list: texts are always quoted, with quotes and backslashes escaped, so
// that no text can end the item or the list.
QString listItemText(const Json &value)
{
    if (value.is_string()) {
        QString text = QString::fromStdString(value.get<std::string>());
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return scalarText(value);
}

// Removes blanks outside double quotes, as the select syntax ignores them.
QString cleanSelect(const QString &columns)
{
    QString out;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c.isSpace() && !quoted)
            continue;
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        out += c;
    }
    return out;
}

QString pgrstMultipleRowsDetails(qsizetype rows)
{
    return QStringLiteral("Results contain %1 rows, application/vnd.pgrst.object+json requires 1 row").arg(rows);
}

PostgrestError notOneRow(qsizetype rows)
{
    return PostgrestError(QStringLiteral("JSON object requested, multiple (or no) rows returned"), 406,
        QStringLiteral("PGRST116"), pgrstMultipleRowsDetails(rows));
}

// The answer as its shape asks for it: the rows, the one row, or the row or null.
Json shaped(Json body, PostgrestQuery::Shape shape, int status)
{
    switch (shape) {
    case PostgrestQuery::Shape::many:
        return body;
    case PostgrestQuery::Shape::single:
        if (body.is_object())
            return body;
        if (body.is_array() && body.size() == 1)
            return std::move(body.front());
        throw notOneRow(body.is_array() ? qsizetype(body.size()) : 0);
    case PostgrestQuery::Shape::maybeSingle:
        if (body.is_null() || body.is_object())
            return body;
        if (body.is_array()) {
            if (body.empty())
                return Json();
            if (body.size() == 1)
                return std::move(body.front());
            throw notOneRow(qsizetype(body.size()));
        }
        break;
    }
    throw BackendProtocolError(QStringLiteral("The server sent an answer that could not be read."), status);
}

// Each row of a list answer (none for an empty answer), turned by `each` when given; the rows are
// moved out, not copied.
QList<Json> rowsOf(Json body, const std::function<Json(Json)> &each, int status)
{
    QList<Json> out;
    if (body.is_null())
        return out;
    if (!body.is_array())
        throw BackendProtocolError(QStringLiteral("The server sent an answer that could not be read."), status);
    out.reserve(qsizetype(body.size()));
    for (Json &row : body)
        out.append(each ? each(std::move(row)) : std::move(row));
    return out;
}

} // namespace

bool isSafeIdentifier(const QString &name, bool allowHyphen)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    static const QRegularExpression hyphen(QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]{0,62}$"));
    return (allowHyphen ? hyphen : plain).match(name).hasMatch();
}

PostgrestQuery::PostgrestQuery(std::shared_ptr<BackendClient> client, QString path)
    : m_client(std::move(client))
    , m_path(std::move(path))
{ }

PostgrestQuery PostgrestQuery::select(const QString &columns) const
{
    PostgrestQuery q = *this;
    q.m_params.removeIf([](const auto &p) { return p.first == QLatin1String("select"); });
    q.m_params.prepend({QStringLiteral("select"), cleanSelect(columns)});
    q.m_returnRows = true;
    return q;
}

PostgrestQuery PostgrestQuery::insert(Json values) const
{
    PostgrestQuery q = *this;
    q.m_method = "POST";
    if (values.is_array()) {
        // Name every column any row has: rows may leave some out, and the table interface
        // wants the same columns for every row of a bulk insert.
        QStringList columns;
        for (const auto &row : values) {
            if (!row.is_object())
                throw std::invalid_argument("a bulk insert takes an array of objects");
            for (auto it = row.begin(); it != row.end(); ++it) {
                const QString column = QString::fromStdString(it.key());
                if (!columns.contains(column))
                    columns.append(column);
            }
        }
        if (!columns.isEmpty()) {
            QStringList quoted;
            for (const QString &c : columns)
                quoted.append(QLatin1Char('"') + c + QLatin1Char('"'));
            q.m_params.append({QStringLiteral("columns"), quoted.join(QLatin1Char(','))});
        }
    } else if (!values.is_object()) {
        throw std::invalid_argument("an insert takes an object or an array of objects");
    }
    q.m_body = std::move(values);
    return q;
}

PostgrestQuery PostgrestQuery::upsert(Json values, UpsertOptions options) const
{
    PostgrestQuery q = insert(std::move(values));
    q.m_upsert = true;
    q.m_ignoreDuplicates = options.ignoreDuplicates;
    if (!options.onConflict.isEmpty())
        q.m_params.append({QStringLiteral("on_conflict"), cleanSelect(options.onConflict)});
    return q;
}

PostgrestQuery PostgrestQuery::update(Json values) const
{
    if (!values.is_object())
        throw std::invalid_argument("an update takes an object");
    PostgrestQuery q = *this;
    q.m_method = "PATCH";
    q.m_body = std::move(values);
    return q;
}

PostgrestQuery PostgrestQuery::remove() const
{
    PostgrestQuery q = *this;
    q.m_method = "DELETE";
    q.m_body.reset();
    return q;
}

PostgrestQuery PostgrestQuery::filter(const QString &column, const char *op, const QString &value) const
{
    PostgrestQuery q = *this;
    q.m_params.append({column, QString::fromLatin1(op) + QLatin1Char('.') + value});
    return q;
}

PostgrestQuery PostgrestQuery::eq(const QString &column, const Json &value) const
{
    return filter(column, "eq", scalarText(value));
}

PostgrestQuery PostgrestQuery::neq(const QString &column, const Json &value) const
{
    return filter(column, "neq", scalarText(value));
}

PostgrestQuery PostgrestQuery::gt(const QString &column, const Json &value) const
{
    return filter(column, "gt", scalarText(value));
}

PostgrestQuery PostgrestQuery::gte(const QString &column, const Json &value) const
{
    return filter(column, "gte", scalarText(value));
}

PostgrestQuery PostgrestQuery::lt(const QString &column, const Json &value) const
{
    return filter(column, "lt", scalarText(value));
}

PostgrestQuery PostgrestQuery::lte(const QString &column, const Json &value) const
{
    return filter(column, "lte", scalarText(value));
}

PostgrestQuery PostgrestQuery::like(const QString &column, const QString &pattern) const
{
    return filter(column, "like", pattern);
}

PostgrestQuery PostgrestQuery::ilike(const QString &column, const QString &pattern) const
{
    return filter(column, "ilike", pattern);
}

PostgrestQuery PostgrestQuery::ilikeAny(const QStringList &columns, const QString &pattern) const
{
    // Quoted, a value may hold the commas and parentheses that separate the group's conditions.
    const QString value = listItemText(Json(pattern.toStdString()));
    QStringList conditions;
    for (const QString &column : columns)
        conditions.append(column + QStringLiteral(".ilike.") + value);
    PostgrestQuery q = *this;
    q.m_params.append({QStringLiteral("or"), QLatin1Char('(') + conditions.join(QLatin1Char(',')) + QLatin1Char(')')});
    return q;
}

PostgrestQuery PostgrestQuery::is(const QString &column, IsValue value) const
{
    switch (value) {
    case IsValue::null:
        return filter(column, "is", QStringLiteral("null"));
    case IsValue::true_:
        return filter(column, "is", QStringLiteral("true"));
    case IsValue::false_:
        return filter(column, "is", QStringLiteral("false"));
    case IsValue::unknown:
        break;
    }
    return filter(column, "is", QStringLiteral("unknown"));
}

PostgrestQuery PostgrestQuery::in(const QString &column, const Json &values) const
{
    if (!values.is_array())
        throw std::invalid_argument("an in filter takes an array");
    QStringList items;
    for (const auto &value : values)
        items.append(listItemText(value));
    return filter(column, "in", QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')'));
}

PostgrestQuery PostgrestQuery::order(const QString &column, OrderOptions options) const
{
    PostgrestQuery q = *this;
    const QString key = options.referencedTable.isEmpty() ? QStringLiteral("order")
                                                          : options.referencedTable + QStringLiteral(".order");
    QString value = column + (options.ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (options.nullsFirst)
        value += *options.nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
    for (auto &param : q.m_params) {
        if (param.first == key) {
            param.second += QLatin1Char(',') + value;
            return q;
        }
    }
    q.m_params.append({key, value});
    return q;
}

PostgrestQuery PostgrestQuery::limit(int count, const QString &referencedTable) const
{
    PostgrestQuery q = *this;
    const QString key
        = referencedTable.isEmpty() ? QStringLiteral("limit") : referencedTable + QStringLiteral(".limit");
    q.m_params.removeIf([&key](const auto &p) { return p.first == key; });
    q.m_params.append({key, QString::number(count)});
    return q;
}

PostgrestQuery PostgrestQuery::range(int from, int to, const QString &referencedTable) const
{
    if (from < 0 || to < from)
        throw std::invalid_argument("a range needs 0 <= from <= to");
    const QString prefix = referencedTable.isEmpty() ? QString() : referencedTable + QLatin1Char('.');
    PostgrestQuery q = limit(to - from + 1, referencedTable);
    const QString key = prefix + QStringLiteral("offset");
    q.m_params.removeIf([&key](const auto &p) { return p.first == key; });
    q.m_params.append({key, QString::number(from)});
    return q;
}

PostgrestQuery PostgrestQuery::pageFrom(
    const QString &keyColumn, const std::optional<KeyCursor> &after, int limit) const
{
    if (!after)
        return range(0, limit - 1);
    // Past the very row the last page ended with, by its time and then its id (the list's own
    // order).
    if (const auto at = splitTimeAndIdKey(after->key))
        return pagePast({keyColumn, QStringLiteral("id")}, QStringList {at->first, at->second}, limit);
    return lte(keyColumn, after->key).range(after->skipAtKey, after->skipAtKey + limit - 1);
}

PostgrestQuery PostgrestQuery::pagePast(
    const QStringList &columns, const std::optional<QStringList> &values, int limit) const
{
    if (!values)
        return range(0, limit - 1);
    if (columns.isEmpty() || values->size() != columns.size())
        throw std::invalid_argument("a row's values do not match the list's order");
    // Whatever was deleted or added meanwhile, no row is skipped or met twice: the first column
    // less, or equal and the rest past the row's, down to the last, which tells rows apart. The
    // plain bound on the first lets an index on it start the read at the cursor.
    const qsizetype last = columns.size() - 1;
    QString past;
    for (qsizetype i = last; i >= 0; --i) {
        const QString value = listItemText(Json(values->at(i).toStdString()));
        const QString less = QStringLiteral("%1.lt.%2").arg(columns.at(i), value);
        past = i == last ? less : QStringLiteral("%1,and(%2.eq.%3,%4)").arg(less, columns.at(i), value, past);
        if (i != last && i != 0)
            past = QStringLiteral("or(%1)").arg(past);
    }
    PostgrestQuery q = lte(columns.first(), values->first());
    q.m_params.append({QStringLiteral("or"), QLatin1Char('(') + past + QLatin1Char(')')});
    return q.range(0, limit - 1);
}

PostgrestQuery PostgrestQuery::timeout(std::chrono::milliseconds limit) const
{
    PostgrestQuery q = *this;
    q.m_timeout = limit;
    return q;
}

HttpRequest PostgrestQuery::buildRequest(Shape shape) const
{
    HttpRequest request;
    request.method = m_method;
    QByteArray query;
    for (const auto &[key, value] : m_params) {
        if (!query.isEmpty())
            query += '&';
        query += percentEncode(key) + '=' + percentEncode(value);
    }
    request.url = m_client->endpoint(QStringLiteral("/rest/v1/") + m_path);
    if (!query.isEmpty())
        request.url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);

    request.setHeader("Accept", shape == Shape::single ? kObjectMediaType : "application/json");
    const bool isRpc = m_path.startsWith(QLatin1String("rpc/"));
    if (m_method != "GET" && !isRpc) {
        QByteArrayList prefer;
        if (m_upsert)
            prefer.append(m_ignoreDuplicates ? "resolution=ignore-duplicates" : "resolution=merge-duplicates");
        prefer.append(m_returnRows ? "return=representation" : "return=minimal");
        request.setHeader("Prefer", prefer.join(','));
    }
    if (m_body) {
        request.setHeader("Content-Type", "application/json");
        request.body = dumpJson(*m_body).toUtf8();
    }
    if (m_timeout)
        request.timeout = *m_timeout;
    else
        request.timeout = std::chrono::milliseconds(0); // the client's default
    return request;
}

QCoro::Task<Json> PostgrestQuery::execute() const
{
    return run(*this, Shape::many);
}

QCoro::Task<Json> PostgrestQuery::single() const
{
    return run(*this, Shape::single);
}

QCoro::Task<std::optional<Json>> PostgrestQuery::maybeSingle() const
{
    return [](PostgrestQuery query) -> QCoro::Task<std::optional<Json>> {
        Json row = co_await run(std::move(query), Shape::maybeSingle);
        if (row.is_null())
            co_return std::nullopt;
        co_return row;
    }(*this);
}

QCoro::Task<qint64> PostgrestQuery::count() const
{
    return [](PostgrestQuery query) -> QCoro::Task<qint64> {
        // No rows, only the total: the answer's range ends in "/<total>".
        HttpRequest request = query.limit(0).buildRequest(Shape::many);
        request.setHeader("Prefer", "count=exact");
        QCoro::Task<HttpResponse> sending = query.m_client->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        if (!response.isSuccess())
            throwPostgrestError(response);
        const QByteArray range = response.header("Content-Range");
        bool ok = false;
        const qint64 total = range.mid(range.lastIndexOf('/') + 1).toLongLong(&ok);
        if (!ok || total < 0)
            throw BackendProtocolError(
                QStringLiteral("The server sent an answer that could not be read."), response.status);
        co_return total;
    }(*this);
}

QCoro::Task<QList<Json>> PostgrestQuery::rows(std::function<Json(Json)> each) const
{
    return [](PostgrestQuery query, std::function<Json(Json)> each) -> QCoro::Task<QList<Json>> {
        QCoro::Task<HttpResponse> sending = answer(query, Shape::many);
        HttpResponse response = co_await std::move(sending);
        auto listing = [each = std::move(each), status = response.status](
                           Json body) { return rowsOf(std::move(body), each, status); };
        // Moved, so that the body is let go where it is read, not here.
        QCoro::Task<QList<Json>> reading = readAnswer(std::move(response), std::move(listing));
        co_return co_await std::move(reading);
    }(*this, std::move(each));
}

QCoro::Task<HttpResponse> PostgrestQuery::answer(PostgrestQuery query, Shape shape)
{
    // The query (and with it the client) lives in this frame until the answer has come.
    QCoro::Task<HttpResponse> sending = query.m_client->send(query.buildRequest(shape));
    HttpResponse response = co_await std::move(sending);
    if (!response.isSuccess())
        throwPostgrestError(response);
    co_return response;
}

QCoro::Task<Json> PostgrestQuery::run(PostgrestQuery query, Shape shape)
{
    QCoro::Task<HttpResponse> sending = answer(std::move(query), shape);
    HttpResponse response = co_await std::move(sending);
    auto shaping = [shape, status = response.status](Json body) { return shaped(std::move(body), shape, status); };
    QCoro::Task<Json> reading = readAnswer(std::move(response), std::move(shaping));
    co_return co_await std::move(reading);
}

void throwPostgrestError(const HttpResponse &response)
{
    Json body;
    try {
        body = parseJson(response.body);
    } catch (const std::exception &) { }
    const QString message = jsonString(body, "message");
    if (message.isEmpty()) {
        throw BackendProtocolError(
            QStringLiteral("The server answered with an unexpected response (HTTP %1).").arg(response.status),
            response.status);
    }
    QString details = jsonString(body, "details");
    if (details.isEmpty() && body.contains("details") && !body["details"].is_null())
        details = dumpJson(body["details"]);
    throw PostgrestError(message, response.status, jsonString(body, "code"), details, jsonString(body, "hint"));
}

} // namespace quorvel

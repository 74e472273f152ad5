/*
 * Speaks the offline-sync function's JSON protocol over HTTP. Each action builds a body, and post
 * sends it with the publishable key, an optional bearer and an optional device token, then decodes
 * the answer. It returns the answer only when status 200 carries success true. Every other ending,
 * from a network error to a malformed body, leaves post as a SyncTransportException whose kind
 * callers decide by. The action methods then check the fields they need and throw a server failure
 * when these are missing.
 */
#include "core/sync/sync_transport.h"

#include "core/backend/backend_errors.h"
#include "core/config/supabase_config_values.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/errors.h"
#include "core/utils/json.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

const char *const kFunctionName = "offline-sync";
const char *const kNotUnderstood = "The server answer was not understood.";

// An answer body that is not valid UTF-8.
class MalformedAnswerText : public std::runtime_error
{
public:
    MalformedAnswerText()
        : std::runtime_error("the answer is not valid UTF-8")
    { }
};

// Marks an answer that lacks the fields an action needs. It is a server failure carrying the
// status it came with, which is 200 for an otherwise successful answer.
SyncTransportException notUnderstood(int status)
{
    return SyncTransportException(SyncFailureKind::server, QString::fromLatin1(kNotUnderstood), status);
}

// Returns none both when the key is absent and when its value is not a JSON string, so a numeric
// "code" counts as no code.
std::optional<QString> textField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::chrono::seconds clampRetryAfter(double seconds)
{
    const double whole = std::trunc(seconds);
    const double clamped = std::clamp(whole, 1.0, double(HttpSyncTransport::kMaxRetryAfter.count()));
    return std::chrono::seconds(qint64(clamped));
}

// The body's numeric retryAfter wins over the header. A header counts only when, once trimmed, it
// is plain ASCII digits that fit a qlonglong, so "120" gives 120 seconds (clamped), while "+5",
// "1.5" or an HTTP date give none.
std::optional<std::chrono::seconds> retryAfterFrom(
    const std::optional<Json> &answer, const std::optional<QString> &header)
{
    if (answer) {
        const auto it = answer->find("retryAfter");
        if (it != answer->end() && it->is_number())
            return clampRetryAfter(it->get<double>());
    }
    if (header) {
        // Only the number-of-seconds form; a date is not read.
        const QString text = header->trimmed();
        bool ok = false;
        const qlonglong seconds = text.toLongLong(&ok);
        // This rejects a leading sign and any non-ASCII digit that toLongLong alone would let
        // through.
        const bool digitsOnly = !text.isEmpty()
            && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        if (ok && digitsOnly)
            return clampRetryAfter(double(seconds));
    }
    return std::nullopt;
}

// Only 503 consults the body's code. A 503 with SERVER_NOT_READY reads as notReady, like 404; any
// other 503, and any unlisted status such as 500 or 200, is a server failure.
SyncFailureKind kindFor(int status, const std::optional<QString> &code)
{
    switch (status) {
    case 400:
    case 413:
        return SyncFailureKind::badRequest;
    case 401:
        return SyncFailureKind::unauthorized;
    case 403:
        return SyncFailureKind::forbidden;
    case 404:
        return SyncFailureKind::notReady;
    case 409:
        return SyncFailureKind::alreadyEnrolled;
    case 429:
        return SyncFailureKind::rateLimited;
    case 503:
        return code == QStringLiteral("SERVER_NOT_READY") ? SyncFailureKind::notReady : SyncFailureKind::server;
    default:
        return SyncFailureKind::server;
    }
}

// Offline failures carry no status code, so callers cannot tell them apart from one another by
// status.
SyncTransportException offlineFailure(const char *message)
{
    return SyncTransportException(SyncFailureKind::offline, QString::fromUtf8(message));
}

// Turns whatever went wrong on the way into the exception callers decide by.
SyncTransportException mapError(std::exception_ptr error)
{
    try {
        // Rethrowing is how the stored exception's type gets matched. A SyncTransportException
        // built by failure inside post comes back unchanged, keeping its status, retry time, code
        // and table.
        std::rethrow_exception(error);
    } catch (const SyncTransportException &e) {
        return e;
    } catch (const TransportError &e) {
        switch (e.kind()) {
        case TransportErrorKind::timedOut:
            return offlineFailure("The server did not answer in time.");
        case TransportErrorKind::hostNotFound:
        case TransportErrorKind::connectionRefused:
        case TransportErrorKind::connectTimedOut:
        case TransportErrorKind::networkUnreachable:
            return offlineFailure("No internet connection.");
        case TransportErrorKind::secureConnection:
            return offlineFailure("A secure connection could not be made.");
        // These kinds break out to the generic interruption message below the switch, as would a
        // kind that has no case here.
        case TransportErrorKind::connectionClosed:
        case TransportErrorKind::cancelled:
        case TransportErrorKind::other:
            break;
        }
        return offlineFailure("The connection was interrupted.");
    } catch (const ConfigError &e) {
        // The configuration detail goes only to the diagnostics log; the user sees a server
        // failure without it.
        StartupDiagnostics::log(QStringLiteral("HttpSyncTransport: not configured: ") + e.message());
        return SyncTransportException(
            SyncFailureKind::server, QStringLiteral("Quorvel is not configured to reach its server."));
    } catch (...) {
        // Everything else is logged by type name and reported as a server failure, so post only
        // ever lets SyncTransportException escape. An invalid UTF-8 answer lands here.
        StartupDiagnostics::log(QStringLiteral("HttpSyncTransport: unexpected ") + errorTypeName(error));
        return SyncTransportException(
            SyncFailureKind::server, QStringLiteral("Unexpected problem while contacting the server."));
    }
}

} // namespace

QString syncFailureKindName(SyncFailureKind kind)
{
    switch (kind) {
    case SyncFailureKind::offline:
        return QStringLiteral("offline");
    case SyncFailureKind::unauthorized:
        return QStringLiteral("unauthorized");
    case SyncFailureKind::forbidden:
        return QStringLiteral("forbidden");
    case SyncFailureKind::alreadyEnrolled:
        return QStringLiteral("alreadyEnrolled");
    case SyncFailureKind::rateLimited:
        return QStringLiteral("rateLimited");
    case SyncFailureKind::notReady:
        return QStringLiteral("notReady");
    case SyncFailureKind::badRequest:
        return QStringLiteral("badRequest");
    case SyncFailureKind::server:
        // Server breaks out instead of returning so that a value outside the enum also gets a
        // name.
        break;
    }
    return QStringLiteral("server");
}

// The what() text is fixed at construction: kind rateLimited, status 429 and message "Slow down"
// give "SyncTransportException(rateLimited, 429): Slow down", and a missing status prints as null.
SyncTransportException::SyncTransportException(SyncFailureKind kind, QString message, std::optional<int> statusCode,
    std::optional<std::chrono::seconds> retryAfter, std::optional<QString> code, std::optional<QString> table)
    : std::runtime_error(
        QStringLiteral("SyncTransportException(%1, %2): %3")
            .arg(syncFailureKindName(kind), statusCode ? QString::number(*statusCode) : QStringLiteral("null"), message)
            .toStdString())
    , kind(kind)
    , message(std::move(message))
    , statusCode(statusCode)
    , retryAfter(retryAfter)
    , code(std::move(code))
    , table(std::move(table))
{ }

QString SyncTransportException::text() const
{
    return QString::fromStdString(what());
}

SyncEndpoint configuredSyncEndpoint()
{
    return SyncEndpoint {
        SupabaseConfigValues::url(), SupabaseConfigValues::read(QStringLiteral("SUPABASE_PUBLISHABLE_KEY"))};
}

HttpSyncTransport::HttpSyncTransport(std::shared_ptr<HttpTransport> http, Clock &clock, SyncEndpointSource endpoint)
    : m_http(std::move(http))
    , m_clock(clock)
    , m_endpoint(std::move(endpoint))
{ }

// Trailing slashes are dropped before the path is joined, so a base ending in "/" or "//" still
// yields a single slash before functions/v1.
QString HttpSyncTransport::endpointUrl() const
{
    QString base = m_endpoint().baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/functions/v1/") + QString::fromLatin1(kFunctionName);
}

// The code, message and table fields are read only from an object answer. Without a message, the
// text names the status, for example "The server answered 502.".
SyncTransportException HttpSyncTransport::failure(
    int status, const std::optional<Json> &answer, const std::optional<QString> &retryAfterHeader)
{
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<QString> table;
    if (answer) {
        code = textField(*answer, "code");
        message = textField(*answer, "message");
        table = textField(*answer, "table");
    }
    return SyncTransportException(kindFor(status, code),
        message.value_or(QStringLiteral("The server answered %1.").arg(status)), status,
        retryAfterFrom(answer, retryAfterHeader), code, table);
}

QCoro::Task<Json> HttpSyncTransport::post(Json body, std::chrono::milliseconds timeout,
    std::optional<QString> deviceToken, std::optional<QString> bearer) const
{
    try {
        // The endpoint is read once per request, so apikey and the default bearer use the same key
        // even if the source changes mid-call.
        const SyncEndpoint endpoint = m_endpoint();
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(endpointUrl());
        request.timeout = timeout;
        request.setHeader("Content-Type", "application/json");
        request.setHeader("apikey", endpoint.publishableKey.toUtf8());
        // Without a bearer, the publishable key itself is the bearer; only enroll passes a user
        // access token here.
        request.setHeader("Authorization", "Bearer " + bearer.value_or(endpoint.publishableKey).toUtf8());
        if (deviceToken)
            request.setHeader("x-device-token", deviceToken->toUtf8());
        request.body = QByteArray::fromStdString(body.dump());

        QCoro::Task<HttpResponse> sending = sendHttpRequest(m_http, std::move(request), m_clock);
        const HttpResponse response = co_await std::move(sending);

        // Strict, stateless decoding: any invalid byte makes the whole answer an error, even on a
        // 200 answer.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(response.body);
        if (decoder.hasError())
            throw MalformedAnswerText();
        std::optional<Json> answer;
        // A body that is not JSON, or not an object, leaves answer empty instead of failing, so
        // failure can still classify it by status alone.
        try {
            Json parsed = parseJson(text);
            if (parsed.is_object())
                answer = std::move(parsed);
        } catch (const Json::exception &) { }
        // Both conditions are needed. A 200 answer whose success is missing, false or not a
        // boolean goes through failure as a server failure with status 200.
        if (response.status == 200 && answer) {
            const auto success = answer->find("success");
            if (success != answer->end() && success->is_boolean() && success->get<bool>())
                co_return std::move(*answer);
        }
        // An empty retry-after header is treated the same as an absent one.
        const QByteArray retryAfter = response.header("retry-after");
        throw failure(response.status, answer,
            retryAfter.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLatin1(retryAfter)));
    } catch (...) {
        // This also catches the exception thrown just above, which mapError passes through
        // unchanged.
        throw mapError(std::current_exception());
    }
}

// Enrolment sends no device token and proves the lab's sign-in with the user's access token as the
// bearer. An answer without a non-empty syncToken string is a not-understood failure.
QCoro::Task<QString> HttpSyncTransport::enroll(QString deviceId, QString accountId, QString userAccessToken) const
{
    Json body = Json::object();
    body["action"] = "enroll";
    body["accountId"] = accountId;
    body["fp"] = deviceId;
    QCoro::Task<Json> call = post(std::move(body), kDefaultTimeout, std::nullopt, userAccessToken);
    const Json answer = co_await std::move(call);
    const auto token = textField(answer, "syncToken");
    if (!token || token->isEmpty())
        throw notUnderstood(200);
    co_return *token;
}

// Items go out in order through toWire. A result entry that is not an object, or lacks a string
// itemId or result, is skipped, so the response may hold fewer results than items sent; reason
// stays optional.
QCoro::Task<SyncPushResponse> HttpSyncTransport::push(
    std::vector<SyncOutboxItem> items, QString accountId, Json meta, QString token) const
{
    Json wire = Json::array();
    for (const SyncOutboxItem &item : items)
        wire.push_back(item.toWire());
    Json body = Json::object();
    body["action"] = "push";
    body["accountId"] = accountId;
    body["items"] = std::move(wire);
    body["meta"] = std::move(meta);
    QCoro::Task<Json> call = post(std::move(body), kDefaultTimeout, token);
    const Json answer = co_await std::move(call);
    const auto results = answer.find("results");
    // Unlike a bad entry, a missing or non-array results field fails the whole batch.
    if (results == answer.end() || !results->is_array())
        throw notUnderstood(200);
    SyncPushResponse response;
    for (const Json &element : *results) {
        if (!element.is_object())
            continue;
        const auto itemId = textField(element, "itemId");
        const auto result = textField(element, "result");
        if (!itemId || !result)
            continue;
        response.results.push_back(SyncItemResult {*itemId, *result, textField(element, "reason")});
    }
    co_return response;
}

namespace {

// The start of every action's body: its name and the lab it speaks for, in that order.
Json actionBody(const char *action, const QString &accountId)
{
    Json body = Json::object();
    body["action"] = action;
    body["accountId"] = accountId;
    return body;
}

} // namespace

QCoro::Task<ModeDirective> HttpSyncTransport::directive(QString accountId, QString token) const
{
    Json body = actionBody("directive", accountId);
    QCoro::Task<Json> call = post(std::move(body), kDefaultTimeout, token);
    const Json answer = co_await std::move(call);
    // Parsing is left to ModeDirective::fromServer, which gets the transport clock's current time
    // alongside the answer.
    co_return ModeDirective::fromServer(answer, m_clock.now());
}

QCoro::Task<MigrationStart> HttpSyncTransport::migrateBegin(QString accountId, QString token) const
{
    Json body = actionBody("migrate_begin", accountId);
    QCoro::Task<Json> call = post(std::move(body), kDefaultTimeout, token);
    const Json answer = co_await std::move(call);
    const auto id = answer.find("migrationId");
    const auto tables = answer.find("tables");
    // Both a string migrationId and a non-empty tables array are required; a table entry that is
    // not a string is kept as its JSON text, not dropped.
    if (id == answer.end() || !id->is_string() || tables == answer.end() || !tables->is_array() || tables->empty())
        throw SyncTransportException(
            SyncFailureKind::server, QStringLiteral("The server answer was not understood."), 200);
    MigrationStart start;
    start.migrationId = QString::fromStdString(id->get<std::string>());
    for (const Json &table : *tables)
        start.tables << (table.is_string() ? QString::fromStdString(table.get<std::string>()) : dumpJson(table));
    co_return start;
}

QCoro::Task<> HttpSyncTransport::migratePush(
    QString accountId, QString migrationId, QString table, std::vector<Json> rows, QString token) const
{
    Json body = actionBody("migrate_push", accountId);
    body["migrationId"] = migrationId;
    body["table"] = table;
    body["rows"] = Json(std::move(rows));
    QCoro::Task<Json> call = post(std::move(body), kMigrateTimeout, token);
    // Only post's success check applies here; the answer's contents are not read.
    co_await std::move(call);
}

QCoro::Task<> HttpSyncTransport::migrateFile(QString accountId, QString migrationId, QString kind,
    std::optional<QString> entityId, QByteArray bytes, QString token) const
{
    Json body = actionBody("migrate_file", accountId);
    body["migrationId"] = migrationId;
    body["kind"] = kind;
    if (entityId)
        body["entityId"] = *entityId;
    // The file travels base64-encoded inside the JSON body under the longer migration timeout;
    // entityId is left out of the body when there is none.
    body["contentBase64"] = QString::fromLatin1(bytes.toBase64());
    QCoro::Task<Json> call = post(std::move(body), kMigrateTimeout, token);
    co_await std::move(call);
}

QCoro::Task<MigrationVerdict> HttpSyncTransport::migrateFinish(
    QString accountId, QString migrationId, Json expected, QString token) const
{
    Json body = actionBody("migrate_finish", accountId);
    body["migrationId"] = migrationId;
    body["expected"] = std::move(expected);
    QCoro::Task<Json> call = post(std::move(body), kMigrateTimeout, token);
    const Json answer = co_await std::move(call);
    MigrationVerdict verdict;
    const auto verified = answer.find("verified");
    // Verified is false unless the answer holds a literal true. Mismatches keeps only object
    // entries and stays empty when the field is missing or not an array.
    verdict.verified = verified != answer.end() && verified->is_boolean() && verified->get<bool>();
    const auto mismatches = answer.find("mismatches");
    if (mismatches != answer.end() && mismatches->is_array()) {
        for (const Json &each : *mismatches) {
            if (each.is_object())
                verdict.mismatches.push_back(each);
        }
    }
    co_return verdict;
}

} // namespace quorvel

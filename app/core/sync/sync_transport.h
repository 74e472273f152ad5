#pragma once

// Every exchange of an offline-mode PC with the backend's `offline-sync` server function: one
// POST of a JSON object naming an action. Any outcome but a usable answer becomes a
// SyncTransportException whose kind tells the caller what to do. No state is kept: one instance
// serves every caller.
//
// The device's sync token is a secret: it goes only into the x-device-token header of this PC's
// own requests to the configured server, and never into a message, a log line or an error.

#include "core/async/clock.h"
#include "core/backend/http_transport.h"
#include "core/sync/mode_directive.h"
#include "core/sync/sync_outbox_item.h"
#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Who a PC speaks for: the offline owner's account id and this PC's id.
struct SyncIdentity
{
    QString accountId;
    QString deviceId;
};

enum class SyncFailureKind {
    offline, // no answer came
    unauthorized, // 401: the sync token (or the user's sign-in) was not accepted
    forbidden, // 403
    alreadyEnrolled, // 409
    rateLimited, // 429
    notReady, // 404, or 503 with the code SERVER_NOT_READY
    badRequest, // 400 or 413
    server, // anything else
};

QString syncFailureKindName(SyncFailureKind kind);

class SyncTransportException : public std::runtime_error
{
public:
    SyncTransportException(SyncFailureKind kind, QString message, std::optional<int> statusCode = std::nullopt,
        std::optional<std::chrono::seconds> retryAfter = std::nullopt, std::optional<QString> code = std::nullopt,
        std::optional<QString> table = std::nullopt);

    SyncFailureKind kind;
    QString message;
    std::optional<int> statusCode; // none when no answer came
    std::optional<std::chrono::seconds> retryAfter;
    std::optional<QString> code; // the answer's "code"
    std::optional<QString> table; // the answer's "table"

    // "SyncTransportException(<kind>, <status or null>): <message>"
    QString text() const;
};

// The server's word on one pushed item.
struct SyncItemResult
{
    QString itemId;
    QString result; // applied, duplicate, stale, conflict, rejected, ...
    std::optional<QString> reason;
};

struct SyncPushResponse
{
    std::vector<SyncItemResult> results;
};

// Where the server function is: the backend's base URL and its publishable key. Reading them
// may throw ConfigError.
struct SyncEndpoint
{
    QString baseUrl;
    QString publishableKey;
};
using SyncEndpointSource = std::function<SyncEndpoint()>;
// The configuration file's SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY.
SyncEndpoint configuredSyncEndpoint();

// The server's start of a migration: its id and the tables it expects, in upload order.
struct MigrationStart
{
    QString migrationId;
    QStringList tables;
};

// The server's verdict on a finished migration.
struct MigrationVerdict
{
    bool verified = false;
    std::vector<Json> mismatches; // objects, each naming at least its "table"
};

class HttpSyncTransport
{
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout {25000};
    static constexpr std::chrono::seconds kMaxRetryAfter {3600};

    explicit HttpSyncTransport(std::shared_ptr<HttpTransport> http, Clock &clock = Clock::system(),
        SyncEndpointSource endpoint = configuredSyncEndpoint);

    // The frame of every action. Success is a 200 answer that is a JSON object whose "success"
    // is true; it is returned. `bearer` replaces the publishable key after "Bearer " (the
    // signed-in user's access token, for an enrolment).
    QCoro::Task<Json> post(Json body, std::chrono::milliseconds timeout = kDefaultTimeout,
        std::optional<QString> deviceToken = std::nullopt, std::optional<QString> bearer = std::nullopt) const;

    // The exception for an answer that is not a success.
    static SyncTransportException failure(
        int status, const std::optional<Json> &answer, const std::optional<QString> &retryAfterHeader);

    // Asks for a new sync token for this PC, proving the lab's sign-in with the user's access
    // token: the server gives a lab's token only to that lab's signed-in user.
    QCoro::Task<QString> enroll(QString deviceId, QString accountId, QString userAccessToken) const;
    QCoro::Task<SyncPushResponse> push(
        std::vector<SyncOutboxItem> items, QString accountId, Json meta, QString token) const;
    QCoro::Task<ModeDirective> directive(QString accountId, QString token) const;

    // The four steps of moving the lab's offline data online (see ModeSwitchService).
    static constexpr std::chrono::milliseconds kMigrateTimeout {120000};
    QCoro::Task<MigrationStart> migrateBegin(QString accountId, QString token) const;
    QCoro::Task<> migratePush(
        QString accountId, QString migrationId, QString table, std::vector<Json> rows, QString token) const;
    QCoro::Task<> migrateFile(QString accountId, QString migrationId, QString kind, std::optional<QString> entityId,
        QByteArray bytes, QString token) const;
    QCoro::Task<MigrationVerdict> migrateFinish(
        QString accountId, QString migrationId, Json expected, QString token) const;

    QString endpointUrl() const;

private:
    std::shared_ptr<HttpTransport> m_http;
    Clock &m_clock;
    SyncEndpointSource m_endpoint;
};

} // namespace quorvel

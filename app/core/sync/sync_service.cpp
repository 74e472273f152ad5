#include "core/sync/sync_service.h"

#include "core/backup/local_backup_service.h"

#include "core/backend/backend_client.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "core/di/clock_provider.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/storage/secure_store.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/date_time.h"
#include "core/utils/numbers.h"

#include <algorithm>
#include <exception>
#include <map>

namespace quorvel {

namespace {

using namespace std::chrono_literals;

const char *const kServerProblem = "The sync server had a problem. It will try again automatically.";
const char *const kNeedsReset
    = "This PC's sync access has to be reset by Quorvel. Everything else works normally and waiting items are kept.";
const char *const kNeedsSignIn = kSyncNeedsSignInMessage;
const char *const kWaitALittle = "The server asked this PC to wait a little. It will try again automatically.";

constexpr std::chrono::seconds kEnrollBlock {7200};
constexpr std::chrono::seconds kRateLimitDefault {300};
constexpr std::chrono::seconds kManualRequeueInterval {120};
constexpr std::chrono::seconds kScheduledRequeueInterval {21600};
// A refusal reason is kept with the item; the server's text is cut to a sensible length.
constexpr qsizetype kMaxReasonLength = 500;

// Whether a refused push blames one of its items. Only then can a smaller part go through; a
// refusal of the request itself (an unknown account, a malformed frame) meets every part alike,
// and splitting it would end every item refused for good.
bool blamesAnItem(const SyncTransportException &failure)
{
    if (failure.kind != SyncFailureKind::badRequest)
        return false;
    return failure.statusCode == 413 || (failure.statusCode == 400 && failure.code == QStringLiteral("INVALID_ITEM"));
}

namespace key {
const QString lastAttemptAt = QStringLiteral("last_attempt_at");
const QString lastMessage = QString::fromLatin1(kSyncLastMessageKey);
const QString pausedReason = QString::fromLatin1(kSyncPausedReasonKey);
const QString lastSuccessAt = QString::fromLatin1(kSyncLastSuccessKey);
const QString consecutiveFailures = QStringLiteral("consecutive_failures");
const QString blockedUntil = QStringLiteral("blocked_until");
const QString enrollBlockedUntil = QStringLiteral("enroll_blocked_until");
const QString retryRefusedAt = QStringLiteral("retry_refused_at");
const QString modeDirective = QStringLiteral("mode_directive");
} // namespace key

QString text(const char *message)
{
    return QString::fromUtf8(message);
}

SyncRunSummary summary(SyncOutcome outcome, const char *message)
{
    return SyncRunSummary {outcome, text(message)};
}

class NeverBusy final : public SyncBackupGate
{
public:
    bool isBusy() const override { return false; }
};

// The backup chain's own flag: a run stands aside while a backup or a restore is queued or runs.
class BackupServiceGate final : public SyncBackupGate
{
public:
    explicit BackupServiceGate(std::shared_ptr<LocalBackupService> backups)
        : m_backups(std::move(backups))
    { }
    bool isBusy() const override { return m_backups->isBusy(); }

private:
    std::shared_ptr<LocalBackupService> m_backups;
};

} // namespace

QString syncOutcomeName(SyncOutcome outcome)
{
    switch (outcome) {
    case SyncOutcome::ok:
        return QStringLiteral("ok");
    case SyncOutcome::nothingToDo:
        return QStringLiteral("nothingToDo");
    case SyncOutcome::offline:
        return QStringLiteral("offline");
    case SyncOutcome::rateLimited:
        return QStringLiteral("rateLimited");
    case SyncOutcome::notReady:
        return QStringLiteral("notReady");
    case SyncOutcome::paused:
        return QStringLiteral("paused");
    case SyncOutcome::error:
        break;
    }
    return QStringLiteral("error");
}

QCoro::Task<std::optional<QString>> syncUserTokenFrom(std::shared_ptr<BackendClient> client, QString accountId)
{
    try {
        if (!client)
            co_return std::nullopt;
        const std::optional<AuthSession> &session = client->auth().currentSession();
        if (!session || session->user.id != accountId)
            co_return std::nullopt;
        QCoro::Task<QString> bearer = client->auth().bearerToken();
        const QString token = co_await std::move(bearer);
        // The renewal may have ended the session, or it may now be another account's.
        const std::optional<AuthSession> &renewed = client->auth().currentSession();
        if (!renewed || renewed->user.id != accountId || renewed->accessToken != token)
            co_return std::nullopt;
        co_return std::optional<QString>(token);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("SyncService: no signed-in session to enrol with (%1)")
                                    .arg(errorTypeName(std::current_exception())));
        co_return std::nullopt;
    }
}

bool SyncRunSummary::needsSignIn() const
{
    return pausedReason == QString::fromLatin1(kSyncNeedsSignIn);
}

SyncSessionException::SyncSessionException(const QString &message, std::optional<QString> pausedReason)
    : UserFacingError(message)
    , m_pausedReason(std::move(pausedReason))
{ }

bool SyncSessionException::needsSignIn() const
{
    return m_pausedReason == QString::fromLatin1(kSyncNeedsSignIn);
}

SyncService::SyncService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
    , m_runs([this] { return limitedRun(); }, SharedTask<SyncRunSummary>::Policy::SingleFlight)
{
    if (!m_deps.backupGate)
        m_deps.backupGate = std::make_shared<NeverBusy>();
}

SyncService::~SyncService() = default;

Clock &SyncService::clock() const
{
    return m_deps.clock ? *m_deps.clock : Clock::system();
}

// ---- the run in flight -----------------------------------------------------------------------

bool SyncService::isRunning() const
{
    return m_runs.isRunning();
}

QCoro::Task<SyncRunSummary> SyncService::runOnce(OfflineOwnerRecord record, bool manual)
{
    if (!m_runs.isRunning()) {
        m_nextRecord = std::move(record);
        m_nextManual = manual;
    }
    QCoro::Task<SyncRunSummary> joined = m_runs.get();
    co_return co_await std::move(joined);
}

QCoro::Task<SyncRunSummary> SyncService::limitedRun()
{
    const OfflineOwnerRecord record = *m_nextRecord;
    const bool manual = m_nextManual;
    try {
        QCoro::Task<SyncRunSummary> limited = withTimeout(run(record, manual), kRunLimit, clock());
        co_return co_await std::move(limited);
    } catch (const TimeoutError &) {
        co_return summary(SyncOutcome::error,
            "Syncing took too long and was stopped. Everything waiting is kept and will be retried.");
    }
}

QCoro::Task<bool> SyncService::waitUntilIdle()
{
    if (!m_runs.isRunning())
        co_return true;
    try {
        QCoro::Task<SyncRunSummary> waiting = withTimeout(m_runs.get(), kIdleWait, clock());
        co_await std::move(waiting);
        co_return true;
    } catch (...) {
        co_return !m_runs.isRunning();
    }
}

QCoro::Task<bool> SyncService::runLastSync(
    OfflineOwnerRecord owner, std::chrono::seconds limit, Clock &clock, QString who)
{
    try {
        QCoro::Task<SyncRunSummary> running = runOnce(std::move(owner), true);
        QCoro::Task<SyncRunSummary> bounded = withTimeout(std::move(running), limit, clock);
        co_await std::move(bounded);
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("%1: the last sync did not finish (%2)").arg(who, errorTypeName(std::current_exception())));
    }
    QCoro::Task<bool> waiting = waitUntilIdle();
    const bool idle = co_await std::move(waiting);
    if (!idle)
        StartupDiagnostics::log(QStringLiteral("%1: a sync run was still going after the last sync").arg(who));
    co_return idle;
}

// ---- the run ---------------------------------------------------------------------------------

QCoro::Task<SyncRunSummary> SyncService::run(OfflineOwnerRecord owner, bool manual)
{
    if (m_deps.backupGate->isBusy())
        co_return summary(SyncOutcome::nothingToDo, "A backup or restore is running. Syncing continues afterwards.");
    std::exception_ptr unexpected;
    try {
        if (!manual) {
            QCoro::Task<std::optional<QDateTime>> reading = readTime(key::blockedUntil);
            const std::optional<QDateTime> blockedUntil = co_await std::move(reading);
            if (blockedUntil && *blockedUntil > clock().now())
                co_return summary(SyncOutcome::rateLimited, kWaitALittle);
        }
        const SyncIdentity identity {owner.ownerId, owner.deviceId};
        QCoro::Task<> heartbeat = queueHeartbeat(identity, owner.ownerId);
        co_await std::move(heartbeat);
        QCoro::Task<SyncRunSummary> sending = sendQueued(identity, manual);
        const SyncRunSummary sent = co_await std::move(sending);
        QCoro::Task<SyncRunSummary> after = afterSend(identity, sent, manual);
        co_return co_await std::move(after);
    } catch (...) {
        unexpected = std::current_exception();
    }
    StartupDiagnostics::log(QStringLiteral("SyncService: unexpected ") + describeError(unexpected));
    QCoro::Task<SyncRunSummary> recording = record(
        SyncOutcome::error, text("Syncing hit an unexpected problem and will try again later. Nothing was lost."));
    co_return co_await std::move(recording);
}

QCoro::Task<> SyncService::queueHeartbeat(SyncIdentity identity, QString ownerId)
{
    try {
        QCoro::Task<SyncCounts> counting = SyncOutbox::counts();
        const SyncCounts counts = co_await std::move(counting);
        Json payload = Json::object();
        payload["appVersion"] = kAppVersion;
        payload["schemaVersion"] = LocalDatabase::kSchemaVersion;
        payload["os"] = "windows";
        payload["outboxPending"] = counts.pending;
        payload["outboxFailed"] = counts.failed;
        QCoro::Task<SyncEnqueueResult> queuing = SyncOutbox::enqueue(QString::fromLatin1(SyncChannels::kHeartbeat),
            identity.accountId, QStringLiteral("device"), SyncOp::upsert, ownerId, std::move(payload));
        co_await std::move(queuing);
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("SyncService: could not queue the heartbeat: ") + errorTypeName(std::current_exception()));
    }
}

QCoro::Task<> SyncService::requeueRefusedItems(bool manual)
{
    try {
        const QDateTime now = clock().now().toUTC();
        QCoro::Task<std::optional<QDateTime>> reading = readTime(key::retryRefusedAt);
        const std::optional<QDateTime> last = co_await std::move(reading);
        const std::chrono::seconds interval = manual ? kManualRequeueInterval : kScheduledRequeueInterval;
        if (last && *last <= now && last->secsTo(now) < interval.count())
            co_return;
        QCoro::Task<qint64> requeuing = SyncOutbox::requeueRefusedForRetry();
        const qint64 putBack = co_await std::move(requeuing);
        QCoro::Task<> writing = SyncOutbox::writeState(key::retryRefusedAt, toIsoUtc(now));
        co_await std::move(writing);
        if (putBack > 0)
            StartupDiagnostics::log(
                QStringLiteral("SyncService: %1 refused item(s) put back in the queue").arg(putBack));
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("SyncService: could not requeue refused items (%1)")
                                    .arg(errorTypeName(std::current_exception())));
    }
}

QCoro::Task<Json> SyncService::pushMeta()
{
    QCoro::Task<bool> reading = SyncOutbox::isChannelEnabled(QString::fromLatin1(SyncChannels::kHeartbeat));
    const bool heartbeatOn = co_await std::move(reading);
    QCoro::Task<SyncCounts> counting = SyncOutbox::counts();
    const SyncCounts counts = co_await std::move(counting);
    Json meta = Json::object();
    if (heartbeatOn) {
        meta["appVersion"] = kAppVersion;
        meta["schemaVersion"] = LocalDatabase::kSchemaVersion;
        meta["outboxPending"] = counts.pending;
        meta["outboxFailed"] = counts.failed;
    }
    co_return meta;
}

QCoro::Task<SyncRunSummary> SyncService::sendQueued(SyncIdentity identity, bool manual)
{
    QCoro::Task<> requeuing = requeueRefusedItems(manual);
    co_await std::move(requeuing);

    QCoro::Task<bool> checking = SyncOutbox::hasSendable();
    if (!co_await std::move(checking)) {
        RecordOptions options;
        options.touchAttempt = false;
        QCoro::Task<SyncRunSummary> recording
            = record(SyncOutcome::nothingToDo, QStringLiteral("Nothing is waiting to be sent."), options);
        co_return co_await std::move(recording);
    }

    QCoro::Task<EnrollResult> getting = storedTokenOrEnroll(identity, manual);
    const EnrollResult got = co_await std::move(getting);
    if (got.unreadable) {
        StartupDiagnostics::log(
            QStringLiteral("SyncService: could not read the sync credential (will retry): ") + *got.unreadable);
        // Retrying helps only where a secure store exists; without one, say so.
        QCoro::Task<std::optional<SyncRunSummary>> checking = stopWithoutSecureStore();
        if (const std::optional<SyncRunSummary> stopped = co_await std::move(checking))
            co_return *stopped;
        QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::error,
            QStringLiteral(
                "This PC's saved sync access could not be read right now. It will try again automatically."));
        co_return co_await std::move(recording);
    }
    if (got.stop)
        co_return *got.stop;
    if (!got.token) {
        QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::error, text(kServerProblem));
        co_return co_await std::move(recording);
    }
    std::optional<QString> token = got.token;

    int sent = 0;
    int refused = 0;
    int conflicts = 0;
    int batches = 0;
    bool reenrolled = false;
    while (batches < kMaxBatches) {
        QCoro::Task<std::vector<SyncOutboxItem>> taking = SyncOutbox::nextBatch(kBatchSize);
        const std::vector<SyncOutboxItem> batch = co_await std::move(taking);
        if (batch.empty())
            break;
        QCoro::Task<Json> metaTask = pushMeta();
        const Json meta = co_await std::move(metaTask);

        // A batch the server refuses for one of its items (a value it cannot read, a push too
        // large) is split until the item it cannot take stands alone; that item is refused with
        // the server's reason and the rest go on.
        std::vector<std::vector<SyncOutboxItem>> parts {batch};
        int confirmedHere = 0;
        int refusedHere = 0;
        bool takeAgain = false;
        while (!parts.empty()) {
            const std::vector<SyncOutboxItem> part = std::move(parts.back());
            parts.pop_back();
            std::optional<SyncTransportException> failure;
            SyncPushResponse response;
            try {
                QCoro::Task<SyncPushResponse> pushing = m_deps.transport->push(part, identity.accountId, meta, *token);
                response = co_await std::move(pushing);
            } catch (const SyncTransportException &e) {
                failure = e;
            }
            if (failure) {
                if (failure->kind == SyncFailureKind::unauthorized && !reenrolled) {
                    QCoro::Task<EnrollResult> enrolling = enroll(identity, manual);
                    const EnrollResult enrolled = co_await std::move(enrolling);
                    if (!enrolled.token) {
                        if (enrolled.stop)
                            co_return *enrolled.stop;
                        QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::error, text(kServerProblem));
                        co_return co_await std::move(recording);
                    }
                    token = enrolled.token;
                    reenrolled = true;
                    takeAgain = true;
                    break;
                }
                if (blamesAnItem(*failure)) {
                    if (part.size() > 1) {
                        const auto middle = part.begin() + qsizetype(part.size() / 2);
                        parts.emplace_back(middle, part.end());
                        parts.emplace_back(part.begin(), middle);
                        continue;
                    }
                    std::map<qint64, QString> refusal {{part.front().seq, failure->message.left(kMaxReasonLength)}};
                    QCoro::Task<> applying = SyncOutbox::applyResults({}, std::move(refusal), {});
                    co_await std::move(applying);
                    ++refusedHere;
                    continue;
                }
                QCoro::Task<SyncRunSummary> recording
                    = recordFailure(*failure, sent + confirmedHere, refused + refusedHere, conflicts);
                co_return co_await std::move(recording);
            }

            std::map<QString, qint64> waiting;
            for (const SyncOutboxItem &item : part)
                waiting.emplace(item.itemId, item.seq);
            std::vector<qint64> confirmed;
            std::map<qint64, QString> refusals;
            std::vector<qint64> touched;
            for (const SyncItemResult &result : response.results) {
                const auto it = waiting.find(result.itemId);
                if (it == waiting.end())
                    continue;
                const qint64 seq = it->second;
                waiting.erase(it);
                if (result.result == QStringLiteral("applied") || result.result == QStringLiteral("duplicate")) {
                    confirmed.push_back(seq);
                } else if (result.result == QStringLiteral("stale") || result.result == QStringLiteral("conflict")) {
                    confirmed.push_back(seq);
                    ++conflicts;
                } else if (result.result == QStringLiteral("rejected")) {
                    refusals.emplace(seq, result.reason.value_or(QStringLiteral("rejected")).left(kMaxReasonLength));
                } else {
                    touched.push_back(seq);
                }
            }
            for (const auto &[itemId, seq] : waiting)
                touched.push_back(seq);
            const int confirmedCount = int(confirmed.size());
            const int refusedCount = int(refusals.size());
            QCoro::Task<> applying
                = SyncOutbox::applyResults(std::move(confirmed), std::move(refusals), std::move(touched));
            co_await std::move(applying);
            confirmedHere += confirmedCount;
            refusedHere += refusedCount;
        }
        if (takeAgain)
            continue;
        sent += confirmedHere;
        refused += refusedHere;
        if (confirmedHere == 0 && refusedHere == 0) {
            RecordOptions options;
            options.countFailure = true;
            options.sent = sent;
            options.rejected = refused;
            options.conflicts = conflicts;
            QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::error,
                QStringLiteral("The server did not confirm the waiting items. They are kept and will be retried."),
                options);
            co_return co_await std::move(recording);
        }
        ++batches;
    }

    QCoro::Task<SyncCounts> counting = SyncOutbox::counts();
    const SyncCounts counts = co_await std::move(counting);
    QString message;
    if (refused == 0 && counts.pending == 0)
        message = QStringLiteral("Up to date. Sent %1 item(s).").arg(sent);
    else if (refused == 0)
        message = QStringLiteral("Sent %1 item(s). More are waiting and will go in the next run.").arg(sent);
    else
        message = QStringLiteral("Sent %1 item(s). %2 item(s) were refused by the server and are kept on this PC.")
                      .arg(sent)
                      .arg(refused);
    RecordOptions options;
    options.success = true;
    options.resetFailures = true;
    options.sent = sent;
    options.rejected = refused;
    options.conflicts = conflicts;
    QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::ok, message, options);
    co_return co_await std::move(recording);
}

QCoro::Task<std::optional<SyncRunSummary>> SyncService::stopWithoutSecureStore()
{
    QCoro::Task<std::optional<QString>> checking = m_deps.credentials->storeProblem();
    const std::optional<QString> problem = co_await std::move(checking);
    if (!problem)
        co_return std::nullopt;
    StartupDiagnostics::log(QStringLiteral("SyncService: no usable secure store for the sync credential: ") + *problem);
    RecordOptions options;
    options.pausedReason = QString::fromLatin1(kSyncNoSecureStore);
    QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::paused, noSecureStoreMessage(), options);
    co_return co_await std::move(recording);
}

QString SyncService::noSecureStoreMessage()
{
    return QStringLiteral("Sync cannot run on this PC: %1, so its sync access cannot be kept safely. Everything "
                          "else works offline and waiting items stay on this PC, but reports' QR codes cannot be "
                          "verified online.")
        .arg(missingSecureStoreReason());
}

QCoro::Task<SyncService::EnrollResult> SyncService::storedTokenOrEnroll(SyncIdentity identity, bool manual, bool fresh)
{
    try {
        QCoro::Task<std::optional<QString>> reading = m_deps.credentials->read();
        const std::optional<QString> token = co_await std::move(reading);
        if (!fresh && token && SyncCredentialStore::isWellFormed(*token))
            co_return EnrollResult {std::nullopt, token};
    } catch (const SyncCredentialUnreadable &e) {
        co_return EnrollResult {std::nullopt, std::nullopt, false, e.cause()};
    }
    QCoro::Task<EnrollResult> enrolling = enroll(identity, manual);
    co_return co_await std::move(enrolling);
}

QCoro::Task<SyncService::EnrollResult> SyncService::enroll(SyncIdentity identity, bool manual)
{
    // A token the PC cannot keep would be issued in vain, and the server would then refuse this PC
    // a second one: nothing is asked for without a working secure store.
    {
        QCoro::Task<std::optional<SyncRunSummary>> checking = stopWithoutSecureStore();
        if (std::optional<SyncRunSummary> stopped = co_await std::move(checking))
            co_return EnrollResult {stopped, std::nullopt, true};
    }
    if (!manual) {
        QCoro::Task<std::optional<QDateTime>> reading = readTime(key::enrollBlockedUntil);
        const std::optional<QDateTime> blockedUntil = co_await std::move(reading);
        if (blockedUntil && *blockedUntil > clock().now()) {
            RecordOptions options;
            options.pausedReason = QString::fromLatin1(kSyncNeedsReset);
            QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::paused, text(kNeedsReset), options);
            const SyncRunSummary stopped = co_await std::move(recording);
            co_return EnrollResult {stopped, std::nullopt};
        }
    }

    // Only the lab's signed-in user may have a token issued for the lab: without that sign-in
    // nothing is sent, and the user is told to sign in again.
    std::optional<QString> userToken;
    if (m_deps.userToken) {
        QCoro::Task<std::optional<QString>> asking = m_deps.userToken(identity.accountId);
        userToken = co_await std::move(asking);
    }
    if (!userToken || userToken->isEmpty()) {
        RecordOptions options;
        options.pausedReason = QString::fromLatin1(kSyncNeedsSignIn);
        QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::paused, text(kNeedsSignIn), options);
        const SyncRunSummary stopped = co_await std::move(recording);
        co_return EnrollResult {stopped, std::nullopt};
    }

    QString token;
    std::optional<SyncTransportException> failure;
    try {
        QCoro::Task<QString> asking = m_deps.transport->enroll(identity.deviceId, identity.accountId, *userToken);
        token = co_await std::move(asking);
    } catch (const SyncTransportException &e) {
        failure = e;
    }
    if (failure) {
        if (failure->kind == SyncFailureKind::unauthorized) {
            // The server did not accept the user's sign-in (expired, ended, or another lab's).
            RecordOptions options;
            options.pausedReason = QString::fromLatin1(kSyncNeedsSignIn);
            QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::paused, text(kNeedsSignIn), options);
            const SyncRunSummary stopped = co_await std::move(recording);
            co_return EnrollResult {stopped, std::nullopt};
        }
        if (failure->kind == SyncFailureKind::alreadyEnrolled) {
            try {
                QCoro::Task<> writing = SyncOutbox::writeState(
                    key::enrollBlockedUntil, toIsoUtc(clock().now().addSecs(kEnrollBlock.count())));
                co_await std::move(writing);
            } catch (...) {
                StartupDiagnostics::log(QStringLiteral("SyncService: could not record the sync state: ")
                    + errorTypeName(std::current_exception()));
            }
        }
        QCoro::Task<SyncRunSummary> recording = recordFailure(*failure);
        const SyncRunSummary stopped = co_await std::move(recording);
        co_return EnrollResult {stopped, std::nullopt};
    }

    bool saved = true;
    try {
        QCoro::Task<> saving = m_deps.credentials->save(token);
        co_await std::move(saving);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("SyncService: could not save the sync credential: ")
            + errorTypeName(std::current_exception()));
        saved = false;
    }
    if (!saved) {
        QCoro::Task<std::optional<SyncRunSummary>> checking = stopWithoutSecureStore();
        if (std::optional<SyncRunSummary> stopped = co_await std::move(checking))
            co_return EnrollResult {stopped, std::nullopt, true};
        RecordOptions options;
        options.pausedReason = QString::fromLatin1(kSyncNeedsReset);
        QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::paused,
            QStringLiteral(
                "This PC's sync access could not be saved. Quorvel can reset it; everything else works normally."),
            options);
        const SyncRunSummary stopped = co_await std::move(recording);
        co_return EnrollResult {stopped, std::nullopt};
    }
    try {
        QCoro::Task<> clearing = SyncOutbox::writeState(key::enrollBlockedUntil, std::nullopt);
        co_await std::move(clearing);
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("SyncService: could not record the sync state: ") + errorTypeName(std::current_exception()));
    }
    co_return EnrollResult {std::nullopt, token};
}

QCoro::Task<SyncRunSummary> SyncService::afterSend(SyncIdentity identity, SyncRunSummary summary, bool manual)
{
    if (summary.outcome != SyncOutcome::ok && summary.outcome != SyncOutcome::nothingToDo)
        co_return summary;
    try {
        QCoro::Task<std::optional<SyncRunSummary>> checking = checkDirective(identity, manual);
        const std::optional<SyncRunSummary> checked = co_await std::move(checking);
        co_return checked ? *checked : summary;
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("SyncService: mode check skipped (%1)").arg(errorTypeName(std::current_exception())));
        co_return summary;
    }
}

QCoro::Task<std::optional<SyncRunSummary>> SyncService::checkDirective(SyncIdentity identity, bool manual)
{
    // A missing token is asked for first; a token refused at the first ask is replaced once.
    QCoro::Task<EnrollResult> getting = storedTokenOrEnroll(identity, manual);
    EnrollResult got = co_await std::move(getting);
    if (got.unreadable) {
        StartupDiagnostics::log(
            QStringLiteral("SyncService: mode check waits (credential unreadable): ") + *got.unreadable);
        co_return std::nullopt;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (got.stop)
            co_return got.stop;
        if (!got.token)
            co_return std::nullopt;
        std::optional<SyncTransportException> failure;
        try {
            QCoro::Task<ModeDirective> asking = m_deps.transport->directive(identity.accountId, *got.token);
            ModeDirective directive = co_await std::move(asking);
            QCoro::Task<> publishing = publishDirective(std::move(directive));
            co_await std::move(publishing);
            co_return std::nullopt;
        } catch (const SyncTransportException &e) {
            failure = e;
        }
        if (failure->kind == SyncFailureKind::unauthorized && attempt == 1) {
            QCoro::Task<EnrollResult> enrolling = enroll(identity, manual);
            got = co_await std::move(enrolling);
            continue;
        }
        if (failure->kind == SyncFailureKind::unauthorized || failure->kind == SyncFailureKind::forbidden
            || failure->kind == SyncFailureKind::alreadyEnrolled) {
            QCoro::Task<SyncRunSummary> recording = recordFailure(*failure);
            co_return co_await std::move(recording);
        }
        StartupDiagnostics::log(
            QStringLiteral("SyncService: mode check not answered (%1)").arg(syncFailureKindName(failure->kind)));
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<SyncRunSummary> SyncService::recordFailure(
    SyncTransportException error, int sent, int rejected, int conflicts)
{
    RecordOptions options;
    options.sent = sent;
    options.rejected = rejected;
    options.conflicts = conflicts;
    SyncOutcome outcome = SyncOutcome::error;
    QString message = text(kServerProblem);
    switch (error.kind) {
    case SyncFailureKind::offline:
        outcome = SyncOutcome::offline;
        message = QStringLiteral("No internet connection right now. Your data is safe — waiting items are sent "
                                 "automatically as soon as Quorvel can reach the server.");
        break;
    case SyncFailureKind::unauthorized:
    case SyncFailureKind::alreadyEnrolled:
    case SyncFailureKind::forbidden: // the server refuses this PC for this lab: only a reset helps
        outcome = SyncOutcome::paused;
        message = text(kNeedsReset);
        options = RecordOptions {};
        options.pausedReason = QString::fromLatin1(kSyncNeedsReset);
        break;
    case SyncFailureKind::rateLimited:
        outcome = SyncOutcome::rateLimited;
        message = text(kWaitALittle);
        options.blockedFor = error.retryAfter.value_or(kRateLimitDefault);
        break;
    case SyncFailureKind::notReady:
        outcome = SyncOutcome::notReady;
        message = QStringLiteral("Quorvel's server has not been updated for syncing yet. Nothing is lost — waiting "
                                 "items will be sent later.");
        break;
    case SyncFailureKind::badRequest:
    case SyncFailureKind::server:
        StartupDiagnostics::log(
            QStringLiteral("SyncService: server problem (%1): %2")
                .arg(error.statusCode ? QString::number(*error.statusCode) : QStringLiteral("null"), error.message));
        options.countFailure = true;
        break;
    }
    QCoro::Task<SyncRunSummary> recording = record(outcome, message, options);
    co_return co_await std::move(recording);
}

QCoro::Task<SyncRunSummary> SyncService::record(SyncOutcome outcome, QString message, RecordOptions options)
{
    const SyncRunSummary result {
        outcome, message, options.sent, options.rejected, options.conflicts, options.pausedReason};
    try {
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
        std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
        const QDateTime now = clock().now().toUTC();
        const QString nowText = toIsoUtc(now);
        if (options.touchAttempt)
            SyncOutbox::writeState(*db, key::lastAttemptAt, nowText);
        SyncOutbox::writeState(*db, key::lastMessage, message);
        SyncOutbox::writeState(*db, key::pausedReason, options.pausedReason);
        if (options.success)
            SyncOutbox::writeState(*db, key::lastSuccessAt, nowText);
        if (options.resetFailures) {
            SyncOutbox::writeState(*db, key::consecutiveFailures, std::nullopt);
            SyncOutbox::writeState(*db, key::blockedUntil, std::nullopt);
        }
        if (options.blockedFor)
            SyncOutbox::writeState(*db, key::blockedUntil, toIsoUtc(now.addSecs(options.blockedFor->count())));
        if (options.countFailure) {
            const std::optional<QString> stored = SyncOutbox::readState(*db, key::consecutiveFailures);
            const qint64 failures = (stored ? parseInteger(*stored).value_or(0) : 0) + 1;
            SyncOutbox::writeState(*db, key::consecutiveFailures, QString::number(failures));
            const qint64 minutes = std::min<qint64>(qint64(1) << std::min<qint64>(failures, 6), 60);
            SyncOutbox::writeState(*db, key::blockedUntil, toIsoUtc(now.addSecs(minutes * 60)));
        }
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("SyncService: could not record the sync state: ") + errorTypeName(std::current_exception()));
    }
    co_return result;
}

QCoro::Task<std::optional<QDateTime>> SyncService::readTime(QString key)
{
    QCoro::Task<std::optional<QString>> reading = SyncOutbox::readState(key);
    const std::optional<QString> value = co_await std::move(reading);
    if (!value)
        co_return std::nullopt;
    co_return parseIsoDateTime(*value);
}

// ---- the switch's session --------------------------------------------------------------------

QCoro::Task<SyncSession> SyncService::openSession(OfflineOwnerRecord record, bool freshEnrolment)
{
    const SyncIdentity identity {record.ownerId, record.deviceId};
    QCoro::Task<EnrollResult> getting = storedTokenOrEnroll(identity, true, freshEnrolment);
    const EnrollResult enrolled = co_await std::move(getting);
    if (enrolled.unreadable) {
        StartupDiagnostics::log(
            QStringLiteral("SyncService.openSession: credential unreadable: ") + *enrolled.unreadable);
        QCoro::Task<std::optional<SyncRunSummary>> checking = stopWithoutSecureStore();
        if (const std::optional<SyncRunSummary> stopped = co_await std::move(checking))
            throw SyncNoSecureStore(stopped->message);
        throw SyncSessionException(
            QStringLiteral("This PC's saved sync access could not be read right now. Please try again in a moment."));
    }
    if (enrolled.token)
        co_return SyncSession {identity.accountId, *enrolled.token};
    if (enrolled.noSecureStore)
        throw SyncNoSecureStore(enrolled.stop->message);
    if (enrolled.stop)
        throw SyncSessionException(enrolled.stop->message, enrolled.stop->pausedReason);
    throw SyncSessionException(text(kServerProblem));
}

// ---- status and directive --------------------------------------------------------------------

QCoro::Task<SyncStatus> SyncService::readStatus()
{
    return readSyncStatus();
}

QCoro::Task<> SyncService::recordNeedsSignIn()
{
    RecordOptions options;
    options.pausedReason = QString::fromLatin1(kSyncNeedsSignIn);
    QCoro::Task<SyncRunSummary> recording = record(SyncOutcome::paused, text(kNeedsSignIn), options);
    co_await std::move(recording);
}

QCoro::Task<> SyncService::publishDirective(ModeDirective directive)
{
    m_latestDirective = directive;
    Q_EMIT latestDirectiveChanged();
    try {
        QCoro::Task<> writing = SyncOutbox::writeState(key::modeDirective, directive.encode());
        co_await std::move(writing);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("SyncService: could not save the mode answer (%1)")
                                    .arg(errorTypeName(std::current_exception())));
    }
}

QCoro::Task<> SyncService::restoreSavedDirective()
{
    if (m_latestDirective)
        co_return;
    try {
        QCoro::Task<std::optional<QString>> reading = SyncOutbox::readState(key::modeDirective);
        const std::optional<QString> saved = co_await std::move(reading);
        // A directive that arrived meanwhile is newer than the saved one.
        if (m_latestDirective)
            co_return;
        m_latestDirective = ModeDirective::decode(saved);
        if (m_latestDirective)
            Q_EMIT latestDirectiveChanged();
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("SyncService: could not read the saved mode answer (%1)")
                                    .arg(errorTypeName(std::current_exception())));
    }
}

void SyncService::forgetDirective()
{
    if (!m_latestDirective)
        return;
    m_latestDirective.reset();
    Q_EMIT latestDirectiveChanged();
}

// ---- providers -------------------------------------------------------------------------------

const Provider<SyncBackupGate> syncBackupGateProvider(
    "syncBackupGateProvider", [](AppContainer &c) -> std::shared_ptr<SyncBackupGate> {
        return std::make_shared<BackupServiceGate>(c.read(localBackupServiceProvider));
    });

const Provider<SyncService> syncServiceProvider("syncServiceProvider", [](AppContainer &c) {
    Clock &clock = *c.read(clockProvider);
    SyncService::Dependencies deps;
    deps.transport = std::make_shared<HttpSyncTransport>(c.read(httpTransportProvider), clock);
    deps.credentials = std::make_shared<SyncCredentialStore>(c.read(secureStoreProvider), clock);
    AppContainer *container = &c;
    deps.userToken = [container](QString accountId) {
        return syncUserTokenFrom(container->read(supabaseBootstrapProvider)->client(), std::move(accountId));
    };
    deps.backupGate = c.read(syncBackupGateProvider);
    deps.clock = &clock;
    return std::make_shared<SyncService>(std::move(deps));
});

ModeDirectiveNotifier::ModeDirectiveNotifier(std::shared_ptr<SyncService> service)
    : m_service(std::move(service))
    , m_state(m_service->latestDirective())
{
    connect(m_service.get(), &SyncService::latestDirectiveChanged, this, [this] {
        m_state = m_service->latestDirective();
        Q_EMIT changed();
    });
}

const Provider<ModeDirectiveNotifier> modeDirectiveProvider("modeDirectiveProvider",
    [](AppContainer &c) { return std::make_shared<ModeDirectiveNotifier>(c.read(syncServiceProvider)); });

} // namespace quorvel

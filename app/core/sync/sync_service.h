#pragma once

// One pass of offline-mode synchronisation: queue a heartbeat, make sure the PC holds a sync
// token, push the outbox batch by batch, apply the answers, fetch the mode directive, and record
// the outcome for display. Runs are single-flight: every caller joins the run in flight. A run
// never fails its caller; every way it ends is a summary with a message for the user.

#include "core/async/clock.h"
#include "core/async/shared_task.h"
#include "core/auth/offline_owner.h"
#include "core/di/app_container.h"
#include "core/sync/mode_directive.h"
#include "core/sync/sync_credential_store.h"
#include "core/sync/sync_status.h"
#include "core/sync/sync_transport.h"
#include "core/utils/errors.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class SqlExecutor;

enum class SyncOutcome { ok, nothingToDo, offline, rateLimited, notReady, paused, error };

QString syncOutcomeName(SyncOutcome outcome);

struct SyncRunSummary
{
    SyncOutcome outcome = SyncOutcome::ok;
    QString message;
    int sent = 0; // confirmed by the server in this run
    int rejected = 0; // refused by the server in this run
    int conflicts = 0; // confirmed as stale or conflict
    std::optional<QString> pausedReason; // as recorded: kSyncNeedsReset, kSyncNeedsSignIn, or none

    bool needsSignIn() const;
    bool operator==(const SyncRunSummary &other) const = default;
};

// The switch to online mode could not open its session with the server.
class SyncSessionException : public UserFacingError
{
public:
    explicit SyncSessionException(const QString &message, std::optional<QString> pausedReason = std::nullopt);
    QString text() const { return QStringLiteral("SyncSessionException(%1)").arg(message()); }
    // Why the enrolment left syncing paused, when it did.
    const std::optional<QString> &pausedReason() const { return m_pausedReason; }
    // Only the lab's sign-in on this PC can open the session.
    bool needsSignIn() const;

private:
    std::optional<QString> m_pausedReason;
};

// This PC has no secure store that can keep its sync token, so syncing cannot run here at all.
class SyncNoSecureStore : public SyncSessionException
{
public:
    using SyncSessionException::SyncSessionException;
};

struct SyncSession
{
    QString accountId;
    QString token;
};

// Whether the local backup chain has work queued or running; a run stands aside meanwhile.
class SyncBackupGate
{
public:
    virtual ~SyncBackupGate() = default;
    virtual bool isBusy() const = 0;
};

// The backup service's busy flag, as the run sees it.
extern const Provider<SyncBackupGate> syncBackupGateProvider;

// The access token of the signed-in user when that user is the lab's owner (`accountId`), else
// none. An enrolment proves the lab's sign-in with it; it never goes anywhere else.
using SyncUserTokenSource = std::function<QCoro::Task<std::optional<QString>>(QString accountId)>;

class BackendClient;
// The access token of `client`'s signed-in session (renewed when about to expire) when its user
// is `accountId`; none without a client, a session, or for another account. Never fails.
QCoro::Task<std::optional<QString>> syncUserTokenFrom(std::shared_ptr<BackendClient> client, QString accountId);

// The paused reasons kept in sync_state.
inline constexpr const char *kSyncNeedsReset = "needs_reset";
inline constexpr const char *kSyncNeedsSignIn = "needs_sign_in";
inline constexpr const char *kSyncNoSecureStore = "no_secure_store";
// What a run paused for want of the lab's sign-in tells the user.
inline constexpr const char *kSyncNeedsSignInMessage
    = "This PC needs the lab's sign-in once to renew its sync access: choose \"Sign in\" and enter the lab's "
      "password. Everything else works normally and waiting items are kept.";

// How a run's end is written to the sync state.
struct SyncRecordOptions
{
    std::optional<std::chrono::seconds> blockedFor;
    int sent = 0;
    int rejected = 0;
    int conflicts = 0;
    bool countFailure = false;
    std::optional<QString> pausedReason;
    bool success = false;
    bool resetFailures = false;
    bool touchAttempt = true;
};

class SyncService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRunLimit {720};
    static constexpr std::chrono::seconds kIdleWait {20};
    // How long a last run (runLastSync) is waited for.
    static constexpr std::chrono::seconds kLastSyncLimit {45};
    static constexpr int kBatchSize = 50;
    static constexpr int kMaxBatches = 20;
    static constexpr const char *kAppVersion = "1.1.0";

    struct Dependencies
    {
        std::shared_ptr<HttpSyncTransport> transport;
        std::shared_ptr<SyncCredentialStore> credentials;
        SyncUserTokenSource userToken;
        std::shared_ptr<SyncBackupGate> backupGate; // none: never busy
        Clock *clock = nullptr; // none: the system clock
    };

    explicit SyncService(Dependencies dependencies);
    ~SyncService() override;

    // Starts a run, or joins the one in flight whatever `manual` says. A manual run ("Sync now",
    // the switch) ignores the scheduled-run blocks and re-queues refusals sooner. Its caller waits
    // at most kRunLimit; the run itself is not stopped then.
    QCoro::Task<SyncRunSummary> runOnce(OfflineOwnerRecord record, bool manual = false);
    bool isRunning() const;
    // True when no run is in flight, waiting up to kIdleWait for one to end.
    QCoro::Task<bool> waitUntilIdle();
    // One last run before what waits in the outbox leaves this PC's reach (a logout, the switch to
    // online, a restore): a manual run waited for at most `limit` on `clock`, then waitUntilIdle.
    // What it cannot send stays where it waits. Never fails; false when a run was still going at
    // the end. `who` names the caller in the log.
    QCoro::Task<bool> runLastSync(OfflineOwnerRecord owner, std::chrono::seconds limit, Clock &clock, QString who);
    // The switch's session: the account id and a well-formed token (enrolling when asked or
    // needed). Throws SyncSessionException; SyncNoSecureStore when the PC cannot keep a token.
    QCoro::Task<SyncSession> openSession(OfflineOwnerRecord record, bool freshEnrolment = false);

    QCoro::Task<SyncStatus> readStatus();
    // Records syncing as paused until the lab signs in on this PC (the offline set-up, whose own
    // sign-in could not enrol the PC, ends the session it had). Never fails.
    QCoro::Task<> recordNeedsSignIn();

    // What the user is told when this PC has no secure store for its sync token.
    static QString noSecureStoreMessage();

    const std::optional<ModeDirective> &latestDirective() const { return m_latestDirective; }
    // Publishes at once, then saves; a failed save is only logged.
    QCoro::Task<> publishDirective(ModeDirective directive);
    // Takes the saved directive back when none is known yet; never fails.
    QCoro::Task<> restoreSavedDirective();
    void forgetDirective();

    HttpSyncTransport &transport() { return *m_deps.transport; }
    SyncCredentialStore &credentials() { return *m_deps.credentials; }

Q_SIGNALS:
    void latestDirectiveChanged();

private:
    // The token to send with, or why there is none.
    struct EnrollResult
    {
        std::optional<SyncRunSummary> stop;
        std::optional<QString> token;
        bool noSecureStore = false;
        // The stored token could not be read (the cause, for the log); nothing was enrolled.
        std::optional<QString> unreadable;
    };
    using RecordOptions = SyncRecordOptions;

    QCoro::Task<SyncRunSummary> limitedRun();
    QCoro::Task<SyncRunSummary> run(OfflineOwnerRecord owner, bool manual);
    QCoro::Task<> queueHeartbeat(SyncIdentity identity, QString ownerId);
    QCoro::Task<> requeueRefusedItems(bool manual);
    QCoro::Task<SyncRunSummary> sendQueued(SyncIdentity identity, bool manual);
    QCoro::Task<EnrollResult> enroll(SyncIdentity identity, bool manual);
    // The stored token, or one an enrolment gets when none is stored, the stored one is not well
    // formed or `fresh` asks for a new one. A store that cannot be read is reported, never
    // enrolled past: the token in it may still be good.
    QCoro::Task<EnrollResult> storedTokenOrEnroll(SyncIdentity identity, bool manual, bool fresh = false);
    // When the secure store cannot keep a token at all, records that plainly and returns the
    // summary to end with; none when it can.
    QCoro::Task<std::optional<SyncRunSummary>> stopWithoutSecureStore();
    QCoro::Task<SyncRunSummary> afterSend(SyncIdentity identity, SyncRunSummary summary, bool manual);
    QCoro::Task<std::optional<SyncRunSummary>> checkDirective(SyncIdentity identity, bool manual);
    QCoro::Task<SyncRunSummary> recordFailure(
        SyncTransportException error, int sent = 0, int rejected = 0, int conflicts = 0);
    QCoro::Task<SyncRunSummary> record(SyncOutcome outcome, QString message, RecordOptions options = {});
    QCoro::Task<std::optional<QDateTime>> readTime(QString key);
    QCoro::Task<Json> pushMeta();

    Clock &clock() const;

    Dependencies m_deps;
    SharedTask<SyncRunSummary> m_runs;
    std::optional<OfflineOwnerRecord> m_nextRecord;
    bool m_nextManual = false;
    std::optional<ModeDirective> m_latestDirective;
};

// The one sync service of the run.
extern const Provider<SyncService> syncServiceProvider;

// Builds SyncService::latestDirective's mirror for the screens (the switch banner).
class ModeDirectiveNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ModeDirectiveNotifier(std::shared_ptr<SyncService> service);
    const std::optional<ModeDirective> &state() const { return m_state; }

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<SyncService> m_service;
    std::optional<ModeDirective> m_state;
};

extern const Provider<ModeDirectiveNotifier> modeDirectiveProvider;

} // namespace quorvel

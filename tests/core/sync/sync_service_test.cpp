// The sync run against the backend's real offline-sync function, with its faults switched on where
// a run has to meet them: one case per way a run ends, back-off, re-enrolment, batch splitting,
// the per-run cap, single flight and the callers' time limit.

#ifdef QUORVEL_WITH_BACKEND

#include "core/sync/sync_run_test_support.h"

#include "core/utils/date_time.h"

#include "support/test_backend.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

const char *const kNeedsReset
    = "This PC's sync access has to be reset by Quorvel. Everything else works normally and waiting items are kept.";
const char *const kServerProblem = "The sync server had a problem. It will try again automatically.";

TEST_F(SyncRunTest, EveryWayARunEndsIsRecordedAsTheTableSays)
{
    struct Case
    {
        const char *label;
        std::function<void(SyncRunTest &)> arrange;
        bool manual;
        SyncOutcome outcome;
        QString message;
        std::optional<QString> pausedReason;
        bool success; // last_success_at = now
        std::optional<QString> failures; // consecutive_failures
        std::optional<qint64> blockedFor; // blocked_until - now, seconds
    };
    const QString offlineMessage = QStringLiteral("No internet connection right now. Your data is safe — waiting items "
                                                  "are sent automatically as soon as Quorvel can reach the server.");
    const auto pushFault = [](int status, const char *body, int times = 1) {
        return [=](SyncRunTest &) { backend().addFunctionFault("offline-sync", "push", status, body, times); };
    };
    const std::vector<Case> cases {
        {"all batches answered", [](SyncRunTest &t) { t.queueAudit(3); }, false, SyncOutcome::ok,
            QStringLiteral("Up to date. Sent 4 item(s)."), {}, true, {}, {}},
        {"a batch neither confirmed nor refused", pushFault(200, R"({"success":true,"results":[]})"), false,
            SyncOutcome::error,
            QStringLiteral("The server did not confirm the waiting items. They are kept and will be retried."), {},
            false, QStringLiteral("1"), 120},
        {"offline",
            [](SyncRunTest &t) {
                t.http->fail = [](const QString &action) {
                    return action == QStringLiteral("push") ? std::optional(TransportErrorKind::connectionRefused)
                                                            : std::nullopt;
                };
            },
            false, SyncOutcome::offline, offlineMessage, {}, false, {}, {}},
        {"rate limited with a retry-after", pushFault(429, R"({"success":false,"retryAfter":90})"), false,
            SyncOutcome::rateLimited,
            QStringLiteral("The server asked this PC to wait a little. It will try again automatically."), {}, false,
            {}, 90},
        {"rate limited without one", pushFault(429, R"({"success":false})"), false, SyncOutcome::rateLimited,
            QStringLiteral("The server asked this PC to wait a little. It will try again automatically."), {}, false,
            {}, 300},
        {"server not ready", pushFault(503, R"({"success":false,"code":"SERVER_NOT_READY"})"), false,
            SyncOutcome::notReady,
            QStringLiteral(
                "Quorvel's server has not been updated for syncing yet. Nothing is lost — waiting items will "
                "be sent later."),
            {}, false, {}, {}},
        {"a server problem", pushFault(500, R"({"success":false})"), false, SyncOutcome::error,
            QString::fromUtf8(kServerProblem), {}, false, QStringLiteral("1"), 120},
        // A refusal of the request itself meets every part of a split alike: the items stay
        // waiting, none is refused for good.
        {"refused as a whole by a 400 naming the request",
            pushFault(
                400, R"({"success":false,"code":"INVALID_ACCOUNT","message":"A valid accountId is required."})", 20),
            false, SyncOutcome::error, QString::fromUtf8(kServerProblem), {}, false, QStringLiteral("1"), 120},
        {"refused as a whole by a 400 without a code", pushFault(400, R"({"success":false})", 20), false,
            SyncOutcome::error, QString::fromUtf8(kServerProblem), {}, false, QStringLiteral("1"), 120},
        {"refused as a whole by a 403", pushFault(403, R"({"success":false})"), false, SyncOutcome::paused,
            QString::fromUtf8(kNeedsReset), QStringLiteral("needs_reset"), false, {}, {}},
        {"unauthorized twice", pushFault(401, R"({"success":false})", 2), false, SyncOutcome::paused,
            QString::fromUtf8(kNeedsReset), QStringLiteral("needs_reset"), false, {}, {}},
        {"another PC of the lab is enrolled",
            [](SyncRunTest &t) {
                backend().request("POST", "/functions/v1/offline-sync",
                    Json {{"action", "enroll"}, {"accountId", t.user.id}, {"fp", "pc-0"}}.dump(), t.user.accessToken);
            },
            false, SyncOutcome::paused, QString::fromUtf8(kNeedsReset), QStringLiteral("needs_reset"), false, {}, {}},
        {"enrolment blocked for a scheduled run",
            [](SyncRunTest &t) { t.setState("enroll_blocked_until", t.inFuture(600)); }, false, SyncOutcome::paused,
            QString::fromUtf8(kNeedsReset), QStringLiteral("needs_reset"), false, {}, {}},
        {"the token could not be saved",
            [](SyncRunTest &t) { t.secureStore->refusedKeys = {QString::fromLatin1(SyncCredentialStore::kKey)}; },
            false, SyncOutcome::paused,
            QStringLiteral("This PC's sync access could not be saved. Quorvel can reset it; everything else works "
                           "normally."),
            QStringLiteral("needs_reset"), false, {}, {}},
        {"the store could not be read this time", [](SyncRunTest &t) { t.secureStore->failNextReads = 1; }, false,
            SyncOutcome::error,
            QStringLiteral("This PC's saved sync access could not be read right now. It will try again automatically."),
            {}, false, {}, {}},
        {"no secure store: no session bus",
            [](SyncRunTest &t) { t.secureStore->failReads = t.secureStore->failWrites = true; }, false,
            SyncOutcome::paused, SyncService::noSecureStoreMessage(), QStringLiteral("no_secure_store"), false, {}, {}},
        {"no secure store: a session bus without a keyring", [](SyncRunTest &t) { t.secureStore->failWrites = true; },
            false, SyncOutcome::paused, SyncService::noSecureStoreMessage(), QStringLiteral("no_secure_store"), false,
            {}, {}},
        {"no token and no sign-in", [](SyncRunTest &t) { t.userToken.clear(); }, false, SyncOutcome::paused,
            QString::fromUtf8(kSyncNeedsSignInMessage), QStringLiteral("needs_sign_in"), false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        freshWorld();
        // A paused reason from before shows that every outcome but the pauses deletes it.
        setState("paused_reason", QStringLiteral("needs_reset"));
        c.arrange(*this);
        const qint64 pendingBefore = pendingRows();
        const SyncRunSummary summary = runOnce(c.manual);
        EXPECT_EQ(summary.outcome, c.outcome) << summary.message.toStdString();
        EXPECT_EQ(summary.message, c.message);
        EXPECT_EQ(state("last_message"), c.message);
        EXPECT_EQ(state("last_attempt_at"), toIsoUtc(clock.now()));
        EXPECT_EQ(state("paused_reason"), c.pausedReason);
        EXPECT_EQ(state("last_success_at"), c.success ? std::optional(toIsoUtc(clock.now())) : std::nullopt);
        EXPECT_EQ(state("consecutive_failures"), c.failures);
        EXPECT_EQ(state("blocked_until"), c.blockedFor ? std::optional(inFuture(*c.blockedFor)) : std::nullopt);
        if (c.outcome != SyncOutcome::ok) {
            EXPECT_GE(pendingRows(), pendingBefore) << "waiting items stay";
        }
        EXPECT_FALSE(logContent().contains(storedToken()) && !storedToken().isEmpty());
    }
}

TEST_F(SyncRunTest, RunsThatRecordNothing)
{
    backupGate->busy = true;
    SyncRunSummary summary = runOnce(true);
    EXPECT_EQ(summary.outcome, SyncOutcome::nothingToDo);
    EXPECT_EQ(summary.message, QStringLiteral("A backup or restore is running. Syncing continues afterwards."));
    backupGate->busy = false;

    setState("blocked_until", inFuture(600));
    summary = runOnce(false);
    EXPECT_EQ(summary.outcome, SyncOutcome::rateLimited);
    EXPECT_TRUE(http->actions.isEmpty());
    EXPECT_EQ(state("last_message"), std::nullopt);
    EXPECT_EQ(pendingRows(), 0);

    // "Sync now" at the same time runs.
    summary = runOnce(true);
    EXPECT_EQ(summary.outcome, SyncOutcome::ok);
    EXPECT_EQ(http->count(QStringLiteral("push")), 1);
}

TEST_F(SyncRunTest, NothingToSendStillChecksTheDirective)
{
    for (const SyncChannel &channel : SyncChannels::all())
        runTask(SyncOutbox::setChannelEnabled(channel.name, false));
    const SyncRunSummary summary = runOnce();
    EXPECT_EQ(summary.outcome, SyncOutcome::nothingToDo);
    EXPECT_EQ(summary.message, QStringLiteral("Nothing is waiting to be sent."));
    EXPECT_EQ(state("last_attempt_at"), std::nullopt);
    EXPECT_EQ(http->count(QStringLiteral("push")), 0);
    ASSERT_TRUE(service->latestDirective().has_value());
    EXPECT_EQ(service->latestDirective()->mode, DirectedMode::offline);
    EXPECT_EQ(ModeDirective::decode(state("mode_directive")), service->latestDirective());
}

TEST_F(SyncRunTest, BackOffDoublesFromTwoMinutesToAnHour)
{
    backend().addFunctionFault("offline-sync", "push", 500, R"({"success":false})", 8);
    for (const qint64 minutes : {2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(minutes);
        EXPECT_EQ(runOnce(true).outcome, SyncOutcome::error);
        EXPECT_EQ(state("blocked_until"), inFuture(minutes * 60));
    }
    EXPECT_EQ(state("consecutive_failures"), QStringLiteral("7"));
    backend().clearFunctionResponses();
    EXPECT_EQ(runOnce(true).outcome, SyncOutcome::ok);
    EXPECT_EQ(state("consecutive_failures"), std::nullopt);
    EXPECT_EQ(state("blocked_until"), std::nullopt);
}

TEST_F(SyncRunTest, A401IsMetWithOneReEnrolmentAndTheSameItemsGoAgain)
{
    queueAudit(2);
    EXPECT_EQ(runOnce().outcome, SyncOutcome::ok);
    const QString first = storedToken();
    ASSERT_TRUE(SyncCredentialStore::isWellFormed(first));
    queueAudit(2);
    backend().addFunctionFault("offline-sync", "push", 401, R"({"success":false})");
    const SyncRunSummary summary = runOnce();
    EXPECT_EQ(summary.outcome, SyncOutcome::ok);
    EXPECT_EQ(summary.sent, 3);
    EXPECT_EQ(http->count(QStringLiteral("enroll")), 2);
    EXPECT_NE(storedToken(), first);
    EXPECT_EQ(pendingRows(), 0);

    // Neither the device's tokens nor the user's sign-in reach the log or the message.
    const QString log = logContent();
    for (const QString &secret : {first, storedToken(), userToken}) {
        EXPECT_FALSE(log.contains(secret));
        EXPECT_FALSE(state("last_message")->contains(secret));
    }

    // Twice in a row: paused, and the items wait with their attempts unchanged.
    queueAudit(1);
    backend().addFunctionFault("offline-sync", "push", 401, R"({"success":false})", 2);
    EXPECT_EQ(runOnce().outcome, SyncOutcome::paused);
    EXPECT_EQ(*openShared()->queryValue(QStringLiteral("select max(attempts) from sync_outbox")).integer(), 0);
}

TEST_F(SyncRunTest, ABatchRefusedAsAWholeIsSplitUntilTheBadItemStandsAlone)
{
    queueAudit(6);
    // An item the server cannot take: no record id.
    openShared()->execute(QStringLiteral("update sync_outbox set entity_id = '' where entity_id = 'audit-3'"));
    const SyncRunSummary summary = runOnce();
    EXPECT_EQ(summary.outcome, SyncOutcome::ok);
    EXPECT_EQ(summary.sent, 6); // the heartbeat and five events
    EXPECT_EQ(summary.rejected, 1);
    EXPECT_EQ(summary.message,
        QStringLiteral("Sent 6 item(s). 1 item(s) were refused by the server and are kept on this PC."));
    const auto rows = openShared()->query(QStringLiteral("select status, attempts, last_error from sync_outbox"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(rows[0].integer(QStringLiteral("attempts")), 1);
    EXPECT_EQ(rows[0].text(QStringLiteral("last_error")), QStringLiteral("Item 1 has no valid entityId."));
    EXPECT_EQ(backend().adminQuery("select 1 from private.sync_items where owner_id = $1", {user.id}).size(), 6u);

    // The next run is not held up by it.
    queueAudit(1);
    EXPECT_EQ(runOnce().outcome, SyncOutcome::ok);
    EXPECT_EQ(pendingRows(), 0);

    // A push too large for the server goes again in halves, and nothing is refused.
    backend().addFunctionFault("offline-sync", "push", 413, R"({"success":false,"code":"TOO_MANY_ITEMS"})", 1);
    queueAudit(4);
    const SyncRunSummary halves = runOnce();
    EXPECT_EQ(halves.outcome, SyncOutcome::ok) << halves.message.toStdString();
    EXPECT_EQ(halves.rejected, 0);
    EXPECT_EQ(pendingRows(), 0);
}

TEST_F(SyncRunTest, ARunSendsAtMostTwentyBatchesOfFifty)
{
    queueAudit(1500);
    const SyncRunSummary summary = runOnce();
    EXPECT_EQ(summary.outcome, SyncOutcome::ok);
    EXPECT_EQ(summary.sent, 1000);
    EXPECT_EQ(summary.message, QStringLiteral("Sent 1000 item(s). More are waiting and will go in the next run."));
    EXPECT_EQ(http->count(QStringLiteral("push")), 20);
    EXPECT_EQ(pendingRows(), 501);
}

TEST_F(SyncRunTest, TwoCallersShareOneRun)
{
    queueAudit(2);
    QCoro::Task<SyncRunSummary> scheduled = service->runOnce(record, false);
    QCoro::Task<SyncRunSummary> manual = service->runOnce(record, true);
    EXPECT_TRUE(service->isRunning());
    const SyncRunSummary first = runTask(std::move(scheduled));
    const SyncRunSummary second = runTask(std::move(manual));
    EXPECT_EQ(first, second);
    EXPECT_EQ(http->count(QStringLiteral("push")), 1);
    EXPECT_EQ(http->count(QStringLiteral("enroll")), 1);
    EXPECT_FALSE(service->isRunning());
}

TEST_F(SyncRunTest, CallersWaitAtMost720SecondsWhileTheRunGoesOn)
{
    queueAudit(1);
    userTokenGate = Completion<void>();
    const SyncRunSummary summary = runTaskAdvancing(service->runOnce(record, true), clock, 10s);
    EXPECT_EQ(summary.outcome, SyncOutcome::error);
    EXPECT_EQ(summary.message,
        QStringLiteral("Syncing took too long and was stopped. Everything waiting is kept and will be retried."));
    EXPECT_FALSE(service->isRunning());
    EXPECT_TRUE(runTask(service->waitUntilIdle()));
    EXPECT_EQ(state("last_message"), std::nullopt);

    // The abandoned run still finishes its work.
    userTokenGate->setValue();
    EXPECT_TRUE(processEventsUntil([&] { return state("last_message").has_value(); }, 20s));
    EXPECT_TRUE(processEventsUntil([&] { return service->latestDirective().has_value(); }, 20s));
    EXPECT_EQ(pendingRows(), 0);
}

TEST_F(SyncRunTest, OnlyTheLabsOwnSignedInSessionEnrolsThePc)
{
    const auto own = signedInClient(backend(), user);
    const std::optional<QString> ownToken = runTask(syncUserTokenFrom(own, record.ownerId));
    ASSERT_TRUE(ownToken.has_value());

    const auto otherLab = signedInClient(backend(), backend().createUser());
    EXPECT_EQ(runTask(syncUserTokenFrom(otherLab, record.ownerId)), std::nullopt);
    EXPECT_EQ(runTask(syncUserTokenFrom(anonymousClient(backend()), record.ownerId)), std::nullopt);
    EXPECT_EQ(runTask(syncUserTokenFrom(nullptr, record.ownerId)), std::nullopt);

    // With another lab signed in on this PC nothing is sent to enrol; the user is asked to sign in.
    userToken.clear();
    SyncRunSummary summary = runOnce();
    EXPECT_EQ(summary.outcome, SyncOutcome::paused);
    EXPECT_EQ(state("paused_reason"), QStringLiteral("needs_sign_in"));
    EXPECT_EQ(http->count(QStringLiteral("enroll")), 0);

    // Another lab's access token handed over anyway is refused by the server.
    userToken = QString::fromStdString(backend().createUser().accessToken);
    summary = runOnce(true);
    EXPECT_EQ(summary.outcome, SyncOutcome::paused);
    EXPECT_EQ(http->count(QStringLiteral("enroll")), 1);
    EXPECT_TRUE(storedToken().isEmpty());

    userToken = *ownToken;
    EXPECT_EQ(runOnce(true).outcome, SyncOutcome::ok);
    EXPECT_TRUE(SyncCredentialStore::isWellFormed(storedToken()));
}

TEST_F(SyncRunTest, TheSwitchSessionReusesOrRenewsTheToken)
{
    const SyncSession opened = runTask(service->openSession(record, false));
    EXPECT_EQ(opened.accountId, record.ownerId);
    EXPECT_TRUE(SyncCredentialStore::isWellFormed(opened.token));
    EXPECT_EQ(runTask(service->openSession(record, false)).token, opened.token);
    EXPECT_NE(runTask(service->openSession(record, true)).token, opened.token);

    userToken.clear();
    try {
        runTask(service->openSession(record, true));
        FAIL() << "enrolled without a sign-in";
    } catch (const SyncSessionException &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("This PC needs the lab's sign-in")));
    }
}

// A store that cannot be read this time may still hold a good token: no caller enrols past it
// (the server would then refuse this PC a second one). The run says so, the mode check waits, the
// switch's session asks to try again.
TEST_F(SyncRunTest, AStoredTokenThatCannotBeReadIsNeverEnrolledPast)
{
    ASSERT_EQ(runOnce(true).outcome, SyncOutcome::ok);
    const QString kept = storedToken();
    ASSERT_TRUE(SyncCredentialStore::isWellFormed(kept));
    const QString tryAgain
        = QStringLiteral("This PC's saved sync access could not be read right now. Please try again in a moment.");
    const auto sessionFailure = [](SyncRunTest &t, bool fresh) {
        try {
            runTask(t.service->openSession(t.record, fresh));
        } catch (const SyncSessionException &e) {
            return e.message();
        }
        return QStringLiteral("opened");
    };
    const struct
    {
        const char *label;
        std::function<void(SyncRunTest &)> act;
        const char *logged;
    } cases[] = {
        {"the mode check of a run with nothing to send",
            [](SyncRunTest &t) {
                for (const SyncChannel &channel : SyncChannels::all())
                    runTask(SyncOutbox::setChannelEnabled(channel.name, false));
                EXPECT_EQ(t.runOnce().outcome, SyncOutcome::nothingToDo);
                EXPECT_EQ(t.http->count(QStringLiteral("directive")), 0);
            },
            "SyncService: mode check waits (credential unreadable): "},
        {"a run with items to send",
            [](SyncRunTest &t) {
                for (const SyncChannel &channel : SyncChannels::all())
                    runTask(SyncOutbox::setChannelEnabled(channel.name, true));
                t.queueAudit(1);
                const SyncRunSummary summary = t.runOnce();
                EXPECT_EQ(summary.outcome, SyncOutcome::error);
                EXPECT_EQ(summary.message,
                    QStringLiteral(
                        "This PC's saved sync access could not be read right now. It will try again automatically."));
                EXPECT_EQ(t.http->count(QStringLiteral("push")), 0);
            },
            "SyncService: could not read the sync credential (will retry): "},
        {"the switch's session", [&](SyncRunTest &t) { EXPECT_EQ(sessionFailure(t, false), tryAgain); },
            "SyncService.openSession: credential unreadable: "},
        {"the switch's fresh session", [&](SyncRunTest &t) { EXPECT_EQ(sessionFailure(t, true), tryAgain); },
            "SyncService.openSession: credential unreadable: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        service = makeService(); // a new run: nothing read from the store yet
        http->actions.clear();
        const qsizetype loggedBefore = logMessages().filter(QString::fromLatin1(c.logged)).size();
        secureStore->failNextReads = 1;
        c.act(*this);
        EXPECT_EQ(http->count(QStringLiteral("enroll")), 0);
        EXPECT_EQ(storedToken(), kept);
        EXPECT_EQ(logMessages().filter(QString::fromLatin1(c.logged)).size(), loggedBefore + 1);
        EXPECT_EQ(secureStore->failNextReads, 0) << "the failing read was the token's";
    }
    // The store answers again: the kept token is used as it is.
    service = makeService();
    EXPECT_EQ(runTask(service->openSession(record, false)).token, kept);
}

} // namespace

#endif

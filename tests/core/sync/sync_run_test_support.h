/*
 * Builds a real SyncService against the shared backend fixture's offline-sync function so whole
 * runs can be driven and inspected. ObservedSyncTransport sits under the service's
 * HttpSyncTransport: it records every request and its JSON "action", and either fails it with a
 * chosen transport error or forwards it to a live Qt transport. SyncRunTest owns the fake clock,
 * secure store, backup gate, test user and service, and freshWorld tears all of them down together
 * with the database files. The outbox clock is set to the fixture clock in SetUp and cleared in
 * TearDown, so no outbox call may outlive the fixture.
 */
#pragma once

// A sync service over the throwaway backend's real offline-sync function, with a fake clock, an
// in-memory secure store and a transport that can drop requests or hold them, for the run, the
// scheduler and the status card tests.

#ifdef QUORVEL_WITH_BACKEND

#include "core/backend/qt_http_transport.h"
#include "core/database/database_test_support.h"
#include "core/storage/in_memory_secure_store.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_service.h"
#include "core/utils/date_time.h"

#include "backend_fixture.h"

#include <QRegularExpression>

namespace quorvel::test {

// Passes requests to the network, except those an optional rule fails with a transport error;
// counts the offline-sync actions it saw.
class ObservedSyncTransport : public HttpTransport
{
public:
    // Every request the rule does not fail is forwarded to this live transport.
    std::shared_ptr<HttpTransport> network = std::make_shared<QtHttpTransport>();
    // Returning a kind fails that action; returning nullopt lets it through to the network.
    std::function<std::optional<TransportErrorKind>(const QString &action)> fail;
    QStringList actions;
    QList<HttpRequest> requests;

    HttpCall start(const HttpRequest &request) override
    {
        // The action and request are recorded before the rule is asked, so dropped requests are
        // counted too.
        const QString action = actionOf(request);
        actions.append(action);
        requests.append(request);
        if (fail) {
            if (const auto kind = fail(action)) {
                HttpCall call;
                call.response.setError(std::make_exception_ptr(TransportError(*kind, QStringLiteral("dropped"))));
                // Nothing was sent, so aborting has nothing to cancel.
                call.abort = [] {};
                return call;
            }
        }
        return network->start(request);
    }

    // Exact match; requests whose body had no readable action were recorded as an empty string.
    int count(const QString &action) const { return int(actions.count(action)); }

    static QString actionOf(const HttpRequest &request)
    {
        // A body that is not JSON, is not an object or lacks "action" yields an empty action
        // rather than an exception.
        try {
            const Json body = Json::parse(request.body.toStdString());
            return QString::fromStdString(body.value("action", std::string()));
        } catch (...) {
            return {};
        }
    }
};

class SyncRunTest : public LocalDatabaseTest
{
public: // the cases of a table arrange the fixture through lambdas
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        SyncOutbox::setClockForTesting(&clock);
        freshWorld();
    }

    // A new lab with an empty outbox, store and transport (for cases of one table).
    void freshWorld()
    {
        // The service is dropped before the database is closed so that no run still holds it.
        backend().clearFunctionResponses();
        service.reset();
        runTask(LocalDatabase::close());
        // The WAL and shared-memory sidecars are removed too; otherwise stale pages could reappear
        // in the new database.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(databasePath() + QString::fromLatin1(suffix));
        http = std::make_shared<ObservedSyncTransport>();
        secureStore = std::make_shared<InMemorySecureStore>();
        backupGate = std::make_shared<FlagGate>();
        userTokenGate.reset();
        // A fresh backend user per world keeps server-side state from one case out of the next.
        user = backend().createUser();
        record = OfflineOwnerRecord {QString::fromStdString(user.id), QStringLiteral("pc-1"), clock.now()};
        userToken = QString::fromStdString(user.accessToken);
        service = makeService();
    }

    void TearDown() override
    {
        backend().clearFunctionResponses();
        // Cleared so the outbox is not left pointing at this fixture's clock after it is
        // destroyed.
        SyncOutbox::setClockForTesting(nullptr);
        service.reset();
        LocalDatabaseTest::TearDown();
    }

    static backend::testing::BackendFixture &backend() { return backend::testing::BackendFixture::instance(); }

    std::shared_ptr<SyncService> makeService()
    {
        SyncService::Dependencies deps;
        // The endpoint lambda reads the fixture's URL and key on each call, not once.
        deps.transport = std::make_shared<HttpSyncTransport>(http, clock, [] {
            return SyncEndpoint {
                QString::fromStdString(backend().baseUrl()), QString::fromStdString(backend().publishableKey())};
        });
        deps.credentials = std::make_shared<SyncCredentialStore>(secureStore, clock);
        // Forwards to a static coroutine so the account id and test pointer are copied into the
        // coroutine frame and do not depend on this lambda object staying alive.
        deps.userToken = [this](QString accountId) -> QCoro::Task<std::optional<QString>> {
            return tokenFor(this, std::move(accountId));
        };
        deps.backupGate = backupGate;
        deps.clock = &clock;
        return std::make_shared<SyncService>(std::move(deps));
    }

    static QCoro::Task<std::optional<QString>> tokenFor(SyncRunTest *test, QString accountId)
    {
        // When a test installs a gate, every token lookup waits on a copy of it until the test
        // completes it.
        if (test->userTokenGate) {
            Completion<void> gate = *test->userTokenGate;
            co_await gate;
        }
        // Only the current record's owner gets a token; any other account gets nullopt.
        if (accountId != test->record.ownerId)
            co_return std::nullopt;
        co_return std::optional<QString>(test->userToken);
    }

    SyncRunSummary runOnce(bool manual = false)
    {
        // Fails the wait after 60 seconds instead of hanging on a stuck run.
        return runTask(service->runOnce(record, manual), std::chrono::seconds(60));
    }

    std::optional<QString> state(const char *key) { return runTask(SyncOutbox::readState(QString::fromLatin1(key))); }
    void setState(const char *key, const std::optional<QString> &value)
    {
        runTask(SyncOutbox::writeState(QString::fromLatin1(key), value));
    }
    // For example, inFuture(30) is the fake clock's current time plus 30 seconds, as an ISO UTC
    // string.
    QString inFuture(qint64 seconds) const { return toIsoUtc(clock.now().addSecs(seconds)); }

    // Audit events waiting in the outbox, written in one transaction.
    void queueAudit(int count)
    {
        // Ids run from audit-0 to audit-(count-1), all in the audit channel and owned by the
        // record's owner; a count of 0 writes nothing.
        openShared()->transaction([&](SqlTransaction &txn) {
            for (int i = 0; i < count; ++i) {
                SyncOutbox::enqueue(txn, QString::fromLatin1(SyncChannels::kAudit), QStringLiteral("audit-%1").arg(i),
                    QStringLiteral("audit_event"), SyncOp::event, record.ownerId, Json {{"action", "patient.created"}});
            }
            return 0;
        });
    }

    qint64 pendingRows()
    {
        // Counts only rows still pending, not ones already sent or refused.
        return *openShared()
                    ->queryValue(QStringLiteral("select count(*) from sync_outbox where status = 'pending'"))
                    .integer();
    }

    void setChannel(const char *channel, bool on)
    {
        runTask(SyncOutbox::setChannelEnabled(QString::fromLatin1(channel), on));
    }

    // Yields an empty string when no credential has been stored.
    QString storedToken() { return secureStore->values.value(QString::fromLatin1(SyncCredentialStore::kKey)); }

    class FlagGate : public SyncBackupGate
    {
    public:
        // Tests set this to make the service see a backup in progress.
        bool busy = false;
        bool isBusy() const override { return busy; }
    };

    FakeClock clock;
    backend::testing::TestUser user;
    OfflineOwnerRecord record;
    QString userToken;
    std::optional<Completion<void>> userTokenGate;
    // These initial objects are replaced by freshWorld during SetUp.
    std::shared_ptr<ObservedSyncTransport> http = std::make_shared<ObservedSyncTransport>();
    std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<FlagGate> backupGate = std::make_shared<FlagGate>();
    std::shared_ptr<SyncService> service;
};

} // namespace quorvel::test

#endif

// The sign-in that renews an offline PC's sync access, against a real quorvel-backend: every way
// it ends leaves the PC signed out and in offline mode, and a PC that still needs the lab's
// sign-in keeps saying so.

#ifdef QUORVEL_WITH_BACKEND

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "core/storage/in_memory_secure_store.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_service.h"
#include "features/auth/presentation/auth_providers.h"

#include "core/config/config_test_support.h"
#include "support/test_support.h"

#include "backend_fixture.h"

using namespace quorvel;
using namespace quorvel::test;
using quorvel::backend::testing::BackendFixture;
using quorvel::backend::testing::TestUser;

namespace {

class SyncSignInTest : public ConfigTest
{
public: // the cases of a table arrange the fixture through lambdas
    void SetUp() override
    {
        ConfigTest::SetUp();
        backend = &BackendFixture::instance();
        writeEnv("SUPABASE_URL=" + QByteArray::fromStdString(backend->baseUrl())
            + "\nSUPABASE_PUBLISHABLE_KEY=" + QByteArray::fromStdString(backend->publishableKey()) + "\n");
    }
    void TearDown() override
    {
        backend->clearFunctionResponses();
        container.reset();
        runTask(LocalDatabase::close());
        ConfigTest::TearDown();
    }

    // An offline PC of a new lab whose syncing waits for the lab's sign-in.
    void freshPc()
    {
        backend->clearFunctionResponses();
        container.reset();
        runTask(LocalDatabase::close());
        QFile::remove(LocalDatabase::filePath());
        lab = backend->createUser();
        container = std::make_unique<AppContainer>();
        store = std::make_shared<InMemorySecureStore>();
        container->overrideWithValue<SecureStore>(secureStoreProvider, store);
        container->read(activeDataModeProvider)->setMode(DataMode::offline);
        container->read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {
                QString::fromStdString(lab.id), QStringLiteral("pc-1"), QDateTime::currentDateTimeUtc()});
        runTask(container->read(syncServiceProvider)->recordNeedsSignIn());
    }

    // The sentence the sign-in ends with; empty when the access was renewed.
    QString renew(const QString &email, const QString &password)
    {
        try {
            runTask(container->read(syncSignInServiceProvider)->renewSyncAccess(email, password));
            return {};
        } catch (const SyncSignInFailure &failure) {
            return failure.message();
        }
    }

    std::optional<QString> state(const char *key) { return runTask(SyncOutbox::readState(QString::fromLatin1(key))); }

    BackendFixture *backend = nullptr;
    TestUser lab;
    std::shared_ptr<InMemorySecureStore> store;
    std::unique_ptr<AppContainer> container;
};

TEST_F(SyncSignInTest, EveryWayASignInEndsLeavesThePcSignedOutAndOffline)
{
    struct Case
    {
        const char *label;
        std::function<void(SyncSignInTest &)> arrange;
        bool ownAccount;
        bool rightPassword;
        QString message;
        std::optional<QString> pausedReason;
        bool renewed;
    };
    const QString needsSignIn = QString::fromLatin1(kSyncNeedsSignIn);
    const std::vector<Case> cases {
        {"renewed", [](SyncSignInTest &) {}, true, true, QString(), std::nullopt, true},
        {"a wrong password", [](SyncSignInTest &) {}, true, false,
            QStringLiteral("Incorrect email or password. Please try again."), needsSignIn, false},
        {"another lab's account", [](SyncSignInTest &) {}, false, true, SyncSignInService::kWrongAccount, needsSignIn,
            false},
        {"the server cannot enrol now",
            [](SyncSignInTest &t) {
                t.backend->addFunctionFault("offline-sync", "enroll", 503, R"({"success":false,"message":"busy"})");
            },
            true, true, SyncSignInService::kNotRenewed, needsSignIn, false},
        {"another PC holds the lab's access",
            [](SyncSignInTest &t) {
                t.backend->request("POST", "/functions/v1/offline-sync",
                    Json {{"action", "enroll"}, {"accountId", t.lab.id}, {"fp", "pc-0"}}.dump(), t.lab.accessToken);
            },
            true, true,
            QStringLiteral("This PC's sync access has to be reset by Quorvel. Everything else works normally and "
                           "waiting items are kept."),
            QString::fromLatin1(kSyncNeedsReset), false},
        // No sign-in can help a PC that cannot keep its access: it says why, and stops offering one.
        {"a desktop without a secure store", [](SyncSignInTest &t) { t.store->failWrites = true; }, true, true,
            SyncService::noSecureStoreMessage(), QString::fromLatin1(kSyncNoSecureStore), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        freshPc();
        c.arrange(*this);
        const TestUser someone = c.ownAccount ? lab : backend->createUser();
        const QString password = QString::fromStdString(someone.password) + (c.rightPassword ? "" : "x");
        EXPECT_EQ(renew(QStringLiteral(" %1 ").arg(QString::fromStdString(someone.email)), password), c.message);

        auto sync = container->read(syncServiceProvider);
        const std::optional<QString> token = runTask(sync->credentials().read());
        EXPECT_EQ(token.has_value() && SyncCredentialStore::isWellFormed(*token), c.renewed);
        EXPECT_FALSE(container->read(supabaseClientProvider)->currentUser()) << "the session ended again";
        EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
        EXPECT_TRUE(container->read(offlineOwnerProvider)->record().has_value());
        if (c.renewed) {
            // The renewed access carries what waits, and the pause ends with that run.
            EXPECT_EQ(runTask(sync->runOnce(*container->read(offlineOwnerProvider)->record(), true)).outcome,
                SyncOutcome::ok);
        }
        EXPECT_EQ(state("paused_reason"), c.pausedReason);
    }
    container->read(activeDataModeProvider)->setMode(DataMode::online);
}

} // namespace

#endif

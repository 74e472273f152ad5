#include "core/sync/sync_credential_store.h"

#include "core/async/shared_task.h"
#include "core/storage/in_memory_secure_store.h"

#include "support/test_support.h"

namespace sync_credential_store_test {

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

const QString kKey = QString::fromLatin1(SyncCredentialStore::kKey);
const QString kToken = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJK_-0123"); // 43

// A store whose calls never answer.
class HangingSecureStore : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        co_await m_never;
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override { co_await m_never; }
    QCoro::Task<> remove(QString) override { co_await m_never; }

private:
    Completion<void> m_never;
};

TEST(SyncCredentialStoreTest, WellFormedTokensAre43CharactersOfTheUrlSafeAlphabet)
{
    EXPECT_TRUE(SyncCredentialStore::isWellFormed(kToken));
    for (const QString &bad : {kToken.left(42), kToken + QStringLiteral("x"), kToken.left(42) + QStringLiteral("="),
             kToken.left(42) + QStringLiteral("+"), kToken.left(42) + QStringLiteral(" "), QString(),
             kToken.left(42) + QStringLiteral("é")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(SyncCredentialStore::isWellFormed(bad));
    }
}

TEST(SyncCredentialStoreTest, AnUnreadableStoreIsToldApartFromAnEmptyOne)
{
    auto store = std::make_shared<InMemorySecureStore>();
    SyncCredentialStore credentials(store);
    EXPECT_EQ(runTask(credentials.read()), std::nullopt);
    store->values.insert(kKey, QString());
    EXPECT_EQ(runTask(credentials.read()), std::nullopt) << "an empty value is none";

    store->failReads = true;
    try {
        runTask(credentials.read());
        FAIL() << "an unreadable store read as none";
    } catch (const SyncCredentialUnreadable &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("SyncCredentialUnreadable(")));
    }

    // Once read, the token is served from memory.
    store->failReads = false;
    store->values.insert(kKey, kToken);
    EXPECT_EQ(runTask(credentials.read()), kToken);
    const int reads = store->reads;
    store->failReads = true;
    EXPECT_EQ(runTask(credentials.read()), kToken);
    EXPECT_EQ(store->reads, reads);
}

TEST(SyncCredentialStoreTest, SaveCachesOnlyWhatWasStoredAndClearNeverFails)
{
    auto store = std::make_shared<InMemorySecureStore>();
    SyncCredentialStore credentials(store);
    store->failWrites = true;
    EXPECT_THROW(runTask(credentials.save(kToken)), SecureStoreError);
    EXPECT_EQ(runTask(credentials.read()), std::nullopt) << "nothing cached after a failed save";

    store->failWrites = false;
    runTask(credentials.save(kToken));
    EXPECT_EQ(store->values.value(kKey), kToken);

    store->failWrites = true;
    runTask(credentials.clear());
    store->failWrites = false;
    // The cache is gone: the next read asks the store again (which still holds the token).
    const int reads = store->reads;
    EXPECT_EQ(runTask(credentials.read()), kToken);
    EXPECT_EQ(store->reads, reads + 1);
    runTask(credentials.clear());
    EXPECT_FALSE(store->values.contains(kKey));
}

TEST(SyncCredentialStoreTest, EachCallToTheStoreGetsFiveSeconds)
{
    FakeClock clock;
    SyncCredentialStore credentials(std::make_shared<HangingSecureStore>(), clock);
    EXPECT_THROW(runTaskAdvancing(credentials.read(), clock, 1s), SyncCredentialUnreadable);
    EXPECT_THROW(runTaskAdvancing(credentials.save(kToken), clock, 1s), TimeoutError);
    runTaskAdvancing(credentials.clear(), clock, 1s);
}

} // namespace

} // namespace sync_credential_store_test

#include "core/storage/chunked_secure_store.h"
#include "core/storage/in_memory_secure_store.h"
#include "core/storage/keychain_secure_store.h"

#include "support/test_support.h"

#include <QUuid>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A session as large as a real one with long lab details: well over one Windows credential.
QString largeSession()
{
    QString metadata;
    for (int i = 0; i < 120; ++i)
        metadata += QStringLiteral("Laboratoire d'analyses médicales Zoë Ñandú 🧪 ");
    return QStringLiteral(
        R"({"access_token":"%1","refresh_token":"r","user":{"id":"u","user_metadata":{"lab_name":"%2"}}})")
        .arg(QString(2400, QLatin1Char('a')), metadata);
}

} // namespace

TEST(ChunkedSecureStoreTest, LargeValuesRoundTripThroughEntriesTheWindowsLimitAccepts)
{
    // The Windows credential store refuses more than 2,560 bytes in one entry.
    auto inner = std::make_shared<InMemorySecureStore>(2560);
    ChunkedSecureStore store(inner);
    const QString session = largeSession();
    ASSERT_GT(session.toUtf8().size(), 5000);

    runTask(store.write(QStringLiteral("SUPABASE_PERSIST_SESSION_KEY"), session));
    EXPECT_EQ(runTask(store.read(QStringLiteral("SUPABASE_PERSIST_SESSION_KEY"))), std::optional<QString>(session));
    EXPECT_GT(inner->values.size(), 5);
    for (auto it = inner->values.cbegin(); it != inner->values.cend(); ++it)
        EXPECT_LE(it->toUtf8().size(), ChunkedSecureStore::kDefaultEntryBytes) << qPrintable(it.key());

    // A smaller value replaces it and leaves no stale parts behind.
    runTask(store.write(QStringLiteral("SUPABASE_PERSIST_SESSION_KEY"), QStringLiteral("small")));
    EXPECT_EQ(runTask(store.read(QStringLiteral("SUPABASE_PERSIST_SESSION_KEY"))),
        std::optional<QString>(QStringLiteral("small")));
    EXPECT_EQ(inner->values.size(), 1);

    runTask(store.write(QStringLiteral("SUPABASE_PERSIST_SESSION_KEY"), session));
    runTask(store.remove(QStringLiteral("SUPABASE_PERSIST_SESSION_KEY")));
    EXPECT_TRUE(inner->values.isEmpty());
    EXPECT_EQ(runTask(store.read(QStringLiteral("SUPABASE_PERSIST_SESSION_KEY"))), std::nullopt);
    runTask(store.remove(QStringLiteral("never-written")));
}

TEST(ChunkedSecureStoreTest, DamagedOrForeignEntriesReadAsNothing)
{
    auto inner = std::make_shared<InMemorySecureStore>();
    ChunkedSecureStore store(inner, 64);
    const QString value = QString(300, QLatin1Char('x'));
    runTask(store.write(QStringLiteral("k"), value));

    inner->values[QStringLiteral("k#2")] = QStringLiteral("tampered");
    EXPECT_EQ(runTask(store.read(QStringLiteral("k"))), std::nullopt);
    runTask(store.write(QStringLiteral("k"), value));
    inner->values.remove(QStringLiteral("k#3"));
    EXPECT_EQ(runTask(store.read(QStringLiteral("k"))), std::nullopt);
    inner->values[QStringLiteral("k")] = QStringLiteral("c:9999999:abc");
    EXPECT_EQ(runTask(store.read(QStringLiteral("k"))), std::nullopt);
    inner->values[QStringLiteral("k")] = QStringLiteral("raw value of another program");
    EXPECT_EQ(runTask(store.read(QStringLiteral("k"))), std::nullopt);

    // Splitting never cuts a character in two.
    const QString mixed = QStringLiteral("aé🧪").repeated(40);
    for (const QString &piece : ChunkedSecureStore::split(mixed, 7)) {
        EXPECT_LE(piece.toUtf8().size(), 7);
        EXPECT_FALSE(piece.back().isHighSurrogate());
    }
    EXPECT_EQ(ChunkedSecureStore::split(mixed, 7).join(QString()), mixed);
}

TEST(ChunkedSecureStoreTest, FailuresOfTheStoreReachTheCallerWithoutTheSecret)
{
    auto inner = std::make_shared<InMemorySecureStore>();
    ChunkedSecureStore store(inner);
    inner->failWrites = true;
    try {
        runTask(store.write(QStringLiteral("k"), QStringLiteral("secret-value")));
        FAIL();
    } catch (const SecureStoreError &e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("secret-value")));
    }
    inner->failReads = true;
    EXPECT_THROW(runTask(store.read(QStringLiteral("k"))), SecureStoreError);
}

// Runs only inside a private D-Bus session with an unlocked keyring (see
// with_secret_service.sh, which CTest uses for it); elsewhere it is skipped, never faked.
TEST(KeychainSecureStoreTest, RoundTripsOnARealSecretService)
{
    if (!qEnvironmentVariableIsSet("QUORVEL_SECRET_SERVICE_TEST"))
        GTEST_SKIP() << "needs a Secret Service: run through tests/core/storage/with_secret_service.sh";

    const QString service = QStringLiteral("quorvel-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto keychain = std::make_shared<KeychainSecureStore>(service);
    ChunkedSecureStore store(keychain);
    const QString key = QStringLiteral("SUPABASE_PERSIST_SESSION_KEY");

    EXPECT_EQ(runTask(store.read(key)), std::nullopt);
    runTask(store.write(key, QStringLiteral("short")));
    EXPECT_EQ(runTask(store.read(key)), std::optional<QString>(QStringLiteral("short")));
    const QString session = largeSession();
    runTask(store.write(key, session));
    EXPECT_EQ(runTask(store.read(key)), std::optional<QString>(session));
    // Another store object (as the next run) reads the same.
    ChunkedSecureStore nextRun(std::make_shared<KeychainSecureStore>(service));
    EXPECT_EQ(runTask(nextRun.read(key)), std::optional<QString>(session));
    runTask(store.remove(key));
    EXPECT_EQ(runTask(nextRun.read(key)), std::nullopt);
    EXPECT_EQ(runTask(keychain->read(key + QStringLiteral("#1"))), std::nullopt) << "no part left behind";
    runTask(store.remove(key));
}

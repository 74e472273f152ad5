#include "core/storage/in_memory_secure_store.h"
#include "core/storage/preferences_store.h"
#include "core/storage/remember_me_local_storage.h"

#include "support/test_support.h"

#include <QFile>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class RememberMeTest : public AppSupportTest
{
protected:
    std::shared_ptr<RememberMeLocalStorage> storage()
    {
        return std::make_shared<RememberMeLocalStorage>(secure, std::make_shared<JsonPreferencesStore>());
    }
    QString preferencesFile() const
    {
        QFile file(supportFile(JsonPreferencesStore::fileName()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::optional<QString> storedSession() const
    {
        return secure->values.contains(QString::fromLatin1(RememberMeLocalStorage::kSessionKey))
            ? std::optional<QString>(secure->values.value(QString::fromLatin1(RememberMeLocalStorage::kSessionKey)))
            : std::nullopt;
    }

    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();
};

const QString kSession = QStringLiteral(R"({"access_token":"secret-access","refresh_token":"secret-refresh"})");

} // namespace

TEST_F(RememberMeTest, TheSessionIsKeptOnlyWhileRememberMeIsOn)
{
    auto store = storage();
    EXPECT_FALSE(runTask(store->isRememberMeEnabled())) << "absent means off";

    runTask(store->setRememberMe(true));
    runTask(store->persistSession(kSession));
    EXPECT_EQ(storedSession(), std::optional<QString>(kSession));
    // The next run (a new store object over the same files) resumes it.
    auto nextRun = storage();
    EXPECT_TRUE(runTask(nextRun->isRememberMeEnabled()));
    EXPECT_EQ(runTask(nextRun->accessToken()), std::optional<QString>(kSession));
    EXPECT_TRUE(runTask(nextRun->hasAccessToken()));

    // A sign-in without remember-me removes what an earlier run stored.
    runTask(nextRun->setRememberMe(false));
    runTask(nextRun->persistSession(QStringLiteral(R"({"access_token":"other"})")));
    EXPECT_EQ(storedSession(), std::nullopt);
    EXPECT_EQ(runTask(storage()->accessToken()), std::nullopt);
}

TEST_F(RememberMeTest, ASessionLeftBehindWithRememberMeOffIsNotResumed)
{
    secure->values.insert(QString::fromLatin1(RememberMeLocalStorage::kSessionKey), kSession);
    auto store = storage();
    EXPECT_FALSE(runTask(store->hasAccessToken()));
    EXPECT_EQ(storedSession(), std::nullopt) << "removed, not merely hidden";
}

TEST_F(RememberMeTest, SignOutRemovesTheSessionAndTheChoice)
{
    auto store = storage();
    runTask(store->setRememberMe(true));
    runTask(store->persistSession(kSession));
    runTask(store->removePersistedSession());
    EXPECT_EQ(storedSession(), std::nullopt);
    EXPECT_FALSE(runTask(storage()->isRememberMeEnabled()));

    // Even when the secure store fails, the choice goes, so the next run cannot resume.
    runTask(store->setRememberMe(true));
    secure->failWrites = true;
    EXPECT_THROW(runTask(store->removePersistedSession()), SecureStoreError);
    EXPECT_FALSE(runTask(storage()->isRememberMeEnabled()));
}

TEST_F(RememberMeTest, SecretsNeverReachThePreferencesFileOrTheLog)
{
    auto store = storage();
    runTask(store->setRememberMe(true));
    runTask(store->persistSession(kSession));
    const QString preferences = preferencesFile();
    EXPECT_TRUE(preferences.contains(QStringLiteral("\"quorvel_remember_me\": true"))) << qPrintable(preferences);
    EXPECT_FALSE(preferences.contains(QStringLiteral("secret")));
    EXPECT_FALSE(logContent().contains(QStringLiteral("secret")));
}

TEST_F(RememberMeTest, PreferencesSurviveADamagedFileAndRefuseToLoseWrites)
{
    {
        QFile file(supportFile(JsonPreferencesStore::fileName()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"quorvel_remember_me\": tru");
    }
    JsonPreferencesStore damaged;
    EXPECT_EQ(damaged.getBool(QStringLiteral("quorvel_remember_me")), std::nullopt);
    EXPECT_TRUE(logContent().contains(QStringLiteral("JsonPreferencesStore: the preferences file is damaged")));
    damaged.setBool(QStringLiteral("quorvel_remember_me"), true);
    damaged.setString(QStringLiteral("other"), QStringLiteral("value"));
    JsonPreferencesStore reread;
    EXPECT_EQ(reread.getBool(QStringLiteral("quorvel_remember_me")), std::optional<bool>(true));
    EXPECT_EQ(reread.getString(QStringLiteral("other")), std::optional<QString>(QStringLiteral("value")));
    EXPECT_EQ(reread.getBool(QStringLiteral("other")), std::nullopt) << "a text is not a boolean";
    reread.remove(QStringLiteral("other"));
    EXPECT_EQ(JsonPreferencesStore().getString(QStringLiteral("other")), std::nullopt);

    // A folder that cannot be written: the write fails and memory keeps the old value.
    AppPaths::setOverrideForTesting(QStringLiteral("/proc/quorvel-cannot-write"));
    JsonPreferencesStore unwritable;
    EXPECT_THROW(unwritable.setBool(QStringLiteral("quorvel_remember_me"), true), PreferencesError);
    EXPECT_EQ(unwritable.getBool(QStringLiteral("quorvel_remember_me")), std::nullopt);
    AppPaths::setOverrideForTesting(supportDir());
}

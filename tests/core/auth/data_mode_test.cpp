#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"

#include "support/test_support.h"

#include <QFile>
#include <QSignalSpy>
#include <QUuid>

using namespace quorvel;

namespace {

// Stand-ins for a feature's repository and local data source providers.
struct Repo
{
    DataMode builtFor;
};
struct LocalSource
{
    QString ownerId;
};

int g_repoBuilds = 0;

const Provider<Repo> repoProvider("repoProvider", [](AppContainer &c) {
    ++g_repoBuilds;
    return std::make_shared<Repo>(Repo {watchDataMode(c)});
});

const Provider<LocalSource> localSourceProvider("localSourceProvider",
    [](AppContainer &c) { return std::make_shared<LocalSource>(LocalSource {requireOfflineOwnerId(c)}); });

// Built from the local source only: rebuilt when the owner changes, through it.
const Provider<QString> ownerLabelProvider("ownerLabelProvider", [](AppContainer &c) {
    return std::make_shared<QString>(QStringLiteral("owner ") + c.read(localSourceProvider)->ownerId);
});

OfflineOwnerRecord sampleRecord()
{
    return {QStringLiteral("owner-1"), QStringLiteral("device-9"),
        QDateTime(QDate(2025, 3, 1), QTime(10, 30, 15, 250), Qt::UTC)};
}

} // namespace

class DataModeTest : public quorvel::test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        g_repoBuilds = 0;
        // Start every test from the process start value of the flag.
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        StartupDiagnostics::resetForTesting();
    }
    AppContainer container;
};

TEST_F(DataModeTest, TextForms)
{
    EXPECT_EQ(dataModeLogText(DataMode::offline), QStringLiteral("DataMode.offline"));
    EXPECT_EQ(dataModeLogText(DataMode::online), QStringLiteral("DataMode.online"));
    EXPECT_EQ(dataModeDisplayText(DataMode::offline), QStringLiteral("Offline Mode"));
    EXPECT_EQ(dataModeDisplayText(DataMode::online), QStringLiteral("Online Mode"));
}

TEST_F(DataModeTest, FirstSetModeOfARunLogsOnlineOnTheLeftAndClearsTheFlag)
{
    AppContainer fresh;
    auto notifier = fresh.read(activeDataModeProvider);
    EXPECT_EQ(notifier->mode(), DataMode::online);
    QSignalSpy spy(notifier.get(), &DataModeNotifier::changed);
    notifier->setMode(DataMode::offline);
    EXPECT_FALSE(isOnlineMode());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(
        logMessages(), QStringList {QStringLiteral("DataModeNotifier.setMode: DataMode.online -> DataMode.offline")});
    notifier->setMode(DataMode::online);
    EXPECT_TRUE(isOnlineMode());
}

TEST_F(DataModeTest, SettingTheSameModeLogsButRebuildsAndNotifiesNobody)
{
    auto notifier = container.read(activeDataModeProvider);
    EXPECT_EQ(container.read(repoProvider)->builtFor, DataMode::online);
    QSignalSpy spy(notifier.get(), &DataModeNotifier::changed);
    notifier->setMode(DataMode::online);
    EXPECT_TRUE(isOnlineMode());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(container.isBuilt(repoProvider));
    container.read(repoProvider);
    EXPECT_EQ(g_repoBuilds, 1);
    EXPECT_EQ(
        logMessages(), QStringList {QStringLiteral("DataModeNotifier.setMode: DataMode.online -> DataMode.online")});
}

TEST_F(DataModeTest, ChangeOfModeRebuildsDependentProviders)
{
    EXPECT_EQ(container.read(repoProvider)->builtFor, DataMode::online);
    QSignalSpy invalidated(&container, &AppContainer::invalidated);
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    EXPECT_FALSE(container.isBuilt(repoProvider));
    ASSERT_EQ(invalidated.count(), 1);
    EXPECT_EQ(invalidated.at(0).at(0).value<const ProviderBase *>(), &repoProvider);
    EXPECT_EQ(container.read(repoProvider)->builtFor, DataMode::offline);
    EXPECT_EQ(g_repoBuilds, 2);
}

TEST_F(DataModeTest, LocalDataSourceFailsWithoutOwnerAndFollowsTheOwner)
{
    EXPECT_THROW(container.read(localSourceProvider), NoOfflineOwnerError);
    EXPECT_THROW(container.read(ownerLabelProvider), NoOfflineOwnerError);

    auto owner = container.read(offlineOwnerProvider);
    owner->set(sampleRecord());
    EXPECT_EQ(*container.read(ownerLabelProvider), QStringLiteral("owner owner-1"));

    OfflineOwnerRecord other = sampleRecord();
    other.ownerId = QStringLiteral("owner-2");
    owner->set(other);
    EXPECT_FALSE(container.isBuilt(ownerLabelProvider)) << "dependents of dependents are rebuilt too";
    EXPECT_EQ(*container.read(ownerLabelProvider), QStringLiteral("owner owner-2"));

    owner->set(std::nullopt);
    EXPECT_THROW(container.read(localSourceProvider), NoOfflineOwnerError);
}

TEST_F(DataModeTest, OverridesReplaceAProviderBeforeUse)
{
    container.overrideWithValue(repoProvider, std::make_shared<Repo>(Repo {DataMode::offline}));
    EXPECT_EQ(container.read(repoProvider)->builtFor, DataMode::offline);
    EXPECT_EQ(g_repoBuilds, 0);
}

TEST(AppContainerTest, CycleIsReportedInsteadOfOverflowingTheStack)
{
    AppContainer container;
    static const Provider<int> *other = nullptr;
    static const Provider<int> self("self", [](AppContainer &c) { return c.read(*other); });
    static const Provider<int> loop("loop", [](AppContainer &c) { return c.read(self); });
    other = &loop;
    EXPECT_THROW(container.read(self), ProviderCycleError);
}

class OfflineOwnerStoreTest : public quorvel::test::AppSupportTest
{
protected:
    OfflineOwnerStore store;
    QString recordPath() const { return supportFile(OfflineOwnerStore::fileName()); }
};

TEST_F(OfflineOwnerStoreTest, SaveReadClearRoundTrip)
{
    EXPECT_EQ(test::runTask(store.read()), std::nullopt);
    test::runTask(store.save(sampleRecord()));
    EXPECT_EQ(test::runTask(store.read()), sampleRecord());

    OfflineOwnerRecord replaced = sampleRecord();
    replaced.deviceId = QStringLiteral("device-10");
    test::runTask(store.save(replaced));
    EXPECT_EQ(test::runTask(store.read()), replaced);

    test::runTask(store.clear());
    EXPECT_EQ(test::runTask(store.read()), std::nullopt);
    EXPECT_NO_THROW(test::runTask(store.clear())) << "clearing twice is fine";
}

TEST_F(OfflineOwnerStoreTest, CorruptOrIncompleteFileFailsTheRead)
{
    const QByteArray bad[] = {
        "{not json",
        "",
        "[]",
        R"({"ownerId":"o","deviceId":"d"})",
        R"({"ownerId":"o","deviceId":"d","savedAt":"yesterday"})",
        R"({"ownerId":"","deviceId":"d","savedAt":"2025-01-01T00:00:00.000Z"})",
    };
    for (const QByteArray &content : bad) {
        QFile f(recordPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        EXPECT_THROW(test::runTask(store.read()), OfflineOwnerStoreError) << content.constData();
    }
}

TEST_F(OfflineOwnerStoreTest, FailedSaveKeepsTheOldRecord)
{
    test::runTask(store.save(sampleRecord()));
    // A folder where the new file's temporary copy should go makes the atomic write fail.
    AppPaths::setOverrideForTesting(recordPath());
    OfflineOwnerRecord replaced = sampleRecord();
    replaced.ownerId = QStringLiteral("someone-else");
    EXPECT_THROW(test::runTask(store.save(replaced)), OfflineOwnerStoreError);
    AppPaths::setOverrideForTesting(supportDir());
    EXPECT_EQ(test::runTask(store.read()), sampleRecord());
}

// The server lets one PC per lab sync; a PC set up again after a logout must still be that PC.
TEST_F(OfflineOwnerStoreTest, ThisPcKeepsOneDeviceIdAcrossSetUpsAndLogouts)
{
    const QString first = OfflineOwnerStore::deviceIdForThisPc();
    EXPECT_FALSE(QUuid::fromString(first).isNull()) << first.toStdString();
    test::runTask(store.save(sampleRecord()));
    test::runTask(store.clear());
    EXPECT_EQ(OfflineOwnerStore::deviceIdForThisPc(), first);

    // A file that holds no id is replaced by a new one, which is kept from then on.
    QFile f(supportFile(OfflineOwnerStore::deviceIdFileName()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("garbage");
    f.close();
    const QString renewed = OfflineOwnerStore::deviceIdForThisPc();
    EXPECT_NE(renewed, first);
    EXPECT_FALSE(QUuid::fromString(renewed).isNull());
    EXPECT_EQ(OfflineOwnerStore::deviceIdForThisPc(), renewed);
}

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/database/database_test_support.h"
#include "core/widgets/lab_name_source.h"
#include "features/audit/data/audit_log_repository_impl.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/lab_profile/data/lab_profile_repository_impl.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"

#include <QSignalSpy>

using namespace quorvel;

namespace {

class StubRemote : public LabProfileRemoteSource
{
public:
    QCoro::Task<QString> requireUserId() override { co_return QStringLiteral("u"); }
    QCoro::Task<std::optional<Json>> fetchRow(QString) override
    {
        co_return Json {{"lab_name", "Cloud Lab"}, {"owner_name", "O"}, {"email", "e@x.co"}};
    }
    QCoro::Task<Json> updateLabProfile(Json c) override { co_return c; }
    QCoro::Task<QString> uploadLogo(QByteArray) override { co_return QString(); }
};

} // namespace

class LabProfileProvidersTest : public quorvel::test::LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        container.overrideWithValue<LabProfileRemoteSource>(
            labProfileRemoteDataSourceProvider, std::make_shared<StubRemote>());
        installLabProfileNameSource(container);
        openShared()->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, "
                                             "created_at) values ('owner-1', 'Desk Lab', 'O', 'd@x.co', 'now')"));
    }
    AppContainer container;
};

TEST_F(LabProfileProvidersTest, ModeChangeRebuildsTheProfileFromTheOtherStoreAndLogsIt)
{
    auto names = container.read(labNameSourceProvider);
    const auto shown = names->keepAlive(); // as a page header does
    QSignalSpy spy(names.get(), &LabNameSource::changed);
    ASSERT_TRUE(test::processEventsUntil([&] { return names->labName().has_value(); }));
    EXPECT_EQ(names->labName(), QStringLiteral("Cloud Lab"));

    container.read(offlineOwnerProvider)
        ->set(OfflineOwnerRecord {QStringLiteral("owner-1"), QStringLiteral("pc"), QDateTime::currentDateTimeUtc()});
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    ASSERT_TRUE(test::processEventsUntil([&] { return names->labName() == QStringLiteral("Desk Lab"); }));

    const QStringList lines = logMessages();
    EXPECT_EQ(
        lines.count(QStringLiteral("labProfileRepositoryProvider: mode=DataMode.online => REMOTE (Supabase)")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("labProfileRepositoryProvider: mode=DataMode.offline => LOCAL (SQLite)")), 1);

    // The audit use case follows the mode too.
    EXPECT_NE(dynamic_cast<AuditLogLocalRepositoryImpl *>(container.read(auditLogRepositoryProvider).get()), nullptr);
    container.read(activeDataModeProvider)->setMode(DataMode::online);
    EXPECT_NE(dynamic_cast<AuditLogRepositoryImpl *>([&]() -> AuditLogRepository * {
        container.overrideWithValue<AuditLogRemoteSource>(auditLogRemoteDataSourceProvider, nullptr);
        return container.read(auditLogRepositoryProvider).get();
    }()),
        nullptr);
}

TEST_F(LabProfileProvidersTest, WithoutABackendClientTheStateShowsTheFailureAndRetriesOnReload)
{
    AppContainer fresh; // no override: the backend client was never set up
    auto state = fresh.read(labProfileProvider);
    ASSERT_TRUE(test::processEventsUntil([&] { return state->value().hasError(); }));
    EXPECT_EQ(state->value().errorMessage(), lab_profile::kLoadFailed);
    EXPECT_NO_THROW(recordAudit(fresh,
        AuditAction {
            QStringLiteral("auth.login"), QStringLiteral("session"), QStringLiteral("Signed in (Online Mode)")}));

    fresh.overrideWithValue<LabProfileRemoteSource>(labProfileRemoteDataSourceProvider, std::make_shared<StubRemote>());
    state->reload();
    ASSERT_TRUE(test::processEventsUntil([&] { return state->value().hasValue() && !state->value().isLoading(); }));
    EXPECT_EQ(state->value().value().labName, QStringLiteral("Cloud Lab"));
}

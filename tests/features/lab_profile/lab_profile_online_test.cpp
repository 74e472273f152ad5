// The online lab profile and audit log against a real quorvel-backend.

#ifdef QUORVEL_WITH_BACKEND

#include "features/audit/data/audit_log_remote_data_source.h"
#include "features/audit/data/audit_log_repository_impl.h"
#include "features/lab_profile/data/lab_profile_remote_data_source.h"

#include "support/images.h"
#include "support/test_backend.h"
#include "support/test_support.h"

#include "backend_fixture.h"

using namespace quorvel;
using quorvel::backend::testing::BackendFixture;
using quorvel::backend::testing::TestUser;

namespace {

class OnlineProfileTest : public quorvel::test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        backend = &BackendFixture::instance();
    }

    BackendFixture *backend = nullptr;
};

} // namespace

TEST_F(OnlineProfileTest, ReadSaveAndLogoOfTheSignedInLab)
{
    const TestUser user = backend->createUser("Sunrise Diagnostics", "Dr. Ada");
    const QByteArray picture = test::plainImage(QSize(1024, 600), "PNG", Qt::blue);
    LabProfileRepositoryImpl repo(std::make_shared<LabProfileRemoteDataSource>(test::signedInClient(*backend, user)));

    const LabProfile profile = test::runTask(repo.getCurrentLabProfile());
    EXPECT_EQ(profile.labName, QStringLiteral("Sunrise Diagnostics"));
    EXPECT_EQ(profile.ownerName, QStringLiteral("Dr. Ada"));
    EXPECT_TRUE(profile.showTestPrice);

    const LabProfile saved
        = test::runTask(repo.updateReportSettings(QStringLiteral(" 12 High St "), QString(), QStringLiteral("  "),
            QStringLiteral("Not a diagnosis"), QStringLiteral("O'Brien & Sons, (Jr.) \"Lab\" 100%"), false));
    EXPECT_EQ(saved.address, QStringLiteral("12 High St"));
    EXPECT_EQ(saved.phoneNumber, std::nullopt);
    EXPECT_EQ(saved.reportFooterText, QStringLiteral("O'Brien & Sons, (Jr.) \"Lab\" 100%"));
    EXPECT_FALSE(saved.showTestPrice);
    EXPECT_EQ(test::runTask(repo.getCurrentLabProfile()), saved);

    const LabProfile withLogo = test::runTask(repo.uploadLogo(picture));
    EXPECT_EQ(withLogo.logoPath, QString::fromStdString(user.id) + QStringLiteral("/logo.png"));
    test::runTask(repo.uploadLogo(picture)); // replaced in place
    EXPECT_EQ(test::runTask(repo.removeLogo()).logoPath, std::nullopt);

    // Another lab never sees or changes this row.
    const TestUser other = backend->createUser("Other Lab");
    LabProfileRepositoryImpl otherRepo(
        std::make_shared<LabProfileRemoteDataSource>(test::signedInClient(*backend, other)));
    EXPECT_EQ(test::runTask(otherRepo.getCurrentLabProfile()).labName, QStringLiteral("Other Lab"));
    EXPECT_EQ(test::runTask(repo.getCurrentLabProfile()).address, QStringLiteral("12 High St"));
}

TEST_F(OnlineProfileTest, BackendWithoutThePriceColumnReadsAsShowPrices)
{
    const TestUser user = backend->createUser("Old Schema Lab");
    backend->adminQuery("update public.labs set show_test_price = false where owner_id = $1::uuid", {user.id});
    backend->adminQuery("alter table public.labs rename column show_test_price to show_test_price_old");
    LabProfileRepositoryImpl repo(std::make_shared<LabProfileRemoteDataSource>(test::signedInClient(*backend, user)));
    const LabProfile profile = test::runTask(repo.getCurrentLabProfile());
    backend->adminQuery("alter table public.labs rename column show_test_price_old to show_test_price");
    EXPECT_EQ(profile.labName, QStringLiteral("Old Schema Lab"));
    EXPECT_TRUE(profile.showTestPrice);
}

TEST_F(OnlineProfileTest, SignedOutCallsFailBeforeAnyRequest)
{
    LabProfileRepositoryImpl repo(std::make_shared<LabProfileRemoteDataSource>(test::anonymousClient(*backend)));
    try {
        test::runTask(repo.getCurrentLabProfile());
        ADD_FAILURE();
    } catch (const LabProfileFailure &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No active session. Please log in again."));
    }
    AuditLogRepositoryImpl audit(std::make_shared<AuditLogRemoteDataSource>(test::anonymousClient(*backend)));
    try {
        test::runTask(audit.logAction(
            AuditAction {QStringLiteral("auth.logout"), QStringLiteral("session"), QStringLiteral("Signed out")}));
        ADD_FAILURE();
    } catch (const AuditLogFailure &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No active session. Please log in again."));
    }
}

TEST_F(OnlineProfileTest, AuditEntriesAreWrittenAndReadNewestFirst)
{
    const TestUser user = backend->createUser("Audit Lab");
    AuditLogRepositoryImpl repo(std::make_shared<AuditLogRemoteDataSource>(test::signedInClient(*backend, user)));
    test::runTask(repo.logAction(AuditAction {QStringLiteral("sync.setting_changed"), QStringLiteral("sync"),
        QStringLiteral("Turned off sharing: Activity log"), QStringLiteral("audit"), Json {{"channel", "audit"}}}));
    test::runTask(repo.logAction(AuditAction {QStringLiteral("auth.login"), QStringLiteral("session"),
        QStringLiteral("Signed in (Online Mode)"), std::nullopt, Json {{"mode", "online"}}}));
    const QList<AuditLogEntry> entries = test::runTask(repo.getLogs());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].action, QStringLiteral("auth.login"));
    EXPECT_EQ(entries[1].description, QStringLiteral("Turned off sharing: Activity log"));
    EXPECT_EQ(entries[0].performedByEmail, QString::fromStdString(user.email));
    const auto rows = backend->adminQuery(
        "select entity_id from public.audit_logs where owner_id = $1::uuid and action = 'sync.setting_changed'",
        {user.id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]["entity_id"].is_null()) << "a channel name is not a record id";

    const TestUser other = backend->createUser("Other Audit Lab");
    AuditLogRepositoryImpl otherRepo(std::make_shared<AuditLogRemoteDataSource>(test::signedInClient(*backend, other)));
    EXPECT_TRUE(test::runTask(otherRepo.getLogs()).isEmpty());
}

#endif

#ifdef QUORVEL_WITH_BACKEND

#include "core/backend/backend_errors.h"
#include "core/backend/branding_storage.h"

TEST_F(OnlineProfileTest, SignaturesGetTheirOwnObjectsAndNeverReplaceOne)
{
    const TestUser user = backend->createUser("Signature Lab");
    const QByteArray picture = test::plainImage(QSize(1024, 600), "PNG", Qt::blue);
    auto c = test::signedInClient(*backend, user);
    const QString folder = QString::fromStdString(user.id);
    const QString first = test::runTask(BrandingStorage::uploadSignature(c, folder, picture));
    EXPECT_TRUE(first.startsWith(folder + QStringLiteral("/signature-")) && first.endsWith(QStringLiteral(".png")));
    QThread::msleep(2);
    const QString second = test::runTask(BrandingStorage::uploadSignature(c, folder, picture));
    EXPECT_NE(first, second);
    // An object already at the path is not replaced.
    const StorageBucket bucket = c->storage().from(QStringLiteral("lab-branding"));
    FileOptions options;
    options.contentType = QStringLiteral("image/png");
    EXPECT_THROW(test::runTask(bucket.upload(first, picture, options)), StorageError);
    // Another lab's folder is refused.
    const TestUser other = backend->createUser("Other Signature Lab");
    EXPECT_THROW(
        test::runTask(BrandingStorage::uploadSignature(c, QString::fromStdString(other.id), picture)), StorageError);
}

#endif

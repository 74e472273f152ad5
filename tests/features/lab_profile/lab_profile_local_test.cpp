#include "core/database/database_test_support.h"
#include "features/lab_profile/data/lab_profile_local_data_source.h"
#include "support/images.h"

#include <QDir>
#include <QImage>

using namespace quorvel;

namespace {

LabProfile onlineProfile(bool showTestPrice)
{
    LabProfile p;
    p.labName = QStringLiteral("Sunrise Diagnostics");
    p.ownerName = QStringLiteral("Dr. Ada");
    p.email = QStringLiteral("lab@example.com");
    p.address = QStringLiteral("12 High St");
    p.showTestPrice = showTestPrice;
    return p;
}

} // namespace

class LabProfileLocalTest : public quorvel::test::LocalDatabaseTest
{
protected:
    std::shared_ptr<LabProfileLocalDataSource> source(const QString &owner)
    {
        return std::make_shared<LabProfileLocalDataSource>(
            owner, std::make_shared<LocalDatabaseAccess>(), std::make_shared<LocalFileStorage>());
    }
    int rowCount()
    {
        return int(*openShared()->queryValue(QStringLiteral("select count(*) from local_lab_profile")).integer());
    }
};

TEST_F(LabProfileLocalTest, SeedingKeepsThePriceSettingAndReplacesTheOwnersRow)
{
    auto ds = source(QStringLiteral("owner-1"));
    Json seed
        = lab_profile::seedColumns(onlineProfile(false), std::nullopt, QStringLiteral("2025-01-05T15:07:00.000Z"));
    seed["owner_id"] = "someone-else"; // overridden by the data source's owner
    test::runTask(ds->bootstrapFromRemoteProfile(seed));
    LabProfileLocalRepositoryImpl repo(ds);
    const LabProfile first = test::runTask(repo.getCurrentLabProfile());
    EXPECT_EQ(first.labName, QStringLiteral("Sunrise Diagnostics"));
    EXPECT_FALSE(first.showTestPrice) << "a PC set up for offline mode keeps the lab's price setting";

    Json second = lab_profile::seedColumns(
        onlineProfile(true), QStringLiteral("/x/branding/lab-logo.png"), QStringLiteral("2025-02-01T00:00:00.000Z"));
    second.erase("show_test_price");
    second["lab_name"] = "Renamed Lab";
    test::runTask(ds->bootstrapFromRemoteProfile(second));
    EXPECT_EQ(rowCount(), 1);
    const LabProfile replaced = test::runTask(repo.getCurrentLabProfile());
    EXPECT_EQ(replaced.labName, QStringLiteral("Renamed Lab"));
    EXPECT_TRUE(replaced.showTestPrice) << "a column not given takes its default";
    EXPECT_EQ(replaced.logoPath, QStringLiteral("/x/branding/lab-logo.png"));
}

TEST_F(LabProfileLocalTest, ReadsAndWritesOnlyTheOwnersRow)
{
    auto mine = source(QStringLiteral("owner-1"));
    auto theirs = source(QStringLiteral("owner-2"));
    test::runTask(mine->bootstrapFromRemoteProfile(
        lab_profile::seedColumns(onlineProfile(true), std::nullopt, QStringLiteral("2025-01-05T15:07:00.000Z"))));
    test::runTask(theirs->bootstrapFromRemoteProfile(
        lab_profile::seedColumns(onlineProfile(true), std::nullopt, QStringLiteral("2025-01-05T15:07:00.000Z"))));

    LabProfileLocalRepositoryImpl repo(mine);
    const LabProfile saved = test::runTask(repo.updateReportSettings(
        QStringLiteral("  "), QString(), QString(), QString(), QStringLiteral("Footer"), false));
    EXPECT_EQ(saved.address, std::nullopt);
    EXPECT_EQ(saved.email, QStringLiteral("lab@example.com"));
    EXPECT_EQ(
        *openShared()
             ->queryValue(QStringLiteral("select show_test_price from local_lab_profile where owner_id = 'owner-1'"))
             .integer(),
        0);
    EXPECT_EQ(*openShared()
                   ->queryValue(QStringLiteral("select address from local_lab_profile where owner_id = 'owner-2'"))
                   .text(),
        QStringLiteral("12 High St"));

    // Logo: a new file each time; the row names the newer one; removing keeps the files.
    const QByteArray jpeg = test::plainImage(QSize(640, 480), "JPG", Qt::darkGreen);
    const LabProfile firstLogo = test::runTask(repo.uploadLogo(jpeg));
    const LabProfile secondLogo = test::runTask(repo.uploadLogo(jpeg));
    ASSERT_TRUE(firstLogo.logoPath && secondLogo.logoPath);
    EXPECT_NE(*firstLogo.logoPath, *secondLogo.logoPath);
    EXPECT_EQ(QImage(*secondLogo.logoPath).size(), QSize(512, 384));
    EXPECT_EQ(test::runTask(repo.removeLogo()).logoPath, std::nullopt);
    EXPECT_TRUE(QFile::exists(*firstLogo.logoPath));
    EXPECT_TRUE(QFile::exists(*secondLogo.logoPath));

    // A column name that is not the profile's never reaches the SQL.
    EXPECT_THROW(test::runTask(mine->updateLabProfile(Json {{"owner_id = owner_id; --", 1}})), std::invalid_argument);
}

TEST_F(LabProfileLocalTest, MissingRow)
{
    LabProfileLocalRepositoryImpl repo(source(QStringLiteral("nobody")));
    try {
        test::runTask(repo.getCurrentLabProfile());
        ADD_FAILURE();
    } catch (const LabProfileFailure &e) {
        EXPECT_EQ(e.message(), lab_profile::kLocalMissing);
    }
    try {
        test::runTask(repo.removeLogo());
        ADD_FAILURE();
    } catch (const LabProfileFailure &e) {
        EXPECT_EQ(e.message(), lab_profile::kRemoveFailed);
    }
}

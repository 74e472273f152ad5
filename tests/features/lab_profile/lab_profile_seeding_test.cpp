#include "core/database/database_test_support.h"
#include "features/lab_profile/data/lab_profile_seeding_impl.h"

using namespace quorvel;

namespace {

// The account's row as the backend answers it, or none.
class RowRemote : public LabProfileRemoteSource
{
public:
    explicit RowRemote(std::optional<Json> row)
        : m_row(std::move(row))
    { }
    QCoro::Task<QString> requireUserId() override { co_return QStringLiteral("owner-1"); }
    QCoro::Task<std::optional<Json>> fetchRow(QString) override { co_return m_row; }
    QCoro::Task<Json> updateLabProfile(Json c) override { co_return c; }
    QCoro::Task<QString> uploadLogo(QByteArray) override { co_return QString(); }

private:
    std::optional<Json> m_row;
};

} // namespace

class LabProfileSeedingTest : public quorvel::test::LocalDatabaseTest
{
protected:
    LabProfileSeedingImpl seeding(std::optional<Json> row)
    {
        return LabProfileSeedingImpl(std::make_shared<RowRemote>(std::move(row)),
            std::make_shared<LocalDatabaseAccess>(), std::make_shared<LocalFileStorage>());
    }
    std::optional<SqlRow> storedRow()
    {
        return openShared()->queryFirst(
            QStringLiteral("select * from local_lab_profile where owner_id = ?"), {QStringLiteral("owner-1")});
    }
};

// A profile typed with stray blanks online becomes this PC's profile by the profile's own rules:
// texts trimmed, blank optional texts null, a missing required text empty, the price setting kept.
TEST_F(LabProfileSeedingTest, ThePcsProfileFollowsTheProfilesOwnRulesNotTheRawRow)
{
    LabProfileSeedingImpl service = seeding(Json {{"lab_name", "  Greenfield Lab "}, {"owner_name", nullptr},
        {"email", " lab@greenfield.test"}, {"address", "   "}, {"phone_number", " 555 0100 "},
        {"report_footer_text", ""}, {"report_disclaimer", " Verify with your doctor. "}, {"show_test_price", false},
        {"logo_path", "owner-1/logo.png"}});
    const LabProfile online = test::runTask(service.readOnline(QStringLiteral("owner-1")));
    EXPECT_EQ(online.labName, QStringLiteral("Greenfield Lab"));
    EXPECT_EQ(online.logoPath, QStringLiteral("owner-1/logo.png")) << "the set-up downloads the logo from here";

    test::runTask(service.seedLocal(QStringLiteral("owner-1"), online, QStringLiteral("/pc/branding/lab-logo.png"),
        QDateTime(QDate(2026, 12, 15), QTime(9, 30), Qt::UTC)));
    const std::optional<SqlRow> row = storedRow();
    ASSERT_TRUE(row);
    const struct
    {
        const char *column;
        std::optional<QString> expected; // none: stored as NULL
    } cases[] = {
        {"lab_name", QStringLiteral("Greenfield Lab")},
        {"owner_name", QStringLiteral("")},
        {"email", QStringLiteral("lab@greenfield.test")},
        {"address", std::nullopt},
        {"phone_number", QStringLiteral("555 0100")},
        {"report_footer_text", std::nullopt},
        {"report_disclaimer", QStringLiteral("Verify with your doctor.")},
        {"logo_path", QStringLiteral("/pc/branding/lab-logo.png")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(row->text(QString::fromLatin1(c.column)), c.expected) << c.column;
    EXPECT_EQ(row->integer(QStringLiteral("show_test_price")), 0);
}

TEST_F(LabProfileSeedingTest, AnAccountWithoutAProfileFailsWithTheProfilesSentence)
{
    LabProfileSeedingImpl service = seeding(std::nullopt);
    try {
        test::runTask(service.readOnline(QStringLiteral("owner-1")));
        FAIL() << "no profile read";
    } catch (const LabProfileFailure &failure) {
        EXPECT_EQ(failure.message(), lab_profile::kRemoteMissing);
    }
    EXPECT_FALSE(storedRow());
}

#include "features/lab_profile/data/lab_profile_repository_impl.h"

#include "support/images.h"
#include "support/test_support.h"

#include <QImage>

using namespace quorvel;
using namespace std::chrono_literals;
using quorvel::test::FakeClock;

namespace {

Json labRow()
{
    return Json {{"lab_name", "  Sunrise Diagnostics "}, {"owner_name", nullptr}, {"email", "lab@example.com"},
        {"address", "  12 High St  "}, {"phone_number", nullptr}, {"logo_path", " u1/logo.png "},
        {"report_footer_text", ""}, {"report_disclaimer", nullptr}};
}

class FakeRemote : public LabProfileRemoteSource
{
public:
    bool signedIn = true;
    int emptyAttempts = 0; // fetchRow answers none this many times first
    bool fetchThrows = false;
    int fetches = 0;
    Json row = labRow();
    QList<Json> updates;
    QList<QByteArray> uploads;

    QCoro::Task<QString> requireUserId() override
    {
        if (!signedIn)
            throw LabProfileFailure(lab_profile::kNoSession);
        co_return QStringLiteral("u1");
    }
    QCoro::Task<std::optional<Json>> fetchRow(QString) override
    {
        ++fetches;
        if (fetchThrows)
            throw std::runtime_error("connection reset");
        if (fetches <= emptyAttempts)
            co_return std::nullopt;
        co_return row;
    }
    QCoro::Task<Json> updateLabProfile(Json columns) override
    {
        co_await requireUserId();
        updates.append(columns);
        row.update(columns);
        co_return row;
    }
    QCoro::Task<QString> uploadLogo(QByteArray png) override
    {
        co_await requireUserId();
        uploads.append(png);
        co_return QStringLiteral("u1/logo.png");
    }
};

class FakeLocal : public LabProfileLocalSource
{
public:
    std::optional<Json> row = labRow();
    QList<Json> updates;
    int files = 0;
    bool throws = false;

    QCoro::Task<std::optional<Json>> fetchCurrentLabRow() override
    {
        if (throws)
            throw std::runtime_error("disk I/O error");
        co_return row;
    }
    QCoro::Task<Json> updateLabProfile(Json columns) override
    {
        if (throws)
            throw std::runtime_error("disk I/O error");
        updates.append(columns);
        row->update(columns);
        co_return *row;
    }
    QCoro::Task<QString> saveLogoFile(QByteArray) override
    {
        ++files;
        co_return QStringLiteral("/support/branding/lab-logo-%1.png").arg(files);
    }
};

template<typename T>
void expectFailure(QCoro::Task<T> task, FakeClock &clock, const QString &message)
{
    try {
        test::runTaskAdvancing(std::move(task), clock);
        ADD_FAILURE() << "expected: " << qPrintable(message);
    } catch (const LabProfileFailure &e) {
        EXPECT_EQ(e.message(), message);
    }
}

} // namespace

TEST(LabProfileReadingTest, RulesOfBothStores)
{
    const LabProfile online = LabProfileRepositoryImpl::profileFromRow(labRow());
    EXPECT_EQ(online.labName, QStringLiteral("Sunrise Diagnostics"));
    EXPECT_EQ(online.ownerName, QString());
    EXPECT_EQ(online.address, QStringLiteral("12 High St"));
    EXPECT_EQ(online.phoneNumber, std::nullopt);
    EXPECT_EQ(online.logoPath, QStringLiteral(" u1/logo.png ")) << "the logo path is taken as stored";
    EXPECT_EQ(online.reportFooterText, QString()) << "blank stays the empty text on reading";
    EXPECT_TRUE(online.showTestPrice);

    struct Case
    {
        Json stored;
        bool online, offline;
    };
    const Case cases[] = {{nullptr, true, true}, {true, true, true}, {false, false, true}, {0, true, false},
        {1, true, true}, {2, true, true}};
    for (const Case &c : cases) {
        Json row = labRow();
        row["show_test_price"] = c.stored;
        EXPECT_EQ(LabProfileRepositoryImpl::profileFromRow(row).showTestPrice, c.online) << c.stored.dump();
        EXPECT_EQ(LabProfileLocalRepositoryImpl::profileFromRow(row).showTestPrice, c.offline) << c.stored.dump();
    }
    Json nullName = labRow();
    nullName["lab_name"] = nullptr;
    EXPECT_EQ(LabProfileLocalRepositoryImpl::profileFromRow(nullName).labName, QString());
}

TEST(LabProfileOnlineTest, RetriesTwiceWith400msWaitsThenGivesTheSetUpSentence)
{
    FakeClock clock;
    auto remote = std::make_shared<FakeRemote>();
    LabProfileRepositoryImpl repo(remote, clock);

    remote->emptyAttempts = 1;
    const QDateTime start = clock.now();
    EXPECT_EQ(test::runTaskAdvancing(repo.getCurrentLabProfile(), clock, 10ms).labName,
        QStringLiteral("Sunrise Diagnostics"));
    EXPECT_EQ(remote->fetches, 2);
    EXPECT_GE(start.msecsTo(clock.now()), 400);
    EXPECT_LT(start.msecsTo(clock.now()), 800);

    remote->fetches = 0;
    remote->emptyAttempts = 99;
    expectFailure(repo.getCurrentLabProfile(), clock, lab_profile::kRemoteMissing);
    EXPECT_EQ(remote->fetches, 3);

    remote->fetches = 0;
    remote->fetchThrows = true;
    expectFailure(repo.getCurrentLabProfile(), clock, lab_profile::kLoadFailed);
    EXPECT_EQ(remote->fetches, 1) << "errors are not retried";

    remote->signedIn = false;
    expectFailure(repo.getCurrentLabProfile(), clock, lab_profile::kNoSession);
}

TEST(LabProfileOnlineTest, SavingSettingsAndTheLogo)
{
    FakeClock clock;
    auto remote = std::make_shared<FakeRemote>();
    LabProfileRepositoryImpl repo(remote, clock);

    const LabProfile saved = test::runTask(repo.updateReportSettings(QStringLiteral("   "), QStringLiteral("  "),
        QStringLiteral(" 555 "), QString(), QStringLiteral(" Thanks "), false));
    ASSERT_EQ(remote->updates.size(), 1);
    EXPECT_EQ(remote->updates[0].dump(),
        R"({"address":null,"phone_number":"555","report_footer_text":"Thanks","report_disclaimer":null,"show_test_price":false})");
    EXPECT_EQ(saved.email, QStringLiteral("lab@example.com")) << "a blank e-mail leaves the stored one";
    EXPECT_FALSE(saved.showTestPrice);

    const LabProfile withLogo = test::runTask(repo.uploadLogo(test::plainImage(QSize(1024, 600), "JPG", Qt::red)));
    ASSERT_EQ(remote->uploads.size(), 1);
    EXPECT_EQ(QImage::fromData(remote->uploads[0], "PNG").size(), QSize(512, 300));
    EXPECT_EQ(withLogo.logoPath, QStringLiteral("u1/logo.png"));

    EXPECT_EQ(test::runTask(repo.removeLogo()).logoPath, std::nullopt);
    EXPECT_EQ(remote->updates.last().dump(), R"({"logo_path":null})");

    expectFailure(repo.uploadLogo(QByteArray("not a picture")), clock, lab_profile::kUploadFailed);
    remote->signedIn = false;
    expectFailure(repo.removeLogo(), clock, lab_profile::kNoSession);
}

TEST(LabProfileOfflineTest, ReadingSavingAndLogoFiles)
{
    FakeClock clock;
    auto local = std::make_shared<FakeLocal>();
    LabProfileLocalRepositoryImpl repo(local);

    test::runTask(repo.updateReportSettings(QStringLiteral("Main Rd"), QStringLiteral(" new@lab.com "), QString(),
        QStringLiteral("Not a diagnosis"), QString(), true));
    EXPECT_EQ(local->updates.last().dump(),
        R"({"address":"Main Rd","phone_number":null,"email":"new@lab.com","report_footer_text":null,"report_disclaimer":"Not a diagnosis","show_test_price":1})");

    test::runTask(repo.uploadLogo(test::plainImage(QSize(300, 200), "JPG", Qt::red)));
    const LabProfile second = test::runTask(repo.uploadLogo(test::plainImage(QSize(300, 200), "JPG", Qt::red)));
    EXPECT_EQ(local->files, 2) << "every upload writes a new file";
    EXPECT_EQ(second.logoPath, QStringLiteral("/support/branding/lab-logo-2.png"));

    local->row.reset();
    expectFailure(repo.getCurrentLabProfile(), clock, lab_profile::kLocalMissing);
    local->throws = true;
    expectFailure(repo.getCurrentLabProfile(), clock, lab_profile::kLoadFailed);
    expectFailure(repo.updateReportSettings({}, {}, {}, {}, {}, false), clock, lab_profile::kSaveFailed);
    expectFailure(repo.removeLogo(), clock, lab_profile::kRemoveFailed);
}

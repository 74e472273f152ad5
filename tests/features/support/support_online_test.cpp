// Support requests against a real quorvel-backend: the screenshot in its bucket, the row, and
// the notification that may fail without failing the request.

#ifdef QUORVEL_WITH_BACKEND

#include "core/backend/qt_http_transport.h"
#include "features/support/data/support_remote_data_source.h"

#include "support/fake_http_transport.h"
#include "support/images.h"
#include "support/test_backend.h"
#include "support/test_support.h"

#include "backend_fixture.h"

#include <QRegularExpression>

using namespace quorvel;
using quorvel::backend::testing::BackendFixture;
using quorvel::backend::testing::TestUser;

namespace {

// Path of the notification function; `notifications()` counts the requests sent to it, and the
// failing-notification test scripts a 500 reply for it.
const char *kNotify = "/functions/v1/send-support-notification";

// Each test signs in its own backend user, and every HTTP call goes through one recording
// `FakeHttpTransport`, so a test can check what was sent as well as what the backend stored.
class SupportOnlineTest : public test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        backend = &BackendFixture::instance();
        // Requests are handed on to a real `QtHttpTransport`, so they reach the backend, while the
        // fake still records them and a test can script single routes with `on()`.
        transport->setPassThrough(std::make_shared<QtHttpTransport>());
    }

    SupportRepositoryImpl repositoryFor(const TestUser &user)
    {
        // The client is signed in as `user` and shares the fixture's transport, so this
        // repository's uploads, inserts and notification calls are all recorded.
        return SupportRepositoryImpl(std::make_shared<SupportRemoteDataSource>(test::onlineClient(&user, transport)));
    }

    nlohmann::json storedRows(const TestUser &user)
    {
        // Rows are filtered by the user's id, so rows left by other tests' users never count; the
        // id is cast to text so it compares directly with `request.id`.
        return backend->adminQuery("select id::text, lab_name, user_email, message, screenshot_path "
                                   "from public.support_requests where owner_id = $1::uuid",
            {user.id});
    }

    // The notification is not awaited: wait for its request to have been answered.
    QList<HttpRequest> notifications()
    {
        // Running the event loop until nothing is pending lets the unawaited notification call
        // finish; reading `requestsTo` right after the submission could miss it.
        test::processEventsUntil([&] { return transport->pendingCount() == 0; });
        return transport->requestsTo(QString::fromLatin1(kNotify));
    }

    BackendFixture *backend = nullptr;
    // Built as a member initializer, so it already exists when `SetUp` gives it the pass-through
    // transport.
    std::shared_ptr<test::FakeHttpTransport> transport = std::make_shared<test::FakeHttpTransport>();
};

TEST_F(SupportOnlineTest, ARequestWithAScreenshotStoresThePictureTheRowAndTellsTheOperator)
{
    const TestUser user = backend->createUser("Harbor Lab");
    SupportRepositoryImpl repository = repositoryFor(user);
    // A 32x20 PNG whose file name has an upper-case extension, so the test can check the stored
    // name's extension.
    const QByteArray picture = test::plainImage(QSize(32, 20), "PNG", Qt::green);

    const SupportRequest request = test::runTask(
        repository.submitSupportRequest(QStringLiteral("Harbor Lab"), QStringLiteral("The printer stalls"), picture,
            QStringLiteral("Scan.PNG"), QStringLiteral("desk@harbor.example")));

    ASSERT_TRUE(request.screenshotPath);
    // The object name must be the user's id, a slash, exactly thirteen digits and a lower-case
    // `.png`, even though the file was named `Scan.PNG`.
    const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QString::fromStdString(user.id) + "/\\d{13}\\.png"));
    EXPECT_TRUE(shape.match(*request.screenshotPath).hasMatch()) << request.screenshotPath->toStdString();
    // The bucket's own metadata is read to confirm the object was stored with the PNG content
    // type.
    const auto object = backend->adminQuery(
        "select metadata->>'mimetype' as type from storage.objects where bucket_id = 'support-screenshots' "
        "and name = $1",
        {request.screenshotPath->toStdString()});
    ASSERT_EQ(object.size(), 1u);
    EXPECT_EQ(object[0]["type"], "image/png");

    const auto rows = storedRows(user);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], request.id.toStdString());
    EXPECT_EQ(rows[0]["message"], "The printer stalls");
    EXPECT_EQ(rows[0]["screenshot_path"], request.screenshotPath->toStdString());

    const QList<HttpRequest> sent = notifications();
    ASSERT_EQ(sent.size(), 1);
    const Json body = Json::parse(sent.first().body.toStdString());
    // Comparing the whole JSON body means a missing key or any extra key also fails the test.
    EXPECT_EQ(body,
        (Json {{"labName", "Harbor Lab"}, {"userEmail", "desk@harbor.example"}, {"message", "The printer stalls"},
            {"screenshotPath", request.screenshotPath->toStdString()}, {"requestId", request.id.toStdString()}}));
}

TEST_F(SupportOnlineTest, AFailingNotificationStillCountsAsSentAndNoScreenshotIsNull)
{
    const TestUser user = backend->createUser("Quay Lab");
    // The notification is answered with a 500, yet `runTask` below must still return the stored
    // request instead of throwing.
    transport->on("POST", QString::fromLatin1(kNotify), test::FakeHttpTransport::Reply::json(500, {{"error", "down"}}));
    SupportRepositoryImpl repository = repositoryFor(user);

    const SupportRequest request = test::runTask(repository.submitSupportRequest(QStringLiteral("Quay Lab"),
        QStringLiteral("Reports look blank"), std::nullopt, std::nullopt, QStringLiteral("desk@quay.example")));

    // Without bytes, the path stays null all the way through: in the returned request, in the row
    // and in the notification body.
    EXPECT_EQ(request.screenshotPath, std::nullopt);
    const auto rows = storedRows(user);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]["screenshot_path"].is_null());
    const QList<HttpRequest> sent = notifications();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(Json::parse(sent.first().body.toStdString())["screenshotPath"].is_null());
}

TEST_F(SupportOnlineTest, FailuresBecomeTheirSentencesAndAnUnreadableRowIsNotAnnounced)
{
    const QString submitSentence = QStringLiteral("Unable to submit your request right now. Please try again.");
    // Returns the `SupportFailure` message, or a marker when nothing was thrown; any other
    // exception type escapes and fails the test.
    auto failureOf = [](auto &&call) {
        try {
            call();
        } catch (const SupportFailure &failure) {
            return failure.message();
        }
        return QStringLiteral("(no failure)");
    };

    // No session: nothing is sent at all.
    SupportRepositoryImpl anonymous(std::make_shared<SupportRemoteDataSource>(test::onlineClient(nullptr, transport)));
    EXPECT_EQ(failureOf([&] {
        test::runTask(anonymous.submitSupportRequest(
            QStringLiteral("Lab"), QStringLiteral("Help"), std::nullopt, std::nullopt, QStringLiteral("a@b.example")));
    }),
        QStringLiteral("No active session. Please log in again."));
    // The refusal happens before any insert is attempted.
    EXPECT_TRUE(transport->requestsTo(QStringLiteral("/rest/v1/support_requests")).isEmpty());

    // A document renamed as a picture never reaches the bucket.
    const TestUser user = backend->createUser("Pier Lab");
    SupportRepositoryImpl repository = repositoryFor(user);
    EXPECT_EQ(failureOf([&] {
        // A PDF header under a `.png` name: content checking must refuse it before any upload.
        test::runTask(repository.submitSupportRequest(QStringLiteral("Pier Lab"), QStringLiteral("Help"),
            QByteArrayLiteral("%PDF-1.7\n"), QStringLiteral("shot.png"), QStringLiteral("a@b.example")));
    }),
        QStringLiteral("This file is not a PNG, JPG or WEBP picture. Please attach a screenshot saved as an image."));
    EXPECT_TRUE(transport->requestsTo(QStringLiteral("/storage/v1/")).isEmpty());

    // The row is stored, but its answer cannot be read: the user sees the failure, nobody is told.
    transport->on("POST", QStringLiteral("/rest/v1/support_requests"),
        test::FakeHttpTransport::Reply::json(201, {{"id", "7d0c8a1e-0000-4000-8000-000000000000"}}));
    EXPECT_EQ(failureOf([&] {
        test::runTask(repository.submitSupportRequest(QStringLiteral("Pier Lab"), QStringLiteral("Help"), std::nullopt,
            std::nullopt, QStringLiteral("a@b.example")));
    }),
        submitSentence);
    // Because the stored row could not be read back, no notification may go out.
    EXPECT_TRUE(notifications().isEmpty());
}

} // namespace

#endif

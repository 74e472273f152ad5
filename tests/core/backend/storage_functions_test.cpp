#include "core/backend/backend_client.h"

#include "core/backend/backend_test_support.h"

using namespace quorvel;
using namespace quorvel::test;
using Reply = FakeHttpTransport::Reply;

namespace {

class StorageFunctionsTest : public BackendClientTest
{
protected:
    void SetUp() override
    {
        BackendClientTest::SetUp();
        client = makeClient();
        signIn(*client, QStringLiteral("user-token"));
        transport->clearRequests();
    }
    std::shared_ptr<BackendClient> client;
};

} // namespace

TEST_F(StorageFunctionsTest, UploadSendsTheBytesWithItsOptions)
{
    transport->on("POST", QStringLiteral("/storage/v1/object/lab-branding/"),
        Reply::json(200, Json {{"Key", "lab-branding/u-1/logo.png"}}));
    const QByteArray png("\x89PNG\r\n\x1a\nbytes", 13);
    const QString key = runTask(
        client->storage()
            .from(QStringLiteral("lab-branding"))
            .upload(QStringLiteral("u-1/logo.png"), png,
                {.cacheControl = QStringLiteral("3600"), .contentType = QStringLiteral("image/png"), .upsert = true}));
    EXPECT_EQ(key, QStringLiteral("lab-branding/u-1/logo.png"));
    const HttpRequest sent = transport->requests().back();
    EXPECT_EQ(sent.url.toString(QUrl::FullyEncoded),
        QStringLiteral("https://backend.test/storage/v1/object/lab-branding/u-1/logo.png"));
    EXPECT_EQ(sent.body, png);
    EXPECT_EQ(sent.header("Content-Type"), "image/png");
    EXPECT_EQ(sent.header("Cache-Control"), "max-age=3600");
    EXPECT_EQ(sent.header("x-upsert"), "true");
    EXPECT_EQ(sent.header("Authorization"), "Bearer user-token");
    EXPECT_EQ(sent.header("apikey"), kTestKey);
}

TEST_F(StorageFunctionsTest, ObjectPathsAreEncodedAndCannotLeaveTheirFolder)
{
    const auto bucket = client->storage().from(QStringLiteral("lab-branding"));
    const HttpRequest request = bucket.buildUploadRequest(QStringLiteral("u-1/sig nature #1?.png"), {}, FileOptions {});
    EXPECT_EQ(request.url.toString(QUrl::FullyEncoded),
        QStringLiteral("https://backend.test/storage/v1/object/lab-branding/u-1/sig%20nature%20%231%3F.png"));
    EXPECT_EQ(request.header("x-upsert"), "false");

    for (const QString &bad : {QStringLiteral("../u-2/logo.png"), QStringLiteral("u-1/../../u-2/x.png"),
             QStringLiteral("u-1//x.png"), QStringLiteral("/u-1/x.png"), QStringLiteral("u-1/./x"),
             QStringLiteral("u-1\\..\\x"), QStringLiteral("u-1/x\n.png"), QString()}) {
        SCOPED_TRACE(qPrintable(bad));
        EXPECT_THROW(bucket.buildUploadRequest(bad, {}, {}), std::invalid_argument);
        EXPECT_THROW(bucket.download(bad), std::invalid_argument);
    }
    EXPECT_THROW(client->storage().from(QStringLiteral("lab-branding/../other")), std::invalid_argument);
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST_F(StorageFunctionsTest, StorageErrorsCarryTheServiceMessage)
{
    transport->on("POST", QStringLiteral("/storage/v1/object/"),
        Reply::json(
            400, Json {{"statusCode", "409"}, {"error", "Duplicate"}, {"message", "The resource already exists"}}));
    try {
        runTask(client->storage().from(QStringLiteral("lab-branding")).upload(QStringLiteral("u-1/a.png"), "x"));
        FAIL() << "an existing object must be refused";
    } catch (const StorageError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The resource already exists"));
        EXPECT_EQ(e.error(), QStringLiteral("Duplicate"));
        EXPECT_EQ(e.status(), 409);
    }

    transport->on("GET", QStringLiteral("/storage/v1/object/"), Reply::raw(200, "PNGDATA", "image/png"));
    EXPECT_EQ(runTask(client->storage().from(QStringLiteral("lab-branding")).download(QStringLiteral("u-1/a.png"))),
        "PNGDATA");
    transport->on("GET", QStringLiteral("/storage/v1/object/"),
        Reply::json(404, Json {{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}}));
    EXPECT_THROW(
        runTask(client->storage().from(QStringLiteral("lab-branding")).download(QStringLiteral("u-1/missing.png"))),
        StorageError);
    transport->on("GET", QStringLiteral("/storage/v1/object/"), Reply::raw(502, "<html>bad gateway</html>"));
    EXPECT_THROW(runTask(client->storage().from(QStringLiteral("lab-branding")).download(QStringLiteral("u-1/a.png"))),
        BackendProtocolError);
}

TEST_F(StorageFunctionsTest, ServerFunctionsPostJsonAndReportTheirFailures)
{
    transport->on("POST", QStringLiteral("/functions/v1/send-sms"),
        Reply::json(200, Json {{"success", true}, {"providerMessageId", "m-1"}}));
    const auto ok = runTask(
        client->functions().invoke(QStringLiteral("send-sms"), Json {{"to", "+15550100"}, {"message", "Hello"}}));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.data["providerMessageId"], "m-1");
    const HttpRequest sent = transport->requests().back();
    EXPECT_EQ(sent.body, R"({"to":"+15550100","message":"Hello"})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer user-token");

    transport->on("POST", QStringLiteral("/functions/v1/send-sms"),
        Reply::json(500, Json {{"success", false}, {"error", "SMS provider is not configured yet."}}));
    try {
        runTask(client->functions().invoke(QStringLiteral("send-sms"), Json::object()));
        FAIL();
    } catch (const FunctionsError &e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.message(), QStringLiteral("SMS provider is not configured yet."));
        EXPECT_EQ(e.details()["success"], false);
    }
    transport->on(
        "POST", QStringLiteral("/functions/v1/send-sms"), Reply::raw(404, "Function not found", "text/plain"));
    try {
        runTask(client->functions().invoke(QStringLiteral("send-sms"), Json::object()));
        FAIL();
    } catch (const FunctionsError &e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.details(), Json("Function not found"));
    }
    EXPECT_THROW(runTask(client->functions().invoke(QStringLiteral("../rest/v1/labs"))), std::invalid_argument);
}

TEST_F(StorageFunctionsTest, RequireUserIdRefusesBeforeAnyRequest)
{
    EXPECT_FALSE(client->requireUserId().isEmpty());
    runTask(client->auth().signOut());
    try {
        client->requireUserId();
        FAIL();
    } catch (const NoActiveSessionError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No active session. Please log in again."));
    }
}

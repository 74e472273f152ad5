// /storage/v1/object: the logo and signature uploads of lab-branding, support screenshots, and the
// refusals of names, sizes, types and other labs' folders.

#include "test_support.h"

#include "gateway.h"

#include <filesystem>

namespace quorvel::backend::tests {
namespace {

// Eight header bytes followed by 64 'p' bytes, 72 in all; later tests append text to it to get a
// different body of the same type.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'p');

// Sends the bytes as the body, with upsert passed as the x-upsert header "true" or "false"; the
// logo test expects this cache-control value back on download, and the content type defaults to
// image/png.
HttpResult upload(const TestUser &user, const std::string &bucket, const std::string &name, const std::string &bytes,
    bool upsert, const std::string &contentType = "image/png")
{
    return backend().request("POST", "/storage/v1/object/" + bucket + "/" + name, bytes, user.accessToken,
        {{"x-upsert", upsert ? "true" : "false"}, {"cache-control", "max-age=3600"}}, contentType);
}

HttpResult download(const TestUser &user, const std::string &bucket, const std::string &name)
{
    return backend().request("GET", "/storage/v1/object/" + bucket + "/" + name, {}, user.accessToken);
}

// Storage refusals come back with HTTP 400 whatever the failure; the real code is the string
// statusCode in the JSON body, so a 404 or 413 is checked there, not in the status.
void expectStorageError(const HttpResult &answer, const std::string &statusCode, const std::string &message)
{
    EXPECT_EQ(answer.status, 400) << answer.body;
    const json body = answer.json();
    EXPECT_EQ(body["statusCode"], statusCode) << answer.body;
    EXPECT_EQ(body["message"], message) << answer.body;
}

TEST(StorageApi, LogoUploadReplacesInPlaceAndDownloadsWithItsHeaders)
{
    const TestUser user = backend().createUser();
    const std::string name = user.id + "/logo.png";
    const std::filesystem::path folder = backend().gateway().context().config().storageDir / "lab-branding";
    // Creating the folder first keeps directory_iterator from throwing when nothing has been
    // stored yet; every entry in the bucket's folder is counted, so the test compares against the
    // count taken before the uploads.
    const auto files = [&] {
        std::filesystem::create_directories(folder);
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    const auto filesBefore = files();
    const HttpResult first = upload(user, "lab-branding", name, kPng, true);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["Key"], "lab-branding/" + name);
    // Differs from the first upload, so the download below shows which version survived.
    const std::string replacement = kPng + "second";
    ASSERT_EQ(upload(user, "lab-branding", name, replacement, true).status, 200);
    // The replaced version's file is gone: one file for the one object.
    EXPECT_EQ(files(), filesBefore + 1);

    const HttpResult got = download(user, "lab-branding", name);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, replacement);
    EXPECT_EQ(got.header("Content-Type"), "image/png");
    EXPECT_EQ(got.header("Cache-Control"), "max-age=3600");
    // The authenticated path serves the same object's bytes as the plain path.
    EXPECT_EQ(
        backend().request("GET", "/storage/v1/object/authenticated/lab-branding/" + name, {}, user.accessToken).body,
        replacement);
}

TEST(StorageApi, SignaturesAndScreenshotsDoNotOverwrite)
{
    const TestUser user = backend().createUser();
    const std::string name = user.id + "/signature-1700000000000.png";
    ASSERT_EQ(upload(user, "lab-branding", name, kPng, false).status, 200);
    // Without upsert, a second write to an existing name answers 409 and leaves the first bytes in
    // place.
    const HttpResult again = upload(user, "lab-branding", name, kPng + "other", false);
    expectStorageError(again, "409", "The resource already exists");
    EXPECT_EQ(download(user, "lab-branding", name).body, kPng);

    const std::string shot = user.id + "/1700000000001.jpeg";
    ASSERT_EQ(upload(user, "support-screenshots", shot, "\xff\xd8jpeg", false, "image/jpeg").status, 200);
    EXPECT_EQ(download(user, "support-screenshots", shot).header("Content-Type"), "image/jpeg");
}

TEST(StorageApi, AnotherLabsFolderIsClosed)
{
    const TestUser owner = backend().createUser();
    const TestUser other = backend().createUser();
    const std::string name = owner.id + "/logo.png";
    ASSERT_EQ(upload(owner, "lab-branding", name, kPng, true).status, 200);

    // A read of another lab's object answers 404 as for a missing one, while writes into that
    // folder answer 403.
    expectStorageError(download(other, "lab-branding", name), "404", "Object not found");
    expectStorageError(
        upload(other, "lab-branding", name, "evil", true), "403", "new row violates row-level security policy");
    expectStorageError(upload(other, "lab-branding", owner.id + "/new.png", "evil", false), "403",
        "new row violates row-level security policy");
    // Without a user, nothing.
    expectStorageError(backend().request("GET", "/storage/v1/object/lab-branding/" + name), "404", "Object not found");
    // None of the refused writes changed the owner's logo.
    EXPECT_EQ(download(owner, "lab-branding", name).body, kPng);
}

TEST(StorageApi, RefusesNamesThatClimbOrMisleadAndUnknownBuckets)
{
    const TestUser user = backend().createUser();
    const TestUser other = backend().createUser();
    // The names try a parent step, a dot step, an empty segment, a trailing slash, a leading
    // slash, an encoded backslash, a trailing '..' and encoded dots; only the statusCode is
    // checked, not the message.
    for (const std::string &name :
        {user.id + "/../" + other.id + "/logo.png", user.id + "/./logo.png", user.id + "//logo.png", user.id + "/",
            "/" + user.id + "/logo.png", user.id + "/a%5Cb.png", user.id + "/..", std::string("%2E%2E/x.png")}) {
        SCOPED_TRACE(name);
        const HttpResult answer = upload(user, "lab-branding", name, kPng, true);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.json()["statusCode"], "400") << answer.body;
    }
    expectStorageError(upload(user, "no-such-bucket", user.id + "/x.png", kPng, false), "404", "Bucket not found");
    // Confirms that no refused upload, and nothing for the unknown bucket, left an object row
    // owned by this user.
    EXPECT_TRUE(backend().adminQuery("select 1 from storage.objects where owner = $1::uuid", {user.id}).empty());
}

TEST(StorageApi, RefusesOversizedAndWrongTypeUploads)
{
    const TestUser user = backend().createUser();
    // 5,242,880 bytes is 5 × 1024 × 1024: that size is stored and one byte more is refused with
    // 413; the body need not be an image, since only the declared type is image/png.
    const std::string atLimit(5242880, 'x');
    const HttpResult exact = upload(user, "support-screenshots", user.id + "/exact.png", atLimit, false);
    EXPECT_EQ(exact.status, 200) << exact.body;
    expectStorageError(upload(user, "support-screenshots", user.id + "/big.png", atLimit + "y", false), "413",
        "The object exceeded the maximum allowed size");
    expectStorageError(upload(user, "lab-branding", user.id + "/note.txt", "text", false, "text/plain"), "415",
        "mime type text/plain is not supported");
    // The accepted upload at the limit comes back whole.
    EXPECT_EQ(download(user, "support-screenshots", user.id + "/exact.png").body.size(), atLimit.size());
}

TEST(StorageApi, BodiesBeyondTheServiceLimitAreRefusedBeforeTheyAreRead)
{
    const TestUser user = backend().createUser();
    const auto gateway = backend().startGateway([](GatewayConfig &config) {
        // All three body limits drop to 65,536 bytes, so the 1,048,576-byte bodies below are
        // sixteen times over.
        config.maxUploadBytes = config.maxRestBodyBytes = config.maxFunctionBodyBytes = 64u << 10;
    });
    const HttpResult huge
        = backend().requestTo(*gateway, "POST", "/storage/v1/object/lab-branding/" + user.id + "/huge.png",
            std::string(1u << 20, 'h'), user.accessToken, {}, "image/png");
    // The storage path keeps its own error shape, HTTP 400 with "413" in the body, while the REST
    // path below answers HTTP 413 with code PGRST413.
    EXPECT_EQ(huge.status, 400);
    EXPECT_EQ(huge.json()["statusCode"], "413");
    // A bracket, spaces and a bracket make a valid empty JSON array, so the refusal can only come
    // from its size, not from a parse error.
    std::string bigArray(1u << 20, ' ');
    bigArray.front() = '[';
    bigArray.back() = ']';
    const HttpResult rest = backend().requestTo(*gateway, "POST", "/rest/v1/expenses", bigArray, user.accessToken);
    EXPECT_EQ(rest.status, 413);
    EXPECT_EQ(rest.json()["code"], "PGRST413");
    // The service is still there.
    EXPECT_EQ(backend().requestTo(*gateway, "GET", "/rest/v1/labs?select=lab_name", {}, user.accessToken).status, 200);
}

} // namespace
} // namespace quorvel::backend::tests

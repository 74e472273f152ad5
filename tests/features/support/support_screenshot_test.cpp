// Which files a support request takes as its screenshot, and how it stores them.

#include "features/support/domain/support_request.h"
#include "features/support/domain/support_screenshot.h"
#include "support/images.h"

#include <gtest/gtest.h>

namespace support_screenshot_test {

using namespace quorvel;

namespace {

// A real, tiny encoded image, so its signature is genuine.
QByteArray png()
{
    return test::plainImage(QSize(4, 4), "PNG", Qt::red);
}

QByteArray jpeg()
{
    return test::plainImage(QSize(4, 4), "JPEG", Qt::red);
}

// Only these header bytes are supplied; no image data follows them.
QByteArray webp()
{
    // The RIFF container's header is all the check reads.
    return QByteArrayLiteral("RIFF\x10\x00\x00\x00WEBPVP8 ");
}

// A PDF header, used as content that is not an image.
QByteArray pdf()
{
    return QByteArrayLiteral("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

TEST(SupportScreenshot, TheNamePicksTheExtensionAndTheBytesDecideTheType)
{
    struct Case
    {
        const char *fileName;
        QByteArray bytes;
        const char *extension; // empty: refused
        const char *contentType;
    };
    // The extension and content type follow the bytes, not the name: an extensionless or
    // mislabelled picture is stored as its real type, while a document or empty bytes under a
    // picture's name throw.
    const Case cases[] = {
        {"Scan.PNG", png(), "png", "image/png"},
        {"photo.jpeg", jpeg(), "jpeg", "image/jpeg"},
        {"photo.JPG", jpeg(), "jpg", "image/jpeg"},
        {"chat.webp", webp(), "webp", "image/webp"},
        {"noextension", png(), "png", "image/png"},
        // A picture under another picture's name is stored as what it is.
        {"renamed.jpg", png(), "png", "image/png"},
        {"renamed.png", jpeg(), "jpg", "image/jpeg"},
        // A document under a picture's name is no picture.
        {"invoice.png", pdf(), "", ""},
        {"empty.png", QByteArray(), "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName);
        // An empty expected extension marks a case that must throw `SupportFailure`.
        if (*c.extension == '\0') {
            EXPECT_THROW(screenshotUploadType(QString::fromLatin1(c.fileName), c.bytes), SupportFailure);
            continue;
        }
        const ScreenshotUploadType type = screenshotUploadType(QString::fromLatin1(c.fileName), c.bytes);
        EXPECT_EQ(type.extension, QLatin1String(c.extension));
        EXPECT_EQ(type.contentType, QLatin1String(c.contentType));
    }
}

TEST(SupportScreenshot, APickedFileIsRefusedForItsNameItsSizeOrItsContent)
{
    const QString wrongType = QStringLiteral("Please attach a PNG, JPG, JPEG, or WEBP image.");
    const QString tooLarge = QStringLiteral("Screenshot must be smaller than 5 MB.");
    const QString notAPicture
        = QStringLiteral("This file is not a PNG, JPG or WEBP picture. Please attach a screenshot saved as an image.");

    // Name checks ignore case and look only at the last extension, so `archive.png.zip` is
    // refused.
    EXPECT_EQ(screenshotNameProblem(QStringLiteral("Scan.PNG")), std::nullopt);
    EXPECT_EQ(screenshotNameProblem(QStringLiteral("photo.jpeg")), std::nullopt);
    EXPECT_EQ(screenshotNameProblem(QStringLiteral("report.pdf")), wrongType);
    EXPECT_EQ(screenshotNameProblem(QStringLiteral("screenshot")), wrongType);
    EXPECT_EQ(screenshotNameProblem(QStringLiteral("archive.png.zip")), wrongType);

    QByteArray exactly = png();
    exactly.resize(kMaxScreenshotBytes); // a valid signature, padded to the limit
    EXPECT_EQ(screenshotContentProblem(exactly), std::nullopt);
    // One byte past the limit, so the size rule is checked independently of the signature check.
    QByteArray oneMore = exactly + 'x';
    EXPECT_EQ(screenshotContentProblem(oneMore), tooLarge);
    EXPECT_EQ(screenshotContentProblem(pdf()), notAPicture);
    EXPECT_EQ(screenshotContentProblem(jpeg()), std::nullopt);
    EXPECT_EQ(screenshotContentProblem(webp()), std::nullopt);
}

TEST(SupportScreenshot, TheFileNameIsWhatFollowsTheLastSeparator)
{
    // Both Windows backslashes and forward slashes count as separators.
    EXPECT_EQ(screenshotFileName(QStringLiteral("C:\\Users\\lab\\Desktop\\Scan.PNG")), QStringLiteral("Scan.PNG"));
    EXPECT_EQ(screenshotFileName(QStringLiteral("/home/lab/shot.png")), QStringLiteral("shot.png"));
    EXPECT_EQ(screenshotExtension(QStringLiteral("Scan.PNG")), QStringLiteral("png"));
    // A name without a dot has an empty extension.
    EXPECT_EQ(screenshotExtension(QStringLiteral("noextension")), QString());
}

} // namespace

} // namespace support_screenshot_test

#include "core/utils/image_processor.h"

#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

using namespace quorvel;

namespace {

QByteArray encoded(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2), Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image)) << format;
    return bytes;
}

QImage decodePng(const QByteArray &bytes)
{
    EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n")) << "output must be PNG";
    return QImage::fromData(bytes, "png");
}

// A valid PNG header that declares an enormous canvas, with no real pixel data behind it.
QByteArray pngBomb(quint32 width, quint32 height)
{
    QByteArray bytes = encoded(QSize(1, 1), "png");
    // IHDR width and height sit right after the 8-byte signature, 4-byte length and "IHDR".
    auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put(16, width);
    put(20, height);
    // Keep the header's checksum valid, so only the size is unreasonable.
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return bytes;
}

} // namespace

TEST(ImageProcessorTest, ScalesTheLongerSideTo512AndAlwaysWritesPng)
{
    struct Case
    {
        QSize in;
        const char *format;
        QSize out;
    };
    const Case cases[] = {
        {{1024, 600}, "png", {512, 300}}, {{600, 1024}, "png", {300, 512}}, {{800, 800}, "png", {512, 512}},
        {{300, 200}, "png", {300, 200}},  {{512, 512}, "png", {512, 512}},  {{513, 100}, "png", {512, 100}},
        {{1024, 600}, "jpg", {512, 300}}, {{1024, 600}, "webp", {512, 300}}, {{300, 200}, "jpg", {300, 200}},
        {{4000, 3}, "png", {512, 1}},
    };
    for (const Case &c : cases) {
        if (!QImageReader::supportedImageFormats().contains(c.format)) {
            ADD_FAILURE() << "no image plug-in for " << c.format;
            continue;
        }
        const QImage out = decodePng(test::runTask(ImageProcessor::processForReport(encoded(c.in, c.format))));
        EXPECT_EQ(out.size(), c.out) << c.format << ' ' << c.in.width() << 'x' << c.in.height();
    }
}

TEST(ImageProcessorTest, RefusesWhatIsNoReasonablePicture)
{
    EXPECT_THROW(test::runTask(ImageProcessor::processForReport(QByteArray("not a picture at all"))),
                 ImageProcessingError);
    EXPECT_THROW(test::runTask(ImageProcessor::processForReport(QByteArray())), ImageProcessingError);
    // A small file declaring 50,000 x 50,000 pixels is refused before any pixel is decoded.
    try {
        test::runTask(ImageProcessor::processForReport(pngBomb(50000, 50000)));
        ADD_FAILURE() << "a decompression bomb was accepted";
    } catch (const ImageProcessingError &e) {
        EXPECT_STREQ(e.what(), "The picture is too large to process (50000 x 50000 pixels).");
    }
    // A truncated real picture fails with the decoder's error rather than a blank image.
    const QByteArray truncated = encoded(QSize(800, 800), "jpg").left(40);
    EXPECT_THROW(ImageProcessor::processForReportNow(truncated), ImageProcessingError);
}

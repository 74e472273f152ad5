#include "core/utils/image_processor.h"

#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <zlib.h>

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
    put(29, quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData() + 12), 17)));
    return bytes;
}

void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    const auto put32 = [&png](quint32 v) {
        for (int i = 0; i < 4; ++i)
            png.append(char((v >> (24 - 8 * i)) & 0xff));
    };
    put32(quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    put32(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))));
}

// A colour PNG of `size` (8-bit RGB, a few stripes), compressed row by row so that a phone-photo
// canvas costs the test a few hundred kilobytes rather than its bitmap.
QByteArray largeRgbPng(QSize size)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    for (const int side : {size.width(), size.height()})
        for (int i = 0; i < 4; ++i)
            header.append(char((quint32(side) >> (24 - 8 * i)) & 0xff));
    header.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);

    QByteArray row(1 + 3 * size.width(), '\0'); // filter "none", then the pixels
    for (int i = 1; i < row.size(); ++i)
        row[i] = char((i / 300) * 40);
    z_stream stream {};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    QByteArray data;
    char out[1 << 16];
    for (int y = 0; y < size.height(); ++y) {
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, y == size.height() - 1 ? Z_FINISH : Z_NO_FLUSH);
            data.append(out, qsizetype(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    appendChunk(png, "IDAT", data);
    appendChunk(png, "IEND", {});
    return png;
}

// A grey JPEG of `size`: one byte a pixel while it is made, a few hundred kilobytes once written.
QByteArray largeGreyJpeg(QSize size)
{
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(160);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, "jpg").write(image));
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
        {{1024, 600}, "png", {512, 300}},
        {{600, 1024}, "png", {300, 512}},
        {{800, 800}, "png", {512, 512}},
        {{300, 200}, "png", {300, 200}},
        {{512, 512}, "png", {512, 512}},
        {{513, 100}, "png", {512, 100}},
        {{1024, 600}, "jpg", {512, 300}},
        {{1024, 600}, "webp", {512, 300}},
        {{300, 200}, "jpg", {300, 200}},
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

// Phone photos of 50 megapixels and more were refused as logos and signatures. Decoded whole they
// need more memory than the image readers allow (and than a logo is worth): they are read at the
// reduced size instead.
TEST(ImageProcessorTest, PicturesOfMoreThan50MegapixelsAreReadAtTheReducedSize)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QSize out;
    };
    const Case cases[] = {
        {"PNG, 10000 x 6500", largeRgbPng(QSize(10000, 6500)), {512, 333}},
        {"JPEG, 6000 x 10000", largeGreyJpeg(QSize(6000, 10000)), {307, 512}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 5 * 1024 * 1024) << "within the pickers' 5 MB";
        const QImage out = decodePng(test::runTask(ImageProcessor::processForReport(c.bytes)));
        EXPECT_EQ(out.size(), c.out);
    }
}

TEST(ImageProcessorTest, RefusesWhatTheDecoderCannotRead)
{
    EXPECT_THROW(
        test::runTask(ImageProcessor::processForReport(QByteArray("not a picture at all"))), ImageProcessingError);
    EXPECT_THROW(test::runTask(ImageProcessor::processForReport(QByteArray())), ImageProcessingError);
    // A header declaring 50,000 x 50,000 pixels with nothing behind it fails with the decoder's
    // error, not with a blank picture of that size.
    EXPECT_THROW(test::runTask(ImageProcessor::processForReport(pngBomb(50000, 50000))), ImageProcessingError);
    // A truncated real picture fails with the decoder's error rather than a blank image.
    const QByteArray truncated = encoded(QSize(800, 800), "jpg").left(40);
    EXPECT_THROW(ImageProcessor::processForReportNow(truncated), ImageProcessingError);
}

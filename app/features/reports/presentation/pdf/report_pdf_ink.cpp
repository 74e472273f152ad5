#include "features/reports/presentation/pdf/report_pdf_ink.h"

#include "features/reports/presentation/pdf/report_pdf_builder.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace quorvel {

const Ink &Ink::colored()
{
    static const Ink ink {false, ReportPdfBuilder::textPrimary, ReportPdfBuilder::textSecondary,
        ReportPdfBuilder::border, ReportPdfBuilder::border, 0.5, ReportPdfBuilder::rowAlt, Qt::white,
        ReportPdfBuilder::success, ReportPdfBuilder::error};
    return ink;
}

const Ink &Ink::blackPrint()
{
    static const Ink ink {
        true, Qt::black, Qt::black, Qt::black, Qt::black, 0.75, Qt::white, Qt::black, Qt::black, Qt::black};
    return ink;
}

QByteArray PrintImageInk::toGrayscale(const QByteArray &rgba)
{
    QByteArray grey(rgba.size(), '\0');
    const auto *in = reinterpret_cast<const uchar *>(rgba.constData());
    auto *out = reinterpret_cast<uchar *>(grey.data());
    for (qsizetype i = 0; i + 3 < rgba.size(); i += 4) {
        const double a = in[i + 3] / 255.0;
        const double white = (1 - a) * 255;
        const double r = in[i] * a + white;
        const double g = in[i + 1] * a + white;
        const double b = in[i + 2] * a + white;
        // Divided by 225, not 255: everything at least that light prints as paper.
        const double d = std::clamp((0.299 * r + 0.587 * g + 0.114 * b) / 225, 0.0, 1.0);
        const double e = d >= 1 ? 1 : std::pow(d, 1.6);
        const auto v = uchar(std::clamp(std::round(e * 255), 0.0, 255.0));
        out[i] = out[i + 1] = out[i + 2] = v;
        out[i + 3] = 255;
    }
    return grey;
}

QCoro::Task<QByteArray> PrintImageInk::toBlackAndWhitePng(QByteArray encoded)
{
    // Straight (not premultiplied) RGBA, as the conversion expects.
    const QImage decoded = QImage::fromData(encoded).convertToFormat(QImage::Format_RGBA8888);
    if (decoded.isNull() || decoded.sizeInBytes() == 0)
        throw PrintImageInkError("Unable to read the picture pixels.");
    QByteArray pixels;
    pixels.reserve(qsizetype(decoded.width()) * decoded.height() * 4);
    for (int y = 0; y < decoded.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(decoded.constScanLine(y)), qsizetype(decoded.width()) * 4);
    const QByteArray grey = toGrayscale(pixels);
    const QImage converted(reinterpret_cast<const uchar *>(grey.constData()), decoded.width(), decoded.height(),
        decoded.width() * 4, QImage::Format_RGBA8888);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!converted.save(&buffer, "PNG") || png.isEmpty())
        throw PrintImageInkError("Unable to encode the converted picture.");
    co_return png;
}

} // namespace quorvel

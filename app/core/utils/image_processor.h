#pragma once

#include <QByteArray>
#include <QSize>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

class ImageProcessingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Prepares every picture stored for reports (logos, signatures): at most 512 pixels on the
// longer side, always PNG.
class ImageProcessor
{
public:
    static constexpr int kMaxSide = 512;
    // Pictures declaring more pixels than this are refused before decoding: a small file can
    // claim an enormous canvas.
    static constexpr qint64 kMaxSourcePixels = 50'000'000;

    // Decodes `bytes` (any format the image readers know), scales it down when needed and
    // encodes it as PNG. Throws ImageProcessingError with the decoder's message for bytes that
    // are no (reasonable) picture, and "Unable to encode the processed image." when encoding
    // gives nothing.
    static QCoro::Task<QByteArray> processForReport(QByteArray bytes);

    // The same work, synchronously.
    static QByteArray processForReportNow(const QByteArray &bytes);

    // The size a picture of `source` size is decoded at.
    static QSize targetSize(QSize source);
};

} // namespace quorvel

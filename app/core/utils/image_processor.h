#pragma once

#include <QByteArray>
#include <QSize>

#include <stdexcept>

class QImage;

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

    // Decodes `bytes` (any format the image readers know), scales it down when needed and
    // encodes it as PNG. Throws ImageProcessingError with the decoder's message for bytes it
    // cannot read or scale, and "Unable to encode the processed image." when encoding gives
    // nothing.
    static QCoro::Task<QByteArray> processForReport(QByteArray bytes);

    // The same work, synchronously.
    static QByteArray processForReportNow(const QByteArray &bytes);

    // The first frame of `bytes` with its longer side at most `maxSide`. A large picture (a
    // phone photo of 50 megapixels and more) is decoded at the reduced size, never whole. Throws
    // ImageProcessingError with the decoder's message when it cannot be read or scaled.
    static QImage decodeScaled(const QByteArray &bytes, int maxSide = kMaxSide);

    // The size a picture of `source` size is decoded at: the longer side (the width of a square)
    // becomes `maxSide` when either side is larger, the other follows the proportions.
    static QSize targetSize(QSize source, int maxSide = kMaxSide);
};

} // namespace quorvel

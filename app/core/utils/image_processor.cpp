#include "core/utils/image_processor.h"

#include "core/async/worker_pools.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include <qcoro/qcorofuture.h>

namespace quorvel {

namespace {

[[noreturn]] void throwDecoderError(const QImageReader &reader)
{
    QString message = reader.errorString();
    if (message.isEmpty() || message == QLatin1String("Unknown error"))
        message = QStringLiteral("The file is not a picture that can be read.");
    throw ImageProcessingError(message.toStdString());
}

} // namespace

QSize ImageProcessor::targetSize(QSize source, int maxSide)
{
    if (source.width() <= maxSide && source.height() <= maxSide)
        return source;
    if (source.width() < source.height()) {
        const int width = std::max(1, int(std::lround(double(source.width()) * maxSide / source.height())));
        return {width, maxSide};
    }
    const int height = std::max(1, int(std::lround(double(source.height()) * maxSide / source.width())));
    return {maxSide, height};
}

QImage ImageProcessor::decodeScaled(const QByteArray &bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);

    // The decoder reads at the target size straight away (row by row, or at a reduced DCT
    // scale), so the full-size bitmap of a large photo is never allocated.
    const QSize declared = reader.size();
    if (!reader.canRead())
        throwDecoderError(reader);
    if (declared.isValid()) {
        const QSize target = targetSize(declared, maxSide);
        if (target != declared)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        throwDecoderError(reader);
    // A reader that cannot report its size up front is scaled after decoding.
    if (!declared.isValid() && (image.width() > maxSide || image.height() > maxSide))
        image = image.scaled(targetSize(image.size(), maxSide), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QByteArray ImageProcessor::processForReportNow(const QByteArray &bytes)
{
    const QImage image = decodeScaled(bytes);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    if (!writer.write(image) || png.isEmpty())
        throw ImageProcessingError("Unable to encode the processed image.");
    return png;
}

namespace {

// Errors are carried back as text and thrown again on the calling thread.
struct Outcome
{
    QByteArray png;
    std::string error;
};

// Kept out of the coroutine: lambdas built inside coroutine bodies trip GCC 12.
QFuture<Outcome> processOnWorker(QByteArray bytes)
{
    return QtConcurrent::run(&WorkerPools::blocking(), [bytes = std::move(bytes)] {
        try {
            return Outcome {ImageProcessor::processForReportNow(bytes), {}};
        } catch (const std::exception &e) {
            return Outcome {{}, e.what()};
        }
    });
}

} // namespace

QCoro::Task<QByteArray> ImageProcessor::processForReport(QByteArray bytes)
{
    // Decoding a camera photo takes long enough to stall the UI: it runs on a worker thread.
    const Outcome outcome = co_await processOnWorker(std::move(bytes));
    if (outcome.png.isEmpty())
        throw ImageProcessingError(outcome.error.empty() ? "Unable to encode the processed image." : outcome.error);
    co_return outcome.png;
}

} // namespace quorvel

#include "features/support/domain/support_screenshot.h"

#include "features/support/domain/support_request.h"

#include <QStringList>

namespace quorvel {

namespace {

const QString kNotAPicture
    = QStringLiteral("This file is not a PNG, JPG or WEBP picture. Please attach a screenshot saved as an image.");

QString contentTypeOfExtension(const QString &extension)
{
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/png");
}

QString extensionOfContentType(const QString &type)
{
    if (type == QLatin1String("image/jpeg"))
        return QStringLiteral("jpg");
    if (type == QLatin1String("image/webp"))
        return QStringLiteral("webp");
    return QStringLiteral("png");
}

} // namespace

std::optional<QString> pictureContentType(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
        return QStringLiteral("image/png");
    if (bytes.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
        return QStringLiteral("image/jpeg");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return std::nullopt;
}

QString screenshotFileName(const QString &path)
{
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

QString screenshotExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

std::optional<QString> screenshotNameProblem(const QString &fileName)
{
    static const QStringList kAllowed {
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")};
    if (!kAllowed.contains(screenshotExtension(fileName)))
        return QStringLiteral("Please attach a PNG, JPG, JPEG, or WEBP image.");
    return std::nullopt;
}

std::optional<QString> screenshotContentProblem(const QByteArray &bytes)
{
    if (bytes.size() > kMaxScreenshotBytes)
        return QStringLiteral("Screenshot must be smaller than 5 MB.");
    if (!pictureContentType(bytes))
        return kNotAPicture;
    return std::nullopt;
}

ScreenshotUploadType screenshotUploadType(const QString &fileName, const QByteArray &bytes)
{
    const std::optional<QString> type = pictureContentType(bytes);
    if (!type)
        throw SupportFailure(kNotAPicture);
    const QString named = screenshotExtension(fileName);
    const bool namesType = !screenshotNameProblem(fileName) && contentTypeOfExtension(named) == *type;
    return {namesType ? named : extensionOfContentType(*type), *type};
}

} // namespace quorvel

#pragma once

// What a screenshot may be: a PNG, JPEG or WEBP picture of at most 5 MB. The file's name gives
// the first answer, but its bytes decide: a renamed document is not a picture.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel {

constexpr qint64 kMaxScreenshotBytes = 5 * 1024 * 1024;

// "image/png", "image/jpeg" or "image/webp" from the bytes' signature; none for anything else.
std::optional<QString> pictureContentType(const QByteArray &bytes);

// The name after its last backslash or slash ("C:\\shots\\a.png" -> "a.png").
QString screenshotFileName(const QString &path);

// The lower-case text after the last point of the name; empty when it has none.
QString screenshotExtension(const QString &fileName);

// The message that refuses a picked file for its name, or none.
std::optional<QString> screenshotNameProblem(const QString &fileName);
// The message that refuses a picked file's bytes (too large, not a picture), or none.
std::optional<QString> screenshotContentProblem(const QByteArray &bytes);

// How an attached screenshot is stored: the object's extension and content type. The type comes
// from the bytes; the name's extension is kept when it names that type. Throws SupportFailure
// when the bytes are not a picture.
struct ScreenshotUploadType
{
    QString extension;
    QString contentType;
};
ScreenshotUploadType screenshotUploadType(const QString &fileName, const QByteArray &bytes);

} // namespace quorvel

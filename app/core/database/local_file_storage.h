#pragma once

#include "core/async/clock.h"
#include "core/di/app_container.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

class LocalFileStorageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Lab logo and signature images as PNG files in the `branding` folder of the application-support
// folder; rows keep the files' full paths. Paths read from rows (and later from restores and
// imports) are trusted only inside that folder: anything else is never read or deleted.
class LocalFileStorage
{
public:
    static constexpr const char *kLabLogoTag = "lab-logo";
    static constexpr const char *kDoctorSignatureTag = "doctor-signature";
    static constexpr const char *kTechnicianSignatureTag = "technician-signature";
    // The most a read takes into memory. The pickers take images of up to 5 MB: a larger file is
    // none of this program's images, and is refused before anything is allocated for it.
    static constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;

    explicit LocalFileStorage(Clock &clock = Clock::system());
    virtual ~LocalFileStorage() = default;

    // Writes `<ms since the epoch>_<tag>.png` and yields its full path. Throws
    // LocalFileStorageError when the folder or the file cannot be written.
    virtual QCoro::Task<QString> saveBrandingImage(QByteArray bytes, QString tag);
    // The file's bytes, or with a limit at most that many from its start (enough to tell a file
    // that is too large without loading it); none for no path, a missing or unreadable file, a
    // path outside the branding folder, or more than kMaxReadBytes to read. Never throws.
    virtual QCoro::Task<std::optional<QByteArray>> readBrandingImage(
        std::optional<QString> path, std::optional<qint64> limit = std::nullopt);
    // Deletes the file when it exists inside the branding folder; ignores every error.
    virtual QCoro::Task<> deleteBrandingImage(QString path);

    static QString folderName() { return QStringLiteral("branding"); }
    // The branding folder, created when needed. Throws LocalFileStorageError when it cannot be.
    static QString brandingDirectory();

    // The canonical path of `path` when it names an existing regular file (not a link) inside
    // `folder`; otherwise none.
    static std::optional<QString> resolveInside(const QString &path, const QString &folder);

private:
    Clock &m_clock;
};

extern const Provider<LocalFileStorage> localFileStorageProvider;

} // namespace quorvel

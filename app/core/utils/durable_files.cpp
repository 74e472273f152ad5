#include "core/utils/durable_files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel {

namespace {

bool flushHandle(int fd)
{
    if (fd < 0)
        return false;
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#elif defined(Q_OS_MACOS)
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

// Why the last system call failed, in the system's words.
QString lastSystemError()
{
#ifdef Q_OS_WIN
    return QStringLiteral("system error %1").arg(GetLastError());
#else
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

} // namespace

bool flushToDisk(QFileDevice &file)
{
    if (!file.flush())
        return false;
    return flushHandle(file.handle());
}

bool flushFileToDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return flushHandle(file.handle());
}

bool flushFolderToDisk(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return true;
#else
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()), reinterpret_cast<const wchar_t *>(to.utf16()),
               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

std::optional<QString> writeFileDurably(const QString &path, QByteArrayView bytes)
{
    const QFileInfo target(path);
    // A name of its own, so that two writers of one file never write into the same new file.
    QFile temp;
    do {
        temp.setFileName(QStringLiteral("%1.%2.tmp")
                             .arg(target.absoluteFilePath())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    } while (temp.exists());
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return temp.errorString();
    const auto abandon = [&temp](const QString &why) {
        temp.close();
        temp.remove();
        return std::optional<QString>(why);
    };
    if (temp.write(bytes.data(), bytes.size()) != bytes.size())
        return abandon(temp.errorString());
    if (!flushToDisk(temp))
        return abandon(QStringLiteral("cannot flush %1 to the disk: %2").arg(temp.fileName(), temp.errorString()));
    temp.close(); // a file still open cannot be renamed on Windows
    if (!replaceFile(temp.fileName(), target.absoluteFilePath()))
        return abandon(QStringLiteral("cannot put %1 in place: %2").arg(temp.fileName(), lastSystemError()));
    if (!flushFolderToDisk(target.absolutePath()))
        return QStringLiteral("cannot flush the folder %1 to the disk").arg(target.absolutePath());
    return std::nullopt;
}

} // namespace quorvel

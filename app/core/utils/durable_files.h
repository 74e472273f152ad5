#pragma once

// Pushing written files to the disk before they are reported safe. The only place with the
// platform calls for it, so the rest of the module builds the same on every system.

#include <QByteArrayView>
#include <QString>

#include <optional>

class QFileDevice;

namespace quorvel {

// Writes the file's data (not necessarily its times) through to the disk; false on failure.
bool flushToDisk(QFileDevice &file);

// Opens the file at `path` and flushes it to the disk; false when it cannot.
bool flushFileToDisk(const QString &path);

// Makes a rename or a new entry in `path` (a folder) durable. Folders need no such step on
// Windows, where it answers true.
bool flushFolderToDisk(const QString &path);

// Renames `from` onto `to` in one step, replacing a file already at `to`: a reader sees the old
// file or the new one, never neither. Both must lie on the same volume.
bool replaceFile(const QString &from, const QString &to);

// Makes `bytes` the whole content of the file at `path`, so that it survives a crash or a power
// cut: written to a new file beside it, flushed to the disk, put in place of `path` in one step,
// then the folder flushed. A reader, or the next run after a crash, finds the old file whole or
// the new one whole, never a part of either. None when it is written; otherwise what went wrong,
// in words for a log. Before the replacement a failure leaves `path` as it was and removes the
// new file; after it, only the folder's flush can fail, and `path` then already holds `bytes`.
[[nodiscard]] std::optional<QString> writeFileDurably(const QString &path, QByteArrayView bytes);

} // namespace quorvel

#pragma once

// Pushing written files to the disk before they are reported safe. The only place with the
// platform calls for it, so the rest of the module builds the same on every system.

#include <QString>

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

} // namespace quorvel

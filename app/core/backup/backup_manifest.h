#pragma once

// Reading a backup folder's manifest.json: the one place that decides what its bytes say, so the
// listing, the verification and the restore never disagree about a damaged or hand-edited file.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quorvel {

// The fields of a manifest the backup service relies on. A key that is missing, or whose value
// is not text, is absent here: a manifest from an older or newer writer still lists and restores.
struct BackupManifest
{
    std::optional<QString> kind;
    std::optional<QString> ownerId;
    std::optional<QString> dbSha256;
    std::optional<QString> createdAtUtc; // as written: when the copy was made, not how old its data is

    bool operator==(const BackupManifest &) const = default;
};

// Decodes a manifest's bytes. None when they are not one JSON value in UTF-8 (the manifest is
// unreadable); a JSON value that is not an object gives a manifest without fields.
std::optional<BackupManifest> parseBackupManifest(QByteArrayView bytes);

} // namespace quorvel

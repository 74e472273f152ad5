// Feeds arbitrary bytes to the backup manifest reader: a backup folder may hold any file under
// that name (damaged media, a hand edit, another program's), so no bytes may crash or hang it,
// and what it reads must be stable: the same fields from the same file with spaces around it and
// from a manifest written back from those fields, and nothing after the JSON value passes unseen.

#include "core/backup/backup_manifest.h"
#include "fuzz_require.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>

using namespace quorvel;
using quorvel::fuzz::require;

namespace {

void put(nlohmann::json &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object[key] = value->toStdString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<BackupManifest> manifest = parseBackupManifest(bytes);
    // A byte order mark counts only at the very start.
    const QByteArray before = bytes.startsWith("\xef\xbb\xbf") ? QByteArray() : QByteArray(" \n");
    require(parseBackupManifest(before + bytes + "\r\n\t") == manifest);
    if (!manifest)
        return 0;
    // Whatever follows the one JSON value makes the file unreadable, however it is hidden.
    require(!parseBackupManifest(bytes + "x"));
    // Text the reader hands on is text, not bytes it could not decode.
    for (const std::optional<QString> *field :
        {&manifest->kind, &manifest->ownerId, &manifest->dbSha256, &manifest->createdAtUtc}) {
        if (*field)
            require(QString::fromUtf8((*field)->toUtf8()) == **field);
    }
    nlohmann::json written = nlohmann::json::object();
    put(written, "kind", manifest->kind);
    put(written, "ownerId", manifest->ownerId);
    put(written, "dbSha256", manifest->dbSha256);
    put(written, "createdAtUtc", manifest->createdAtUtc);
    require(parseBackupManifest(QByteArray::fromStdString(written.dump())) == manifest);
    return 0;
}

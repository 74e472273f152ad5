#include "core/backup/backup_manifest.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quorvel {

namespace {

std::optional<QString> textAt(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string &>());
}

} // namespace

std::optional<BackupManifest> parseBackupManifest(QByteArrayView bytes)
{
    // The JSON reader stops at a zero byte as if the input ended there, which would read a file
    // with anything after one; JSON text never holds that byte unescaped.
    if (bytes.contains('\0'))
        return std::nullopt;
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    BackupManifest manifest;
    if (!json.is_object())
        return manifest;
    manifest.kind = textAt(json, "kind");
    manifest.ownerId = textAt(json, "ownerId");
    manifest.dbSha256 = textAt(json, "dbSha256");
    manifest.createdAtUtc = textAt(json, "createdAtUtc");
    return manifest;
}

} // namespace quorvel

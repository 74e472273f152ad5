// What a manifest.json's bytes say: written ones, damaged ones and hand-edited ones.

#include "core/backup/backup_manifest.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const QString kSha = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

BackupManifest fields(std::optional<QString> kind, std::optional<QString> ownerId, std::optional<QString> sha,
    std::optional<QString> createdAt = std::nullopt)
{
    return BackupManifest {std::move(kind), std::move(ownerId), std::move(sha), std::move(createdAt)};
}

TEST(BackupManifestTest, ReadsTheFieldsItRecognisesAndRefusesWhatIsNotJson)
{
    const QString owner = QStringLiteral("0d7c4b9e-2f6a-4c1e-9b3d-5a8e7f6c2d10");
    const struct
    {
        const char *what;
        QByteArray bytes;
        std::optional<BackupManifest> expected; // none: the manifest is unreadable
    } cases[] = {
        {"as the service writes it",
            R"({"v":1,"kind":"auto","createdAtUtc":"2025-03-01T09:15:02.000Z","schemaVersion":5,)"
            R"("ownerId":"0d7c4b9e-2f6a-4c1e-9b3d-5a8e7f6c2d10","dbBytes":40960,"dbSha256":")"
                + kSha.toLatin1() + R"("})",
            fields(QStringLiteral("auto"), owner, kSha, QStringLiteral("2025-03-01T09:15:02.000Z"))},
        {"no owner", R"({"kind":"manual","ownerId":null,"dbSha256":"ab"})",
            fields(QStringLiteral("manual"), std::nullopt, QStringLiteral("ab"))},
        {"spaces, line breaks and keys in another order", "{\n  \"dbSha256\" : \"ab\",\r\n  \"kind\" : \"auto\"\n}\n",
            fields(QStringLiteral("auto"), std::nullopt, QStringLiteral("ab"))},
        {"missing keys", R"({"v":1})", fields(std::nullopt, std::nullopt, std::nullopt)},
        {"empty object", "{}", fields(std::nullopt, std::nullopt, std::nullopt)},
        {"values of other types", R"({"kind":1,"ownerId":["0d7c"],"dbSha256":{"hex":"ab"}})",
            fields(std::nullopt, std::nullopt, std::nullopt)},
        {"true is not text", R"({"kind":true,"ownerId":false,"dbSha256":null})",
            fields(std::nullopt, std::nullopt, std::nullopt)},
        {"a repeated key keeps its last value", R"({"kind":"manual","kind":"auto"})",
            fields(QStringLiteral("auto"), std::nullopt, std::nullopt)},
        {"keys differ by case", R"({"Kind":"auto","ownerID":"x","DBSHA256":"ab"})",
            fields(std::nullopt, std::nullopt, std::nullopt)},
        {"an array", R"([{"kind":"auto"}])", fields(std::nullopt, std::nullopt, std::nullopt)},
        {"a bare string", R"("auto")", fields(std::nullopt, std::nullopt, std::nullopt)},
        {"null", "null", fields(std::nullopt, std::nullopt, std::nullopt)},
        {"a number beyond 64 bits reads as a number", R"({"dbBytes":184467440737095516160000,"dbSha256":"ab"})",
            fields(std::nullopt, std::nullopt, QStringLiteral("ab"))},
        {"escaped and literal non-ASCII text", "{\"ownerId\":\"lab-\\u00e9\xe2\x82\xac\\ud83d\\ude00\"}",
            fields(std::nullopt, QString::fromUtf8("lab-\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), std::nullopt)},
        {"a byte order mark", "\xef\xbb\xbf{\"kind\":\"auto\"}",
            fields(QStringLiteral("auto"), std::nullopt, std::nullopt)},
        {"empty file", "", std::nullopt},
        {"only spaces", "  \n", std::nullopt},
        {"cut short", R"({"kind":"auto","ownerId":"0d7c)", std::nullopt},
        {"not JSON", "{not json", std::nullopt},
        {"two values", R"({"kind":"auto"}{"kind":"manual"})", std::nullopt},
        {"a trailing comma", R"({"kind":"auto",})", std::nullopt},
        {"a comment", "{\"kind\":\"auto\"} // written by hand", std::nullopt},
        {"a number too large for any float", R"({"dbBytes":1e400,"dbSha256":"ab"})", std::nullopt},
        {"invalid UTF-8 in a string", "{\"ownerId\":\"lab-\xff\"}", std::nullopt},
        {"a lone surrogate escape", R"({"ownerId":"\ud800"})", std::nullopt},
        {"a zero byte after the object", QByteArray("{\"kind\":\"auto\"}\0", 16), std::nullopt},
        {"a zero byte before trailing text", QByteArray("{\"kind\":\"auto\"}\0{\"kind\":", 24), std::nullopt},
        {"a zero byte between keys", QByteArray("{\"kind\":\"auto\",\0\"ownerId\":\"x\"}", 30), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseBackupManifest(c.bytes), c.expected);
    }
}

TEST(BackupManifestTest, DeepNestingIsReadWithoutExhaustingTheStack)
{
    const int depth = 200000;
    const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
    EXPECT_EQ(parseBackupManifest(nested), fields(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(parseBackupManifest("{\"kind\":" + QByteArray(depth, '[')), std::nullopt);
}

} // namespace

#pragma once

// The configuration file `.env` built into the module (":/config/.env"): lines KEY=VALUE, read
// once per process. Blank lines and lines starting with "#" are ignored, as are lines without
// "="; an optional "export " before the key is dropped; a value wrapped in matching quotes loses
// that one pair; an unquoted value ends at " #" (a comment). A later line wins over an earlier
// one with the same key.

#include <QHash>
#include <QString>

#include <optional>

namespace quorvel {

class DotEnv
{
public:
    // Loads the file once; later calls do nothing. Throws ConfigError when it cannot be read
    // (the next call tries again).
    static void load();
    static bool isLoaded();

    // The value as written (after the quote and comment rules), or none when the key is absent
    // or the file is not loaded.
    static std::optional<QString> value(const QString &key);

    static QHash<QString, QString> parse(const QString &text);

    static QString resourcePath() { return QStringLiteral(":/config/.env"); }

    // Tests load another file in place of the built-in one, and forget what was loaded.
    static void setSourcePathForTesting(const QString &path);
    static void resetForTesting();
};

} // namespace quorvel

// Feeds arbitrary bytes to the .env reader: a hand-edited configuration file must never crash or
// hang it, and what it reads must follow its own rules (trimmed, non-empty keys without "=" or a
// line break; values on one line).

#include "core/config/dot_env.h"
#include "fuzz_require.h"

#include <QString>

#include <cstdint>

using namespace quorvel;
using quorvel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QHash<QString, QString> values = DotEnv::parse(text);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString &key = it.key();
        require(!key.isEmpty() && key == key.trimmed());
        require(!key.contains(QLatin1Char('=')) && !key.contains(QLatin1Char('\n')));
        require(!key.startsWith(QLatin1Char('#')));
        require(!it.value().contains(QLatin1Char('\n')));
    }
    // A file is read line by line, so the same lines twice over give the same values (the byte
    // order mark counts only at the very start).
    QString body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    require(DotEnv::parse(text + QLatin1Char('\n') + body) == values);
    return 0;
}

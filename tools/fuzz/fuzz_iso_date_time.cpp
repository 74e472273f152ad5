// Feeds arbitrary text to the ISO-8601 reader: stored and imported times come from files and
// other programs, so no text may crash or hang it, and a time it accepts must be a real one that
// survives the trip through the one stored form.

#include "core/utils/date_time.h"
#include "fuzz_require.h"

#include <QString>

#include <cstdint>

using namespace quorvel;
using quorvel::fuzz::require;

namespace {

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = parseIsoDateTime(text);
    if (!parsed)
        return 0;
    require(parsed->isValid());
    // Digits of other scripts are not ISO-8601: accepting them would read a wrong time.
    require(isAscii(text.trimmed()));
    const QDateTime utc = parsed->toUTC();
    // The stored form has four year digits; an offset can carry a time just past them.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return 0;
    const auto reread = parseIsoDateTime(toIsoUtc(*parsed));
    require(reread && *reread == utc);
    return 0;
}

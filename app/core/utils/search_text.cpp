#include "core/utils/search_text.h"

namespace quorvel {

namespace {

// `wildcard` around the needle; `\`, `%` and `_` escaped; a character beyond ASCII (whose case the
// database may fold otherwise than the program) stands as `wildcard`, and `asOne` as any one
// character.
QString containsPattern(const QString &needle, QChar wildcard, QChar asOne)
{
    QString pattern = wildcard;
    bool endsInWildcard = true;
    for (const QChar c : needle) {
        if (c.unicode() > 0x7f) {
            if (!endsInWildcard)
                pattern += wildcard;
            endsInWildcard = true;
            continue;
        }
        if (c == asOne) {
            pattern += QLatin1Char('_');
        } else {
            if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
                pattern += QLatin1Char('\\');
            pattern += c;
        }
        endsInWildcard = false;
    }
    if (!endsInWildcard)
        pattern += wildcard;
    return pattern;
}

} // namespace

QString searchNeedle(const QString &query)
{
    return query.trimmed().toLower();
}

QString sqlContainsPattern(const QString &needle)
{
    // No character stands for another in SQLite's LIKE but the two wildcards.
    return containsPattern(needle, QLatin1Char('%'), QChar());
}

QString restContainsPattern(const QString &needle)
{
    return containsPattern(needle, QLatin1Char('*'), QLatin1Char('*'));
}

QString sqlDisplayIdExpression(const QString &prefix, const QString &column)
{
    // Joined, not formatted: the format's own "%05d" is no place marker.
    return QStringLiteral("printf('") + prefix + QStringLiteral("%05d', ") + column + QLatin1Char(')');
}

} // namespace quorvel

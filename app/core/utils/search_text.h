#pragma once

// The lists' searches as the databases answer them. A search text is compared without its
// surrounding blanks and without regard to case, as a part of the texts it looks in. The patterns
// below find every row the program's own comparison finds; where a database's case rules differ
// from the program's (letters beyond ASCII), they find more, and the program's comparison, run on
// what comes back, keeps the true matches.

#include <QString>

namespace quorvel {

// The text a search looks for: trimmed, lower-cased; empty for no search.
QString searchNeedle(const QString &query);

// A LIKE pattern for SQLite, written with `escape '\'`, that holds `needle` anywhere.
QString sqlContainsPattern(const QString &needle);

// An `ilike` pattern of the table interface ("*" its wildcard, "\" escaping) that holds `needle`
// anywhere. A "*" of the needle cannot be written and stands as any one character.
QString restContainsPattern(const QString &needle);

// The SQLite expression of a display id ("PT-00042") from the number in `column`, as
// patientDisplayId writes it.
QString sqlDisplayIdExpression(const QString &prefix, const QString &column);

} // namespace quorvel

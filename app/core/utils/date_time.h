#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel {

// Reads ISO-8601 text leniently: "T" or a blank between date and time, 0 to 9 fraction digits
// (kept to the millisecond), "Z" or an offset (+05:30, +0530, +05), or a bare date. Text with
// a zone gives a UTC time; text without one is a local time, as written. Anything else,
// including impossible dates and times, gives none.
std::optional<QDateTime> parseIsoDateTime(const QString &text);

// The one form times are stored in: UTC, milliseconds, "Z" ("2025-01-05T15:07:00.000Z").
QString toIsoUtc(const QDateTime &time);

// Shown to users, in local time: "Jan 5, 2025, 3:07 PM".
QString formatDisplayDateTime(const QDateTime &time);

// Shown to users, in local time: "Jan 5, 2025".
QString formatDisplayDate(const QDateTime &time);

} // namespace quorvel

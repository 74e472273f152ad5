#pragma once

#include "features/reports/domain/result_flag.h"

#include <QString>

#include <optional>

namespace quorvel {

// The bounds read from a reference-range text. A two-sided range keeps its bounds in the order
// written, so a reversed text ("20-10") gives a min above its max.
struct ParsedReferenceRange
{
    std::optional<double> min; // none for an upper limit ("<200")
    std::optional<double> max; // none for a lower limit (">40")

    bool operator==(const ParsedReferenceRange &) const = default;
};

// Reads the free-text reference ranges of the test catalogue and flags results against them.
// Only three forms carry numbers: "a-b", "<b" and ">a" (dash-like characters count as "-",
// commas are thousands separators). Anything else, words and ranges with a unit included, is
// qualitative and flags nothing.
class ReferenceRangeParser
{
public:
    static std::optional<ParsedReferenceRange> parseRange(const QString &range);

    // A result as a number: commas dropped, surrounding white space ignored, then a plain decimal
    // number with an optional exponent. Dash variants are not read as minus here, and infinity or
    // not-a-number never count, so a value given back is always finite.
    static std::optional<double> parseValue(const QString &value);

    // Both bounds count as normal; a value below `min` is low before `max` is looked at.
    static ResultFlag determineFlag(const QString &value, const std::optional<QString> &range);

    // More than one range width beyond either bound of a two-sided range. One-sided, reversed or
    // empty ranges are never critical.
    static bool isCriticalResult(const QString &value, const std::optional<QString> &range);
};

} // namespace quorvel

#pragma once

#include "features/reports/domain/reference_range_parser.h"

#include <optional>

namespace quorvel {

// Positions on a horizontal range bar, each a fraction of its length in [0, 1].
struct RangeVisualization
{
    double start = 0; // where the reference range begins
    double end = 0; // where it ends
    double marker = 0; // where the result sits

    bool operator==(const RangeVisualization &) const = default;
};

// Lays a two-sided range over the middle two thirds of the bar, with a quarter of its width to
// spare on each side; results further out sit at the bar's ends.
class ReferenceRangeVisualizer
{
public:
    // None for one-sided or reversed ranges, and for a value that is not a finite number.
    static std::optional<RangeVisualization> compute(const ParsedReferenceRange &range, double value);
};

} // namespace quorvel

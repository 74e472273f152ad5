#include "features/reports/domain/reference_range_visualizer.h"

#include <QtGlobal>

#include <cmath>

namespace quorvel {

std::optional<RangeVisualization> ReferenceRangeVisualizer::compute(const ParsedReferenceRange &range, double value)
{
    if (!range.min || !range.max || !(*range.min < *range.max) || !std::isfinite(value))
        return std::nullopt;
    const double min = *range.min;
    const double max = *range.max;
    const double pad = (max - min) * 0.25;
    const double scaleMin = min - pad;
    const double span = (max + pad) - scaleMin;
    const auto position = [&](double x) { return qBound(0.0, (x - scaleMin) / span, 1.0); };
    return RangeVisualization {position(min), position(max), position(value)};
}

} // namespace quorvel

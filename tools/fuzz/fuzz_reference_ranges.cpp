// Feeds arbitrary text to the reference-range and result readers: whatever a lab types into a
// range or a result field must never crash, hang or read out of bounds, and what comes back
// must hold together (finite numbers, bar positions inside the bar).

#include "features/reports/domain/reference_range_parser.h"
#include "features/reports/domain/reference_range_visualizer.h"
#include "fuzz_require.h"

#include <QString>

#include <cmath>
#include <cstdint>

using namespace quorvel;
using quorvel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first half is the range, the rest the value: both as the user's UTF-8 text.
    const size_t split = size / 2;
    const QString range = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(split));
    const QString value = QString::fromUtf8(reinterpret_cast<const char *>(data) + split, qsizetype(size - split));

    const auto parsed = ReferenceRangeParser::parseRange(range);
    if (parsed) {
        require(!parsed->min || std::isfinite(*parsed->min));
        require(!parsed->max || std::isfinite(*parsed->max));
    }
    const auto number = ReferenceRangeParser::parseValue(value);
    require(!number || std::isfinite(*number));
    ReferenceRangeParser::determineFlag(value, range);
    ReferenceRangeParser::isCriticalResult(value, range);
    if (parsed && number) {
        if (const auto bar = ReferenceRangeVisualizer::compute(*parsed, *number)) {
            for (double position : {bar->start, bar->end, bar->marker})
                require(std::isfinite(position) && position >= 0.0 && position <= 1.0);
        }
    }
    return 0;
}

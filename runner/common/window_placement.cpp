/*
 * Converts a window's logical origin and size to physical pixels by the monitor's DPI over 96,
 * truncating each.
 */
#include "window_placement.h"

namespace quorvel::runner {

WindowRect scaledWindowRect(Point origin, Size size, unsigned dpi)
{
    const double scale = dpi / 96.0;
    const auto scaled = [scale](int value) { return static_cast<int>(value * scale); };
    return {scaled(origin.x), scaled(origin.y), scaled(size.width), scaled(size.height)};
}

} // namespace quorvel::runner

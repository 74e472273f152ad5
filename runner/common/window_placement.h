// Where the main window goes on a monitor: its place and size are given in logical pixels and
// Windows takes physical ones, so they are scaled by the monitor's DPI (96 = 100 %).
#pragma once

namespace quorvel::runner {

struct Point
{
    int x = 0;
    int y = 0;
};

struct Size
{
    int width = 0;
    int height = 0;
};

struct WindowRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowRect &, const WindowRect &) = default;
};

// Each product is truncated toward zero, so 10 logical pixels at 120 DPI are 12, not 13.
WindowRect scaledWindowRect(Point origin, Size size, unsigned dpi);

} // namespace quorvel::runner

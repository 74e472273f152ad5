// The title bar follows the user's app theme: dark exactly when "AppsUseLightTheme" is 0.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::runner {

// No value (missing, not a DWORD, unreadable) gives no decision: the system's look stays.
inline std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

} // namespace quorvel::runner

#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The name a lab goes by on screens, documents and messages alike: its own name, unless there is
// none or it is only blanks, which name nobody; then the product's.
inline QString labDisplayName(const std::optional<QString> &labName)
{
    return labName && !labName->trimmed().isEmpty() ? *labName : QStringLiteral("Quorvel");
}

} // namespace quorvel

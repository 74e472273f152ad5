#include "core/utils/list_pages.h"

namespace quorvel {

std::optional<KeyCursor> keyCursorAfter(const QStringList &keys, const std::optional<KeyCursor> &after, int limit)
{
    if (keys.isEmpty() || keys.size() < limit)
        return std::nullopt;
    KeyCursor next {keys.last(), 0};
    for (qsizetype i = keys.size() - 1; i >= 0 && keys.at(i) == next.key; --i)
        ++next.skipAtKey;
    // A page all of one key goes on with the run of that key the page before ended with.
    if (next.skipAtKey == keys.size() && after && after->key == next.key)
        next.skipAtKey += after->skipAtKey;
    return next;
}

} // namespace quorvel

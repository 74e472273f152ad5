#pragma once

// A list read a page at a time (core/utils/list_pages.h), walked to its end as a screen scrolling
// it would.

#include "core/utils/list_pages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvel::test {

// The items of the pages `read(after, limit)` answers, from `after` to the page that ends the
// list; a failure where a page holds more than `limit` or the pages never end.
template<typename T, typename Read>
QList<T> walkPages(Read read, int limit, std::optional<KeyCursor> after = std::nullopt)
{
    QList<T> walked;
    for (int round = 0; round < 1000; ++round) {
        const PageOf<T> page = runTask(read(after, limit));
        EXPECT_LE(page.items.size(), limit);
        walked += page.items;
        if (!page.next)
            return walked;
        after = page.next;
    }
    ADD_FAILURE() << "the pages never ended";
    return walked;
}

} // namespace quorvel::test

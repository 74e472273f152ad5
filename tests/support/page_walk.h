#pragma once

// A list read a page at a time (core/utils/list_pages.h), walked to its end as a screen scrolling
// it would.

#include "core/utils/list_pages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// A way of reading a list a page at a time (the list itself, or a search), named for traces.
template<typename T>
struct NamedPageRead
{
    const char *name;
    std::function<QCoro::Task<PageOf<T>>(std::optional<KeyCursor> after, int limit)> read;
};

// For each read and each first page of 1, 2 and 3 items: once the first page is read,
// `deleteItem` deletes the item it ended with (as another screen or PC would), and the pages from
// its cursor must hold just what followed that item in `whole()` (the list as read before, the
// read's own matches). `shape` tells items apart in a failure.
template<typename T, typename Whole, typename Delete, typename Shape>
void expectPagesGoOnPastADeletedLastItem(
    const std::vector<NamedPageRead<T>> &reads, Whole whole, Delete deleteItem, Shape shape)
{
    const auto shapes = [&](const QList<T> &items) {
        QStringList out;
        for (const T &item : items)
            out << shape(item);
        return out;
    };
    for (const NamedPageRead<T> &read : reads) {
        for (const int cut : {1, 2, 3}) {
            SCOPED_TRACE(std::string(read.name) + ", a first page of " + std::to_string(cut));
            const QList<T> before = whole();
            const PageOf<T> first = runTask(read.read(std::nullopt, cut));
            ASSERT_EQ(shapes(first.items), shapes(before.mid(0, cut)));
            ASSERT_TRUE(first.next);
            deleteItem(first.items.last());
            EXPECT_EQ(shapes(walkPages<T>(read.read, 2, first.next)), shapes(before.mid(cut)));
        }
    }
}

} // namespace quorvel::test

#pragma once

// Lists read a page at a time. A list is ordered by a key, greatest first (a creation time, a
// number), with a fixed order among rows of one key; a page ends after the rows it holds, and the
// next starts from the last key it held, past the rows of that key it held. So what changes at
// the head of the list between two pages (a new row, a deleted one) neither comes again nor
// pushes a row out.

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace quorvel {

// What tells two items of a list apart: an item's `id`, unless its type says otherwise.
template<typename T>
QString listItemId(const T &item)
{
    return item.id;
}

// Where the next page starts: at the rows whose key is `key` (the text the source stores or
// orders by) or less, past the first `skipAtKey` rows of that very key, which earlier pages held.
struct KeyCursor
{
    QString key;
    int skipAtKey = 0;

    bool operator==(const KeyCursor &) const = default;
};

template<typename T>
struct PageOf
{
    QList<T> items;
    // None where the list ends with this page.
    std::optional<KeyCursor> next;
};

// A key of a row of a local table read by its time and then its row number (newest first): one
// text for both, so that keys tell rows of one time apart and a change to another row of that
// time between two pages moves nothing.
QString timeAndRowKey(const QString &time, qint64 row);
// The time and row number of such a key (none for another text).
std::optional<std::pair<QString, qint64>> splitTimeAndRowKey(const QString &key);

// A key of a row of a remote table read by its time and then its id (newest first, ids breaking
// ties): the next page goes on past that very row, so deleting it, or any row of its time, between
// two pages moves nothing.
QString timeAndIdKey(const QString &time, const QString &id);
// The time and id of such a key (none for another text).
std::optional<std::pair<QString, QString>> splitTimeAndIdKey(const QString &key);

// A key of a row of a list ordered by several values, each greatest first, the last of them
// telling rows apart: the values in one text, so that the next page goes on past that very row
// whatever was deleted or added meanwhile.
QString rowValuesKey(const QStringList &values);
// The values of such a key, when it holds `count` of them (none for another text).
std::optional<QStringList> splitRowValuesKey(const QString &key, qsizetype count);

// A key of a group of rows (the reports of one patient) placed by one of its rows: that row's key
// and the group's own identity (empty for the group of rows of no one), so that the next page can
// leave out the group the last one ended with, wherever the rows it still has now place it.
QString groupKey(const QString &rowKey, const QString &group);
// The row key and the group of such a key (none for another text).
std::optional<std::pair<QString, QString>> splitGroupKey(const QString &key);

// The cursor after a page whose rows have `keys`, in order, read from `after` with at most
// `limit` rows: none when fewer came, so the list ended.
std::optional<KeyCursor> keyCursorAfter(const QStringList &keys, const std::optional<KeyCursor> &after, int limit);

// A page cut from `whole` (the list in its order) as a source over rows would cut it, by
// `keyOf`, whose texts compare in the list's order (greatest first).
template<typename T, typename KeyOf>
PageOf<T> pageOfWholeList(const QList<T> &whole, const std::optional<KeyCursor> &after, int limit, KeyOf keyOf)
{
    qsizetype from = 0;
    if (after) {
        // The list is in its key's order: the first row of the cursor's key or less, halving.
        from = std::partition_point(whole.begin(), whole.end(), [&](const T &item) { return keyOf(item) > after->key; })
            - whole.begin();
        // Past as many rows of the key as earlier pages held and are still there: where keys name
        // one row each, the row a page ended with, deleted meanwhile, leaves no other row out
        // (within a run of one key, a deleted row the pages held still moves the rest by one).
        for (int skipped = 0; skipped < after->skipAtKey && from < whole.size() && keyOf(whole.at(from)) == after->key;
             ++skipped)
            ++from;
    }
    PageOf<T> page;
    page.items = whole.mid(from, limit);
    QStringList keys;
    for (const T &item : std::as_const(page.items))
        keys.append(keyOf(item));
    page.next = keyCursorAfter(keys, after, limit);
    return page;
}

} // namespace quorvel

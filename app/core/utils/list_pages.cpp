#include "core/utils/list_pages.h"

namespace quorvel {

namespace {

constexpr QChar kKeySeparator = QChar(0x1f);
constexpr QChar kIdSeparator = QChar(0x1e);
constexpr QChar kValueSeparator = QChar(0x1d);
constexpr QChar kGroupSeparator = QChar(0x1c);

} // namespace

QString timeAndRowKey(const QString &time, qint64 row)
{
    return time + kKeySeparator + QStringLiteral("%1").arg(row, 20, 10, QLatin1Char('0'));
}

std::optional<std::pair<QString, qint64>> splitTimeAndRowKey(const QString &key)
{
    const qsizetype at = key.lastIndexOf(kKeySeparator);
    if (at < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 row = key.mid(at + 1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::pair {key.left(at), row};
}

QString timeAndIdKey(const QString &time, const QString &id)
{
    return time + kIdSeparator + id;
}

std::optional<std::pair<QString, QString>> splitTimeAndIdKey(const QString &key)
{
    const qsizetype at = key.lastIndexOf(kIdSeparator);
    if (at <= 0 || at + 1 == key.size())
        return std::nullopt;
    return std::pair {key.left(at), key.mid(at + 1)};
}

QString rowValuesKey(const QStringList &values)
{
    return values.join(kValueSeparator);
}

std::optional<QStringList> splitRowValuesKey(const QString &key, qsizetype count)
{
    QStringList values = key.split(kValueSeparator);
    if (values.size() != count || values.contains(QString()))
        return std::nullopt;
    return values;
}

QString groupKey(const QString &rowKey, const QString &group)
{
    return rowKey + kGroupSeparator + group;
}

std::optional<std::pair<QString, QString>> splitGroupKey(const QString &key)
{
    const qsizetype at = key.lastIndexOf(kGroupSeparator);
    if (at <= 0)
        return std::nullopt;
    return std::pair {key.left(at), key.mid(at + 1)};
}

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

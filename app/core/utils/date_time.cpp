#include "core/utils/date_time.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace quorvel {

std::optional<QDateTime> parseIsoDateTime(const QString &input)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
    const QString text = input.trimmed();
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;

    if (m.captured(4).isEmpty())
        return QDateTime(date, QTime(0, 0), Qt::LocalTime);

    int millis = 0;
    const QString fraction = m.captured(7);
    if (!fraction.isEmpty())
        millis = (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(),
                     millis);
    if (!time.isValid())
        return std::nullopt;

    if (!m.captured(8).isEmpty())
        return QDateTime(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (hours > 18 || minutes > 59)
            return std::nullopt;
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        const QDateTime withOffset(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
        return withOffset.toUTC();
    }
    return QDateTime(date, time, Qt::LocalTime);
}

QString toIsoUtc(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString formatDisplayDateTime(const QDateTime &time)
{
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("MMM d, yyyy, h:mm AP"));
}

QString formatDisplayDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("MMM d, yyyy"));
}

} // namespace quorvel

#include "core/utils/date_time.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <iterator>

namespace quorvel {

namespace {

// The form written by toIsoUtc ("2025-01-05T15:07:00.123Z"), read without the pattern below: it
// is what nearly every stored time looks like, and the pattern's first use costs a quarter of a
// millisecond (at start-up, reading the offline owner record). None for any other text, which
// the pattern then reads.
std::optional<QDateTime> parseWrittenForm(QStringView text)
{
    static constexpr char16_t kShape[] = u"dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != qsizetype(std::size(kShape) - 1))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (kShape[i] == u'd' ? (c < u'0' || c > u'9') : c != kShape[i])
            return std::nullopt;
    }
    const auto number = [text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i)
            value = value * 10 + (text[i].unicode() - u'0');
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

std::optional<QDateTime> parseIsoDateTime(const QString &input)
{
    const QString text = input.trimmed();
    if (auto written = parseWrittenForm(text))
        return written;
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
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
    const QTime time(
        m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), millis);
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

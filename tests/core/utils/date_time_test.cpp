#include "core/utils/date_time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace date_time_test {

using namespace quorvel;

namespace {

struct ParseCase
{
    const char *text;
    const char *expectedUtc; // nullptr: must be refused
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class IsoParseTest : public ::testing::TestWithParam<ParseCase>
{
};

} // namespace

TEST_P(IsoParseTest, ReadsOrRefuses)
{
    const ParseCase c = GetParam();
    const auto parsed = parseIsoDateTime(QString::fromUtf8(c.text));
    if (!c.expectedUtc) {
        EXPECT_FALSE(parsed.has_value()) << c.text << " gave " << qPrintable(parsed->toString(Qt::ISODateWithMs));
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(toIsoUtc(*parsed), QString::fromUtf8(c.expectedUtc)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, IsoParseTest,
    ::testing::Values(ParseCase {"2025-01-05T15:07:00Z", "2025-01-05T15:07:00.000Z"},
        ParseCase {"2025-01-05T15:07:00.123Z", "2025-01-05T15:07:00.123Z"},
        ParseCase {"2025-01-05T15:07:00.123456Z", "2025-01-05T15:07:00.123Z"},
        ParseCase {"2025-01-05T15:07:00.1Z", "2025-01-05T15:07:00.100Z"},
        ParseCase {"2025-01-05 15:07:00Z", "2025-01-05T15:07:00.000Z"},
        ParseCase {"2025-01-05T15:07:00+05:30", "2025-01-05T09:37:00.000Z"},
        ParseCase {"2025-01-05T15:07:00.5+0530", "2025-01-05T09:37:00.500Z"},
        ParseCase {"2025-01-05T01:00:00-03", "2025-01-05T04:00:00.000Z"},
        ParseCase {"2025-01-05 15:07:00.654321+00:00", "2025-01-05T15:07:00.654Z"},
        ParseCase {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
        ParseCase {"2025-12-31T23:59:59.999Z", "2025-12-31T23:59:59.999Z"},
        // The written form itself, and impossible values in it.
        ParseCase {" 2025-01-05T15:07:00.123Z\n", "2025-01-05T15:07:00.123Z"},
        ParseCase {"2025-02-29T00:00:00.000Z", nullptr}, ParseCase {"2025-00-05T15:07:00.000Z", nullptr},
        ParseCase {"2025-01-05T24:00:00.000Z", nullptr}, ParseCase {"2025-01-05T15:07:60.000Z", nullptr},
        ParseCase {"", nullptr}, ParseCase {"not a date", nullptr}, ParseCase {"2025-02-29T00:00:00Z", nullptr},
        ParseCase {"2025-13-01T00:00:00Z", nullptr}, ParseCase {"2025-01-32", nullptr},
        ParseCase {"2025-01-05T24:00:00Z", nullptr}, ParseCase {"2025-01-05T15:60:00Z", nullptr},
        ParseCase {"2025-01-05T15:07:61Z", nullptr}, ParseCase {"2025-01-05T15:07:00+25:00", nullptr},
        ParseCase {"2025-1-5", nullptr}, ParseCase {"05/01/2025", nullptr},
        ParseCase {"2025-01-05T15:07:00ZZ", nullptr}, ParseCase {"2025-01-05T15:07:00.Z", nullptr}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return "case" + std::to_string(info.index); });

TEST(IsoDateTimeTest, TextWithoutZoneIsLocalTimeAsWritten)
{
    const auto bare = parseIsoDateTime(QStringLiteral("2025-01-05"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(bare->date(), QDate(2025, 1, 5));
    EXPECT_EQ(bare->time(), QTime(0, 0));

    const auto local = parseIsoDateTime(QStringLiteral("2025-01-05T15:07:08"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->toLocalTime().time(), QTime(15, 7, 8));
}

TEST(IsoDateTimeTest, WritingThenReadingGivesTheSameInstant)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1736089620123, Qt::UTC);
    EXPECT_EQ(toIsoUtc(t), QStringLiteral("2025-01-05T15:07:00.123Z"));
    EXPECT_EQ(parseIsoDateTime(toIsoUtc(t))->toMSecsSinceEpoch(), t.toMSecsSinceEpoch());
    EXPECT_EQ(toIsoUtc(QDateTime()), QString());
}

TEST(DisplayFormatTest, ShortMonthDayYearAndTwelveHourClock)
{
    struct Case
    {
        QDateTime local;
        const char *dateTime;
        const char *date;
    };
    const Case cases[] = {
        {QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::LocalTime), "Jan 5, 2025, 3:07 PM", "Jan 5, 2025"},
        {QDateTime(QDate(2025, 12, 25), QTime(0, 0), Qt::LocalTime), "Dec 25, 2025, 12:00 AM", "Dec 25, 2025"},
        {QDateTime(QDate(2024, 7, 10), QTime(12, 30), Qt::LocalTime), "Jul 10, 2024, 12:30 PM", "Jul 10, 2024"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatDisplayDateTime(c.local), QString::fromUtf8(c.dateTime));
        EXPECT_EQ(formatDisplayDate(c.local), QString::fromUtf8(c.date));
        // A UTC time is shown in local time.
        EXPECT_EQ(formatDisplayDateTime(c.local.toUTC()), QString::fromUtf8(c.dateTime));
    }
}

} // namespace date_time_test

/*
 * Table-driven tests of reference range parsing, value flagging against a range, critical
 * detection, bar placement and the stored text of flags. Each suite is parameterised by a small
 * case struct whose PrintTo prints only its name, so failures are labelled by case. The helpers
 * between, upTo and from build ParsedReferenceRange values with two, only an upper or only a lower
 * bound.
 */
#include "features/reports/domain/reference_range_parser.h"
#include "features/reports/domain/reference_range_visualizer.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace reference_range_parser_test {

// Prints a range as {min x, max y}, with "none" for a missing bound, so failing comparisons are
// readable. std::to_string gives six decimals, e.g. 13.5 prints as 13.500000.
void PrintTo(const ParsedReferenceRange &range, std::ostream *os)
{
    const auto bound = [](const std::optional<double> &b) { return b ? std::to_string(*b) : std::string("none"); };
    *os << "{min " << bound(range.min) << ", max " << bound(range.max) << '}';
}

// Prints a flag as its stored text, e.g. High.
void PrintTo(ResultFlag flag, std::ostream *os)
{
    *os << resultFlagText(flag).toStdString();
}

namespace {

// A typed empty range for cases with no range at all, as distinct from a blank string.
std::optional<QString> none()
{
    return std::nullopt;
}

// A nullopt expectation means the text is not accepted as a range.
struct ParseCase
{
    const char *name;
    QString text;
    std::optional<ParsedReferenceRange> expected;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class RangeParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(RangeParsing, ReadsBoundsOrNothing)
{
    const ParseCase &c = GetParam();
    // The input text is streamed so a failure shows what was parsed.
    EXPECT_EQ(ReferenceRangeParser::parseRange(c.text), c.expected) << c.text.toStdString();
}

// Bounds are stored as given with no ordering check, which the reversed cases rely on.
ParsedReferenceRange between(double min, double max)
{
    return {min, max};
}
ParsedReferenceRange upTo(double max)
{
    return {std::nullopt, max};
}
ParsedReferenceRange from(double min)
{
    return {min, std::nullopt};
}

// Accepted forms are "a-b" using the ASCII hyphen, U+2010 to U+2015 or the minus sign, and "<x" or
// ">x" for one bound. Blanks may surround each part, commas group thousands and a leading sign is
// allowed. Rejected are <= and >=, trailing units or notes, titres, lone numbers, a leading point,
// exponents, non-ASCII digits and a 400-digit bound. The full-width and small hyphens are rejected
// too.
INSTANTIATE_TEST_SUITE_P(Texts, RangeParsing,
    ::testing::Values(ParseCase {"hyphen", QStringLiteral("13-17"), between(13, 17)},
        ParseCase {"decimals_and_blanks", QStringLiteral("  13.5 - 17.5 "), between(13.5, 17.5)},
        ParseCase {"hyphen_u2010", QStringLiteral("13.5\u201017.5"), between(13.5, 17.5)},
        ParseCase {"non_breaking_hyphen", QStringLiteral("13.5\u201117.5"), between(13.5, 17.5)},
        ParseCase {"figure_dash", QStringLiteral("13.5\u201217.5"), between(13.5, 17.5)},
        ParseCase {"en_dash", QStringLiteral("13.5\u201317.5"), between(13.5, 17.5)},
        ParseCase {"em_dash", QStringLiteral("13.5\u201417.5"), between(13.5, 17.5)},
        ParseCase {"horizontal_bar", QStringLiteral("13.5\u201517.5"), between(13.5, 17.5)},
        ParseCase {"minus_sign", QStringLiteral("13.5\u221217.5"), between(13.5, 17.5)},
        ParseCase {"full_width_hyphen_is_not_a_dash", QStringLiteral("13.5\uFF0D17.5"), std::nullopt},
        ParseCase {"small_hyphen_is_not_a_dash", QStringLiteral("13.5\uFE6317.5"), std::nullopt},
        ParseCase {"thousands", QStringLiteral("1,000-2,000"), between(1000, 2000)},
        ParseCase {"negative_first_bound", QStringLiteral("-5 - 5"), between(-5, 5)},
        ParseCase {"minus_sign_as_negative", QStringLiteral("\u22125 - 5"), between(-5, 5)},
        ParseCase {"reversed_kept_as_written", QStringLiteral("20-10"), between(20, 10)},
        ParseCase {"less_than", QStringLiteral("<200"), upTo(200)},
        ParseCase {"less_than_blank", QStringLiteral("< 200"), upTo(200)},
        ParseCase {"greater_than", QStringLiteral(">40"), from(40)},
        ParseCase {"greater_than_decimal", QStringLiteral(" > 1.4 "), from(1.4)},
        ParseCase {"less_or_equal", QStringLiteral("<=200"), std::nullopt},
        ParseCase {"greater_or_equal", QStringLiteral(">= 40"), std::nullopt},
        ParseCase {"unit_after", QStringLiteral("10 - 20 mg/dL"), std::nullopt},
        ParseCase {"annotation_after", QStringLiteral("<5.0 (Non-Pregnant)"), std::nullopt},
        ParseCase {"titre", QStringLiteral("<1:80"), std::nullopt},
        ParseCase {"single_number", QStringLiteral("17"), std::nullopt},
        ParseCase {"qualitative", QStringLiteral("Negative"), std::nullopt},
        ParseCase {"empty", QString(), std::nullopt}, ParseCase {"leading_point", QStringLiteral(".5-1"), std::nullopt},
        ParseCase {"exponent", QStringLiteral("1e3-2e3"), std::nullopt},
        ParseCase {"non_ascii_digits", QStringLiteral("\u0661\u0663-\u0661\u0667"), std::nullopt},
        ParseCase {"overflowing_digits", QString(400, QLatin1Char('9')) + QStringLiteral("-1"), std::nullopt}));

// A value, an optional range text and the flag expected.
struct FlagCase
{
    const char *name;
    QString value;
    std::optional<QString> range;
    ResultFlag expected;
};

void PrintTo(const FlagCase &c, std::ostream *os)
{
    *os << c.name;
}

class Flags : public ::testing::TestWithParam<FlagCase>
{
};

// Compares the flag of the value against the range with the case's expected flag.
TEST_P(Flags, FlagsTheValueAgainstTheRange)
{
    const FlagCase &c = GetParam();
    EXPECT_EQ(ReferenceRangeParser::determineFlag(c.value, c.range), c.expected);
}

// Bounds are inclusive, so 10 and 20 are normal in 10-20, and "<200" makes 200 normal and 201
// high. Value parsing is looser than range parsing. 2.5e1 reads as 25, high; ".5" and "+15" are
// accepted; "1,5" reads as 15, normal, where 1.5 would be low. With the reversed range 20-10, 15
// is below min 20 and so low, while 25 is not below 20 but above max 10 and so high.
INSTANTIATE_TEST_SUITE_P(Values, Flags,
    ::testing::Values(
        FlagCase {"lower_bound_is_normal", QStringLiteral("10"), QStringLiteral("10-20"), ResultFlag::normal},
        FlagCase {"upper_bound_is_normal", QStringLiteral("20"), QStringLiteral("10-20"), ResultFlag::normal},
        FlagCase {"just_below", QStringLiteral("9.99"), QStringLiteral("10-20"), ResultFlag::low},
        FlagCase {"just_above", QStringLiteral("20.01"), QStringLiteral("10-20"), ResultFlag::high},
        FlagCase {"en_dash_range", QStringLiteral("18"), QStringLiteral("13.5\u201317.5"), ResultFlag::high},
        FlagCase {"upper_limit_at_bound", QStringLiteral("200"), QStringLiteral("<200"), ResultFlag::normal},
        FlagCase {"upper_limit_above", QStringLiteral("201"), QStringLiteral("< 200"), ResultFlag::high},
        FlagCase {"upper_limit_negative", QStringLiteral("-5"), QStringLiteral("<200"), ResultFlag::normal},
        FlagCase {"lower_limit_below", QStringLiteral("59"), QStringLiteral(">60"), ResultFlag::low},
        FlagCase {"lower_limit_far_above", QStringLiteral("1000"), QStringLiteral(">60"), ResultFlag::normal},
        FlagCase {"thousands_in_both", QStringLiteral("1,500"), QStringLiteral("1,000-2,000"), ResultFlag::normal},
        FlagCase {"comma_is_not_a_decimal_point", QStringLiteral("1,5"), QStringLiteral("10-20"), ResultFlag::normal},
        FlagCase {"value_with_blanks", QStringLiteral("  15 "), QStringLiteral("10-20"), ResultFlag::normal},
        FlagCase {"value_with_exponent", QStringLiteral("2.5e1"), QStringLiteral("10-20"), ResultFlag::high},
        FlagCase {"value_leading_point", QStringLiteral(".5"), QStringLiteral("1-2"), ResultFlag::low},
        FlagCase {"value_plus_sign", QStringLiteral("+15"), QStringLiteral("10-20"), ResultFlag::normal},
        FlagCase {"value_with_unit", QStringLiteral("12 mg"), QStringLiteral("10-20"), ResultFlag::unknown},
        FlagCase {"empty_value", QString(), QStringLiteral("10-20"), ResultFlag::unknown},
        FlagCase {"value_with_en_dash_minus", QStringLiteral("\u20135"), QStringLiteral("-10-10"), ResultFlag::unknown},
        FlagCase {"infinity_is_not_a_number", QStringLiteral("inf"), QStringLiteral("<200"), ResultFlag::unknown},
        FlagCase {"nan_is_not_a_number", QStringLiteral("NaN"), QStringLiteral(">40"), ResultFlag::unknown},
        FlagCase {"overflow_is_not_a_number", QStringLiteral("1e999"), QStringLiteral(">40"), ResultFlag::unknown},
        FlagCase {"hex_is_not_a_number", QStringLiteral("0x10"), QStringLiteral("10-20"), ResultFlag::unknown},
        FlagCase {"range_with_unit", QStringLiteral("15"), QStringLiteral("10 - 20 mg/dL"), ResultFlag::unknown},
        FlagCase {"less_or_equal_range", QStringLiteral("150"), QStringLiteral("<=200"), ResultFlag::unknown},
        FlagCase {"qualitative_range", QStringLiteral("5"), QStringLiteral("Negative"), ResultFlag::unknown},
        FlagCase {"blank_range", QStringLiteral("15"), QStringLiteral("   "), ResultFlag::unknown},
        FlagCase {"no_range", QStringLiteral("15"), none(), ResultFlag::unknown},
        FlagCase {"reversed_range_low_first", QStringLiteral("15"), QStringLiteral("20-10"), ResultFlag::low},
        FlagCase {"reversed_range_above_both", QStringLiteral("25"), QStringLiteral("20-10"), ResultFlag::high},
        FlagCase {"negative_bounds", QStringLiteral("-6"), QStringLiteral("-5 - 5"), ResultFlag::low}));

// A value, an optional range text and whether it should count as critical.
struct CriticalCase
{
    const char *name;
    QString value;
    std::optional<QString> range;
    bool expected;
};

void PrintTo(const CriticalCase &c, std::ostream *os)
{
    *os << c.name;
}

class Critical : public ::testing::TestWithParam<CriticalCase>
{
};

TEST_P(Critical, MoreThanOneWidthBeyondABound)
{
    const CriticalCase &c = GetParam();
    EXPECT_EQ(ReferenceRangeParser::isCriticalResult(c.value, c.range), c.expected);
}

// Critical means more than one range width beyond a bound. For 10-20, width 10, the values 0 and
// 30 are exactly one width out and not critical, while -0.5 and 30.5 are. For 1,000-2,000, 3,001
// passes 3,000. One-sided, reversed and zero-width ranges, and non-numeric values or ranges, never
// count.
INSTANTIATE_TEST_SUITE_P(Values, Critical,
    ::testing::Values(CriticalCase {"one_width_below_is_not", QStringLiteral("0"), QStringLiteral("10-20"), false},
        CriticalCase {"one_width_above_is_not", QStringLiteral("30"), QStringLiteral("10-20"), false},
        CriticalCase {"beyond_below", QStringLiteral("-0.5"), QStringLiteral("10-20"), true},
        CriticalCase {"beyond_above", QStringLiteral("30.5"), QStringLiteral("10-20"), true},
        CriticalCase {"inside", QStringLiteral("15"), QStringLiteral("10-20"), false},
        CriticalCase {"thousands", QStringLiteral("3,001"), QStringLiteral("1,000-2,000"), true},
        CriticalCase {"upper_limit_never", QStringLiteral("100000"), QStringLiteral("<200"), false},
        CriticalCase {"lower_limit_never", QStringLiteral("-100000"), QStringLiteral(">40"), false},
        CriticalCase {"reversed_never", QStringLiteral("1000"), QStringLiteral("20-10"), false},
        CriticalCase {"equal_bounds_never", QStringLiteral("1000"), QStringLiteral("10-10"), false},
        CriticalCase {"not_a_number", QStringLiteral("High"), QStringLiteral("10-20"), false},
        CriticalCase {"qualitative_range", QStringLiteral("1000"), QStringLiteral("Negative"), false},
        CriticalCase {"blank_range", QStringLiteral("1000"), QStringLiteral(" "), false},
        CriticalCase {"no_range", QStringLiteral("1000"), none(), false}));

// A parsed range, a value and the expected bar positions, with nullopt meaning no bar is drawn.
struct BarCase
{
    const char *name;
    ParsedReferenceRange range;
    double value;
    std::optional<RangeVisualization> expected;
};

void PrintTo(const BarCase &c, std::ostream *os)
{
    *os << c.name;
}

class Bar : public ::testing::TestWithParam<BarCase>
{
};

// The fields are compared only when both sides have a bar. EXPECT_DOUBLE_EQ tolerates the rounding
// of the sixths.
TEST_P(Bar, PlacesRangeAndMarker)
{
    const BarCase &c = GetParam();
    const std::optional<RangeVisualization> bar = ReferenceRangeVisualizer::compute(c.range, c.value);
    ASSERT_EQ(bar.has_value(), c.expected.has_value());
    if (!bar)
        return;
    EXPECT_DOUBLE_EQ(bar->start, c.expected->start);
    EXPECT_DOUBLE_EQ(bar->end, c.expected->end);
    EXPECT_DOUBLE_EQ(bar->marker, c.expected->marker);
}

// The bar spans a quarter of the range's width beyond each bound. For 10-20 it runs from 7.5 to
// 22.5, 15 units, so the range starts at 2.5/15 = 1/6 and ends at 12.5/15 = 5/6.
constexpr double kSixth = 1.0 / 6.0;
constexpr double kFiveSixths = 5.0 / 6.0;

// The marker is the value's share of the span, clamped to 0 and 1: 15 gives 7.5/15 = 0.5 and 10
// gives 1/6. Reversed, zero-width and one-sided ranges, and infinite or NaN values, give no bar.
INSTANTIATE_TEST_SUITE_P(Ranges, Bar,
    ::testing::Values(BarCase {"middle", between(10, 20), 15, RangeVisualization {kSixth, kFiveSixths, 0.5}},
        BarCase {"at_lower_bound", between(10, 20), 10, RangeVisualization {kSixth, kFiveSixths, kSixth}},
        BarCase {"quarter_width_below_is_the_end", between(10, 20), 7.5, RangeVisualization {kSixth, kFiveSixths, 0}},
        BarCase {"far_below_is_clamped", between(10, 20), -1000, RangeVisualization {kSixth, kFiveSixths, 0}},
        BarCase {"quarter_width_above_is_the_end", between(10, 20), 22.5, RangeVisualization {kSixth, kFiveSixths, 1}},
        BarCase {"far_above_is_clamped", between(10, 20), 1e9, RangeVisualization {kSixth, kFiveSixths, 1}},
        BarCase {"negative_range", between(-5, 5), 0, RangeVisualization {kSixth, kFiveSixths, 0.5}},
        BarCase {"reversed", between(20, 10), 15, std::nullopt},
        BarCase {"empty_width", between(10, 10), 10, std::nullopt},
        BarCase {"upper_limit_only", upTo(200), 100, std::nullopt},
        BarCase {"lower_limit_only", from(40), 100, std::nullopt},
        BarCase {"infinite_value", between(10, 20), std::numeric_limits<double>::infinity(), std::nullopt},
        BarCase {"nan_value", between(10, 20), std::numeric_limits<double>::quiet_NaN(), std::nullopt}));

// All four flags read back from their own text. Reading is exact and case-sensitive, so "high", "
// High", "Critical" and an empty string all give unknown.
TEST(ResultFlagTexts, StoredTextsReadBackAndAnythingElseIsUnknown)
{
    for (ResultFlag flag : {ResultFlag::normal, ResultFlag::high, ResultFlag::low, ResultFlag::unknown})
        EXPECT_EQ(resultFlagFromText(resultFlagText(flag)), flag);
    EXPECT_EQ(resultFlagText(ResultFlag::high), QStringLiteral("High"));
    for (const QString &text : {QStringLiteral("high"), QStringLiteral(" High"), QStringLiteral("Critical"), QString()})
        EXPECT_EQ(resultFlagFromText(text), ResultFlag::unknown) << text.toStdString();
}

} // namespace
} // namespace reference_range_parser_test
} // namespace quorvel

#include "core/utils/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;

TEST(FormatAmountTest, WholeWithoutDecimalsOtherwiseExactlyTwo)
{
    struct Case
    {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {20, "20"},
        {2.5, "2.50"},
        {1500.5, "1500.50"},
        {0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.50"},
        {-20, "-20"},
        {0.005, "0.01"},
        {0.001, "0.00"},
        {-0.001, "0.00"},
        {1e-12, "0.00"},
        {1234567.891, "1234567.89"},
        {1e15, "1000000000000000"},
        {99.999, "100.00"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatAmount(c.value), QString::fromUtf8(c.text)) << c.value;
}

TEST(ParseDecimalTest, AcceptsPlainDecimalsOnly)
{
    struct Case
    {
        const char *text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"12", 12},           {"12.5", 12.5},      {" 7.25 ", 7.25},     {"-3", -3},        {"+4.", 4},
        {".5", 0.5},          {"1e3", 1000},       {"2.5E-1", 0.25},     {"0", 0},          {"", std::nullopt},
        {"   ", std::nullopt}, {"NaN", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
        {"Infinity", std::nullopt}, {"-infinity", std::nullopt}, {"0x1A", std::nullopt}, {"0x1p3", std::nullopt},
        {"1,5", std::nullopt}, {"1 000", std::nullopt}, {"12abc", std::nullopt}, {"1e999", std::nullopt},
        {"-", std::nullopt},  {".", std::nullopt},  {"1e", std::nullopt},  {"--1", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto parsed = parseDecimal(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (parsed && c.value) {
            EXPECT_DOUBLE_EQ(*parsed, *c.value) << c.text;
        }
    }
}

TEST(ParseIntegerTest, DigitsWithOptionalSign)
{
    EXPECT_EQ(parseInteger(QStringLiteral("42")), 42);
    EXPECT_EQ(parseInteger(QStringLiteral(" -7 ")), -7);
    EXPECT_FALSE(parseInteger(QStringLiteral("4.2")));
    EXPECT_FALSE(parseInteger(QStringLiteral("0x10")));
    EXPECT_FALSE(parseInteger(QStringLiteral("99999999999999999999999")));
    EXPECT_FALSE(parseInteger(QString()));
}

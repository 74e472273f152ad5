#include "features/reports/domain/reference_range_parser.h"

#include "core/utils/numbers.h"

#include <QRegularExpression>

#include <cmath>

namespace quorvel {

namespace {

// \d stays ASCII ([0-9]) while \s takes any Unicode white space, as the trimming does.
constexpr QRegularExpression::PatternOptions kPatternOptions = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &betweenPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(-?[0-9]+(?:\.[0-9]+)?)\s*-\s*(-?[0-9]+(?:\.[0-9]+)?)$)"), kPatternOptions);
    return pattern;
}

const QRegularExpression &lessThanPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^<\s*(-?[0-9]+(?:\.[0-9]+)?)$)"), kPatternOptions);
    return pattern;
}

const QRegularExpression &greaterThanPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^>\s*(-?[0-9]+(?:\.[0-9]+)?)$)"), kPatternOptions);
    return pattern;
}

// Hyphen, non-breaking hyphen, figure dash, en dash, em dash, horizontal bar and minus sign:
// what word processors and keyboards put where a lab meant "-".
const QRegularExpression &dashVariants()
{
    static const QRegularExpression pattern(QStringLiteral("[\u2010-\u2015\u2212]"));
    return pattern;
}

// The pattern groups are plain digits, but a long enough run of them still overflows.
std::optional<double> finiteNumber(const QString &digits)
{
    bool ok = false;
    const double value = digits.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

std::optional<ParsedReferenceRange> ReferenceRangeParser::parseRange(const QString &range)
{
    QString text = range;
    text.remove(QLatin1Char(','));
    text.replace(dashVariants(), QStringLiteral("-"));
    text = text.trimmed();

    if (const QRegularExpressionMatch m = betweenPattern().match(text); m.hasMatch()) {
        const std::optional<double> low = finiteNumber(m.captured(1));
        const std::optional<double> high = finiteNumber(m.captured(2));
        if (!low || !high)
            return std::nullopt;
        return ParsedReferenceRange {low, high};
    }
    if (const QRegularExpressionMatch m = lessThanPattern().match(text); m.hasMatch()) {
        const std::optional<double> high = finiteNumber(m.captured(1));
        if (!high)
            return std::nullopt;
        return ParsedReferenceRange {std::nullopt, high};
    }
    if (const QRegularExpressionMatch m = greaterThanPattern().match(text); m.hasMatch()) {
        const std::optional<double> low = finiteNumber(m.captured(1));
        if (!low)
            return std::nullopt;
        return ParsedReferenceRange {low, std::nullopt};
    }
    return std::nullopt;
}

std::optional<double> ReferenceRangeParser::parseValue(const QString &value)
{
    QString text = value;
    text.remove(QLatin1Char(','));
    return parseDecimal(text);
}

ResultFlag ReferenceRangeParser::determineFlag(const QString &value, const std::optional<QString> &range)
{
    if (isBlank(range))
        return ResultFlag::unknown;
    const std::optional<double> number = parseValue(value);
    if (!number)
        return ResultFlag::unknown;
    const std::optional<ParsedReferenceRange> parsed = parseRange(*range);
    if (!parsed)
        return ResultFlag::unknown;
    if (parsed->min && *number < *parsed->min)
        return ResultFlag::low;
    if (!parsed->max)
        return ResultFlag::normal;
    if (*number > *parsed->max)
        return ResultFlag::high;
    return ResultFlag::normal;
}

bool ReferenceRangeParser::isCriticalResult(const QString &value, const std::optional<QString> &range)
{
    if (isBlank(range))
        return false;
    const std::optional<double> number = parseValue(value);
    if (!number)
        return false;
    const std::optional<ParsedReferenceRange> parsed = parseRange(*range);
    if (!parsed || !parsed->min || !parsed->max)
        return false;
    const double low = *parsed->min;
    const double high = *parsed->max;
    if (!(low < high))
        return false;
    const double width = high - low;
    return *number < low - width || *number > high + width;
}

} // namespace quorvel

#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// Amounts, prices and quantities as shown: no decimals when whole, exactly two otherwise, no
// currency sign, no thousands separator (20 -> "20", 2.5 -> "2.50"). Never "-0".
QString formatAmount(double value);

// A plain decimal number typed by a user or read from text: optional sign, digits with an
// optional point, optional exponent. Refuses NaN, infinity, hex, blanks inside and anything
// whose value is not finite.
std::optional<double> parseDecimal(const QString &text);

// A whole number in decimal digits with an optional sign.
std::optional<long long> parseInteger(const QString &text);

} // namespace quorvel

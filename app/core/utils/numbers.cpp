#include "core/utils/numbers.h"

#include <QRegularExpression>

#include <cmath>

namespace quorvel {

QString formatAmount(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    const bool whole = value == std::floor(value);
    QString text = QString::number(value, 'f', whole ? 0 : 2);
    // A negative value that rounds to nothing is shown without its sign.
    static const QRegularExpression negativeZero(QStringLiteral(R"(^-0(\.0+)?$)"));
    if (negativeZero.match(text).hasMatch())
        text.remove(0, 1);
    return text;
}

std::optional<double> parseDecimal(const QString &input)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const QString text = input.trimmed();
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> parseInteger(const QString &input)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[+-]?\d+$)"));
    const QString text = input.trimmed();
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace quorvel

#include "features/reports/domain/result_flag.h"

namespace quorvel {

QString resultFlagText(ResultFlag flag)
{
    switch (flag) {
    case ResultFlag::normal:
        return QStringLiteral("Normal");
    case ResultFlag::high:
        return QStringLiteral("High");
    case ResultFlag::low:
        return QStringLiteral("Low");
    case ResultFlag::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

ResultFlag resultFlagFromText(const QString &text)
{
    if (text == QLatin1String("High"))
        return ResultFlag::high;
    if (text == QLatin1String("Low"))
        return ResultFlag::low;
    if (text == QLatin1String("Normal"))
        return ResultFlag::normal;
    return ResultFlag::unknown;
}

} // namespace quorvel

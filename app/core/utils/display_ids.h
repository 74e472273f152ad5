#pragma once

#include <QString>

namespace quorvel {

// A patient's number as staff read it: "PT-" and the number, left-padded with zeros to at least
// five digits ("PT-00042").
inline QString patientDisplayId(qint64 patientNumber)
{
    return QStringLiteral("PT-") + QStringLiteral("%1").arg(patientNumber, 5, 10, QLatin1Char('0'));
}

} // namespace quorvel
